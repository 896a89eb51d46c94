#pragma once

#include <cstdint>

// An axis range that follows the data without jumping: it grows at once to a round range that
// holds the data, and shrinks only after the data has stayed within less than half of it for a
// while.
class AutoRange {
  public:
    struct Range {
        double lo, hi, step;  // step: between labelled ticks
        bool operator==(const Range&) const = default;
    };
    Range update(double dataLo, double dataHi, int64_t nowUs);
    Range current() const { return range_; }
    // The next update fits the data at once, as the first one does.
    void reset() { set_ = false; }
    // A round range holding lo..hi with about `ticks` labelled steps of 1, 2 or 5 x 10^n.
    static Range nice(double lo, double hi, int ticks = 4);

    static constexpr int64_t kShrinkAfterUs = 1500000;

  private:
    Range range_{0, 1, 0.2};
    bool set_ = false;
    int64_t smallSinceUs_ = -1;
};
