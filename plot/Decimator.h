#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "MotionState.h"

class SampleRing;

// One pixel column of the plot: the extremes of each trace over its time span, and the status
// bits seen in it (OR).
struct Column {
    int count = 0;  // samples in the column
    bool hasPosition = false, hasSpeed = false, hasCurrent = false, hasStatus = false;
    int32_t posMin = 0, posMax = 0;
    double speedMin = 0, speedMax = 0;
    int32_t curMin = 0, curMax = 0;
    int32_t statusAny = 0;
    MotionState state() const { return hasStatus ? motionState(statusAny) : MotionState::Idle; }
    bool operator==(const Column&) const = default;
};

// Min/max decimation into columns aligned to absolute time, so a column once complete never
// changes and is kept: each frame works only on the ticks that arrived since the last one plus
// the columns whose speed may still move, whatever the time span shown.
class Decimator {
  public:
    // Columns of `columnUs` each, the last one holding `endUs`; `count` of them.
    const std::vector<Column>& columns(const SampleRing& ring, int64_t endUs, int64_t columnUs,
                                       int count);
    void reset() { cache_.clear(); }
    // First column's start time of the last call.
    int64_t firstColumnUs() const { return firstUs_; }
    // Columns computed from samples on the last call (the rest came from the cache).
    int computedLastCall() const { return computed_; }

  private:
    Column compute(const SampleRing& ring, int64_t fromUs, int64_t toUs) const;

    int64_t columnUs_ = 0;
    int64_t endUs_ = 0;
    uint64_t ringTotal_ = 0;
    int64_t cacheFirst_ = 0;  // absolute column index of cache_[0]
    std::deque<Column> cache_;
    std::vector<Column> out_;
    int64_t firstUs_ = 0;
    int computed_ = 0;
};
