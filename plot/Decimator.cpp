/*
 * Reduces a ring of timed samples to a row of fixed-width time columns, each holding the extremes
 * of position, speed and current and the union of status bits. Columns sit on absolute multiples
 * of the width, so one computed for an earlier call still fits after the window moves on. Finished
 * columns wait in a contiguous cache whose front is column cacheFirst_; newer ones are recomputed
 * on each call that brings a change.
 */
#include "Decimator.h"

#include <algorithm>
#include <climits>

#include "SampleRing.h"

Column Decimator::compute(const SampleRing& ring, int64_t fromUs, int64_t toUs) const {
    Column c;
    // The span is half-open: a sample exactly at toUs falls to the next column, so none is counted
    // twice.
    for (std::size_t i = ring.lowerBound(fromUs); i < ring.size() && ring.at(i).us < toUs; ++i) {
        const Sample& s = ring.at(i);
        ++c.count;
        if (s.has(Sample::Position)) {
            c.posMin = c.hasPosition ? std::min(c.posMin, s.position) : s.position;
            c.posMax = c.hasPosition ? std::max(c.posMax, s.position) : s.position;
            c.hasPosition = true;
            if (const auto v = ring.speedAt(i)) {
                c.speedMin = c.hasSpeed ? std::min(c.speedMin, *v) : *v;
                c.speedMax = c.hasSpeed ? std::max(c.speedMax, *v) : *v;
                c.hasSpeed = true;
            }
        }
        if (s.has(Sample::Current)) {
            c.curMin = c.hasCurrent ? std::min(c.curMin, s.current) : s.current;
            c.curMax = c.hasCurrent ? std::max(c.curMax, s.current) : s.current;
            c.hasCurrent = true;
        }
        if (s.has(Sample::Status)) {
            // Bits are gathered with OR, so one set in a single sample still shows in the whole
            // column.
            c.statusAny |= s.status;
            c.hasStatus = true;
        }
    }
    return c;
}

const std::vector<Column>& Decimator::columns(const SampleRing& ring, int64_t endUs,
                                              int64_t columnUs, int count) {
    columnUs = std::max<int64_t>(columnUs, 1);
    count = std::max(count, 0);
    // Asked again with nothing new (a frame checks, then draws): the same columns.
    if (!cache_.empty() && ring.total() == ringTotal_ && columnUs == columnUs_ && endUs == endUs_ &&
        count == static_cast<int>(out_.size())) {
        computed_ = 0;
        return out_;
    }
    endUs_ = endUs;
    // A different column width, or a ring that was replaced, invalidates everything kept.
    if (columnUs != columnUs_ || ring.total() < ringTotal_) {
        cache_.clear();
        columnUs_ = columnUs;
    }
    ringTotal_ = ring.total();
    // Plain division rounds toward zero; with a width of 10, time -1 must land in column -1, not
    // 0.
    auto floorDiv = [](int64_t a, int64_t b) {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    };
    const int64_t lastCol = floorDiv(endUs, columnUs);
    // With endUs 1050, width 100 and count 3, the columns are 8 to 10, starting at 800.
    const int64_t firstCol = lastCol - count + 1;
    firstUs_ = firstCol * columnUs;
    // Columns before the cache's start cannot be appended in order: start afresh.
    if (cache_.empty() || firstCol < cacheFirst_) {
        cache_.clear();
        cacheFirst_ = firstCol;
    }
    while (!cache_.empty() && cacheFirst_ < firstCol) {
        cache_.pop_front();
        ++cacheFirst_;
    }
    // A jump past everything cached empties it early, leaving cacheFirst_ short of the window;
    // unless realigned, nothing could be appended.
    if (cache_.empty()) cacheFirst_ = firstCol;
    // A column is final once the ticks that can still change its speed have all arrived: a
    // window's time beyond it and its few ticks.
    const std::size_t held = ring.size();
    // With too few samples nothing counts as settled, which also keeps the unsigned index below
    // from wrapping.
    const int64_t settledUs =
        held <= SampleRing::kSpeedMinEachSide
            ? INT64_MIN
            : ring.at(held - 1 - SampleRing::kSpeedMinEachSide).us - SampleRing::kSpeedHalfWindowUs;

    out_.assign(static_cast<std::size_t>(count), Column{});
    computed_ = 0;
    for (int64_t k = firstCol; k <= lastCol; ++k) {
        const auto slot = static_cast<std::size_t>(k - firstCol);
        const int64_t cached = k - cacheFirst_;
        if (cached >= 0 && cached < static_cast<int64_t>(cache_.size())) {
            out_[slot] = cache_[static_cast<std::size_t>(cached)];
            continue;
        }
        out_[slot] = compute(ring, k * columnUs, (k + 1) * columnUs);
        ++computed_;
        // Only the column right after the cache's end is appended, as a gap would shift every
        // later lookup.
        if (cached == static_cast<int64_t>(cache_.size()) && (k + 1) * columnUs <= settledUs) {
            cache_.push_back(out_[slot]);
        }
    }
    return out_;
}
