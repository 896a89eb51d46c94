#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class QIODevice;

// What one polling tick read: its monotonic time and the three replies as numbers. A reply that
// is not wholly a number has its `valid` bit clear; its text is kept beside the ring (see
// SampleRing::rawText) so the CSV still shows what the controller said.
struct Sample {
    int64_t us = 0;  // monotonic time of the tick, microseconds
    int32_t position = 0;
    int32_t current = 0;
    int32_t status = 0;
    uint8_t valid = 0;

    enum Field : uint8_t { Position = 1, Current = 2, Status = 4 };
    bool has(Field f) const { return (valid & f) != 0; }
};

// The last ticks, oldest first, in a fixed ring: recording never allocates once the ring is
// full, because the panel records on every tick, about a thousand times a second.
class SampleRing {
  public:
    // 2^17 ticks: over two minutes at the 1 ms timer's best rate, so a 60 s view is always full.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

    explicit SampleRing(std::size_t capacity = kDefaultCapacity);

    // The monotonic clock the panel stamps its ticks with.
    static int64_t nowUs();

    // One tick's replies as they came. Each is read strictly (the whole text a number in the
    // 32-bit range); one that is not keeps its text, and the tick is recorded all the same.
    void record(int64_t us, const QString& current, const QString& position, const QString& status);
    void push(const Sample& s);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buffer_.size(); }
    bool empty() const { return size_ == 0; }
    // The i-th sample held, 0 the oldest.
    const Sample& at(std::size_t i) const { return buffer_[(head_ + i) % buffer_.size()]; }
    const Sample& newest() const { return at(size_ - 1); }
    // Samples ever recorded: grows by one per tick, so a view can tell that something is new.
    uint64_t total() const { return total_; }
    // Time of the first sample ever recorded: the CSV's zero.
    int64_t originUs() const { return origin_; }

    // The reply texts of the i-th sample that were not numbers (empty strings for the others).
    std::array<QString, 3> rawText(std::size_t i) const;  // position, current, status

    // First index whose time is >= us (size() when none).
    std::size_t lowerBound(int64_t us) const;

    // Speed at the i-th sample in steps/s: the least-squares slope of the positions within
    // `halfWindowUs` either side. A position moves in whole steps, so at 1500 steps/s and 1 kHz
    // the difference of two neighbours jumps between 1 and 2 steps a tick, and tick times jitter;
    // a line fitted through 20 ms of ticks smooths that out and follows a ramp without lag.
    std::optional<double> speedAt(std::size_t i, int64_t halfWindowUs = kSpeedHalfWindowUs) const;
    static constexpr int64_t kSpeedHalfWindowUs = 10000;
    // At least this many ticks either side, however long they took.
    static constexpr std::size_t kSpeedMinEachSide = 3;

  private:
    struct Raw {
        uint64_t seq;
        std::array<QString, 3> text;
    };
    std::vector<Sample> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    uint64_t total_ = 0;
    int64_t origin_ = 0;
    std::deque<Raw> raw_;  // rare: only ticks with a reply that was not a number
};

// CSV of every sample held: time in µs since the first tick recorded, position, current, status
// word, one row per tick after a header row. A reply that was not a number appears as its text,
// quoted. False when the device refused the bytes.
bool writeCsv(const SampleRing& ring, QIODevice& out);

// The motion state a status word shows, in the panel's precedence: decelerating over
// accelerating over constant.
enum class MotionState : uint8_t { Idle, Accelerating, Constant, Decelerating };
MotionState motionState(int32_t status);
// Whether any of the bits in `mask` is set, read as the panel reads status bits (bits 0..23).
bool anyBit(int32_t status, int32_t mask);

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
    uint64_t ringTotal_ = 0;
    int64_t cacheFirst_ = 0;  // absolute column index of cache_[0]
    std::deque<Column> cache_;
    std::vector<Column> out_;
    int64_t firstUs_ = 0;
    int computed_ = 0;
};

// A run of columns with the same motion state: the bands behind the traces.
struct Band {
    MotionState state;
    int first;  // column index
    int last;   // inclusive
};
std::vector<Band> bands(const std::vector<Column>& columns);

// An axis range that follows the data without jumping: it grows at once to a round range that
// holds the data, and shrinks only after the data has stayed within less than half of it for a
// while.
class AutoRange {
  public:
    struct Range {
        double lo, hi, step;  // step: between labelled ticks
    };
    Range update(double dataLo, double dataHi, int64_t nowUs);
    Range current() const { return range_; }
    // A round range holding lo..hi with about `ticks` labelled steps of 1, 2 or 5 x 10^n.
    static Range nice(double lo, double hi, int ticks = 4);

    static constexpr int64_t kShrinkAfterUs = 1500000;

  private:
    Range range_{0, 1, 0.2};
    bool set_ = false;
    int64_t smallSinceUs_ = -1;
};
