#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Sample.h"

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

    // A command the user sent (not the polling tick's own), at the time it went out, with the
    // controller's reply and whether that refused it. Kept while the ring still holds ticks from
    // its time, and at most kMaxCommands of them. An accepted command that sets the position
    // counter (PX=) or homes (H+, H-) marks the tick where the counter changed (counterSet).
    struct Command {
        int64_t us;
        QString text;
        QString reply;
        bool refused = false;
    };
    void recordCommand(int64_t us, const QString& text, const QString& reply, bool refused);
    const std::deque<Command>& commands() const { return commands_; }
    // First command whose time is >= us (commands().size() when none).
    std::size_t commandAt(int64_t us) const;
    static constexpr std::size_t kMaxCommands = 4096;

    // The reply texts of the i-th sample that were not numbers (empty strings for the others).
    std::array<QString, 3> rawText(std::size_t i) const;  // position, current, status

    // First index whose time is >= us (size() when none).
    std::size_t lowerBound(int64_t us) const;

    // Speed at the i-th sample in steps/s: the least-squares slope of the positions within
    // `halfWindowUs` either side; none when that window holds a change of the counter that was
    // no motion (Sample::counterSet), whose slope would be a speed no motor ran at. A position
    // moves in whole steps, so at 1500 steps/s and 1 kHz the difference of two neighbours jumps
    // between 1 and 2 steps a tick, and tick times jitter; a line fitted through 20 ms of ticks
    // smooths that out and follows a ramp without lag.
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
    std::deque<Command> commands_;
    // Accepted commands that change the counter, waiting for the tick that shows it.
    std::optional<int64_t> setPending_;   // PX=: its time
    std::optional<int64_t> homePending_;  // H+ or H-: its time
    // Marks the i-th tick when the counter changed between the one before and it without motion.
    void markCounterSet(std::size_t i);
    Sample& slot(std::size_t i) { return buffer_[(head_ + i) % buffer_.size()]; }
};
