#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Clock.h"
#include "Motion.h"
#include "Setup.h"

namespace sim {

// One simulated ZR controller: keeps its settings, answers the command language, moves its
// axis in real (or virtual) time, and misbehaves as its faults say.
class Controller {
  public:
    explicit Controller(const DeviceSetup& setup);
    Controller(const DeviceSetup& setup, std::unique_ptr<Clock> clock);

    // One exchange as the wire sees it: the reply bytes (up to 64; exactly 64 with no zero byte
    // for an unterminated reply), or nothing when the controller does not answer.
    std::optional<std::string> exchange(const std::string& command);

    // The controller's own answer to a command, faults aside.
    std::string execute(const std::string& command);

    Clock& clock() { return *clock_; }

    // What the controller keeps when nobody talks to it, on its own clock's time base.
    struct State {
        Settings settings;
        Motion::State motion;
        double offset = 0;
        double temperature = 0;
        double thermalTime = 0;
        int64_t clockUs = 0;        // the clock's time when the state was taken
        bool virtualClock = false;  // time moves only by exchanges
        int64_t exchanges = 0;      // counted toward a pulled cable (faults.noReplyFrom)

        bool operator==(const State&) const = default;
    };
    State state() const;
    // Takes up a kept state. On a virtual clock, time resumes from the kept time.
    void restore(const State& s);

  private:
    double now() const { return static_cast<double>(clock_->nowUs()) * 1e-6; }
    Profile profile() const;
    bool powered() const;
    std::string motionReply(Motion::Refusal r);
    // The parts of execute(): a setting set, a query answered, a command acted on at once, a
    // motion started. Each answers nothing for a command that is not its kind.
    std::optional<std::string> set(const std::string& command, double now);
    std::optional<std::string> answer(const std::string& command, double now);
    std::optional<std::string> act(const std::string& command, double now);
    std::string move(const std::string& command, double now);
    void updateThermal();

    DeviceSetup setup_;
    Settings settings_;
    std::unique_ptr<Clock> clock_;
    Motion motion_;
    double offset_ = 0;  // physical position of counter zero
    // Exchanges since power-up, counted only while the cable is still to be pulled: kept with the
    // state, so the cable stays pulled for every program after, and a count that stood still
    // otherwise costs no writes.
    int64_t exchanges_ = 0;
    double temperature_ = kAmbient;
    double thermalTime_ = 0;

    static constexpr double kAmbient = 25.0;
};

}  // namespace sim
