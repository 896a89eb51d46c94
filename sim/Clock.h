#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// Where a simulated controller's time comes from: the machine's monotonic clock, or a virtual
// clock that moves by a fixed step at each exchange so tests of motion are exact and never sleep.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t nowUs() const = 0;
    // Called once at the start of every exchange.
    virtual void onExchange() {}
};

class SteadyClock final : public Clock {
  public:
    int64_t nowUs() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(int64_t stepUs) : stepUs_(stepUs) {}
    int64_t nowUs() const override { return now_; }
    void onExchange() override { now_ += stepUs_; }
    void advance(int64_t us) { now_ += us; }

  private:
    int64_t stepUs_;
    int64_t now_ = 0;
};

}  // namespace sim
