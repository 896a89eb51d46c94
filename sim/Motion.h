#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "device/CommandLanguage.h"

namespace sim {

// Units throughout: positions in steps, speeds in steps/s, acceleration in steps/s^2, times in
// seconds of the controller's clock.
struct Profile {
    double lowSpeed;   // LSPD: a move starts and ends at this speed (at most highSpeed)
    double highSpeed;  // HSPD: the cruising speed
    double accel;      // ACC
};

// The physical axis: where the home and limit inputs sit (absent when the axis has none).
struct AxisLayout {
    std::optional<double> home;
    std::optional<double> minusLimit;
    std::optional<double> plusLimit;
};

// One axis in motion, evaluated in closed form at whatever moment it is asked about: a move is a
// list of phases of constant acceleration, so position and status at any time follow exactly.
class Motion {
  public:
    explicit Motion(AxisLayout layout, double position = 0) : layout_(layout) {
        state_.position = position;
    }

    enum class Refusal { None, Busy, Limit };

    // Trapezoidal move to a physical position (triangular when short). With `stopAtHome` the move
    // ends early, at once, where it meets the home input.
    Refusal moveTo(double target, const Profile& p, double now, bool stopAtHome = false);
    // Runs at high speed in one direction until stopped.
    Refusal jog(int direction, const Profile& p, double now);
    // Runs toward the home input and stops on it; `homed()` then reports true once.
    Refusal home(int direction, const Profile& p, double now);
    // Decelerates to low speed and stops.
    void stop(const Profile& p, double now);
    // Stops at once.
    void abort(double now);
    // Clears latched limit errors.
    void clearErrors() { state_.errors = 0; }

    // Brings the axis to `now`: applies the end of a move, a limit hit or the home input.
    void update(double now);

    bool moving() const { return state_.active; }
    double position() const { return state_.position; }
    // Status bits at the time of the last update.
    int32_t status(double now) const;
    // True once after a homing move has stopped on the home input; the counter zeroes there.
    bool takeHomed() {
        bool h = state_.homed;
        state_.homed = false;
        return h;
    }

    struct Phase {
        double duration;  // may be infinite for a jog's cruise
        double v0;        // speed at the phase's start, >= 0
        double a;         // change of speed, steps/s^2 (negative while decelerating)
        int32_t bit;

        bool operator==(const Phase&) const = default;
    };
    enum class Kind { Move, Jog, Home, MoveToHome };

    // Everything the axis holds, so that another process can take it up where it was left: a
    // move in progress goes on from its start time and plan. The axis keeps its state in exactly
    // this form, so taking and restoring it are plain copies.
    struct State {
        double position = 0;
        int32_t errors = 0;
        bool homed = false;
        bool active = false;
        Kind kind = Kind::Move;
        int direction = 1;
        double startTime = 0;
        double startPosition = 0;
        std::vector<Phase> phases;

        bool operator==(const State&) const = default;
    };
    const State& state() const { return state_; }
    void restore(const State& s) { state_ = s; }

  private:
    Refusal start(Kind kind, int direction, std::vector<Phase> phases, double now);
    static std::vector<Phase> rampUpAndDown(double distance, const Profile& p);
    double distanceAt(double tau) const;
    double speedAt(double tau) const;
    const Phase* phaseAt(double tau) const;
    double totalDuration() const;
    // Time from the start of the plan at which the axis meets position x; `onWithin` > 0 makes x a
    // switch of that half-width that is met only ahead or when starting on it.
    std::optional<double> timeToReach(double x, double onWithin = 0) const;
    int32_t inputs() const;

    AxisLayout layout_;
    State state_;
};

}  // namespace sim
