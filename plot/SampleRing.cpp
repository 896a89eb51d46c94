#include "SampleRing.h"

#include <algorithm>
#include <chrono>

#include "device/CommandLanguage.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/StatusWord.h"

// At least one slot, because at() and push() take indices modulo the buffer size.
SampleRing::SampleRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}

int64_t SampleRing::nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SampleRing::record(int64_t us, const QString& current, const QString& position,
                        const QString& status) {
    Sample s;
    s.us = us;
    std::array<QString, 3> raw;
    bool anyRaw = false;
    auto read = [&](const QString& text, int32_t& value, Sample::Field field, int slot) {
        if (const auto v = Numbers::strict32(text)) {
            value = *v;
            s.valid |= field;
        } else {
            raw[slot] = text;
            anyRaw = true;
        }
    };
    read(position, s.position, Sample::Position, 0);
    read(current, s.current, Sample::Current, 1);
    read(status, s.status, Sample::Status, 2);
    push(s);
    // push has already counted this tick, so its sequence number is total_ - 1.
    if (anyRaw) raw_.push_back({total_ - 1, std::move(raw)});
}

void SampleRing::push(const Sample& s) {
    if (total_ == 0) origin_ = s.us;
    const std::size_t cap = buffer_.size();
    if (size_ < cap) {
        buffer_[(head_ + size_) % cap] = s;
        ++size_;
    } else {
        buffer_[head_] = s;
        head_ = (head_ + 1) % cap;
    }
    ++total_;
    markCounterSet(size_ - 1);
    const uint64_t oldest = total_ - size_;
    while (!raw_.empty() && raw_.front().seq < oldest) raw_.pop_front();
    // Once the ring has let ticks go, a command from before its oldest tick has nothing left to
    // mark.
    if (total_ > size_) {
        const int64_t oldestUs = at(0).us;
        while (!commands_.empty() && commands_.front().us < oldestUs) commands_.pop_front();
    }
}

void SampleRing::recordCommand(int64_t us, const QString& text, const QString& reply,
                               bool refused) {
    // Kept in time order even if a clock stepped back: a later command never sorts before.
    if (!commands_.empty()) us = std::max(us, commands_.back().us);
    commands_.push_back({us, text, reply, refused});
    if (commands_.size() > kMaxCommands) commands_.pop_front();
    if (refused) return;
    static const QString kSet = CommandSet::text(device::kSetPosition);
    static const QString kHomes[] = {CommandSet::home(true), CommandSet::home(false)};
    if (text.startsWith(kSet)) {
        setPending_ = us;
    } else if (text == kHomes[0] || text == kHomes[1]) {
        homePending_ = us;
    }
    // The panel records a command before the tick after it, so this finds none; a tick already
    // held from its time on is marked all the same.
    for (std::size_t i = lowerBound(us); i < size_ && (setPending_ || homePending_); ++i)
        markCounterSet(i);
}

void SampleRing::markCounterSet(std::size_t i) {
    // Three signs of a counter that changed with no motion, each cheap enough for every tick.
    // A jump in the counter cannot be told from a fast move by its size alone, so each rests on
    // what the controller said: its status word, or a command it accepted.
    Sample& s = slot(i);
    const Sample* before = i > 0 ? &at(i - 1) : nullptr;
    const bool knownBoth = before && before->has(Sample::Position) && s.has(Sample::Position);
    const bool moved = knownBoth && before->position != s.position;
    const auto idle = [](const Sample& t) {
        return t.has(Sample::Status) && !StatusWord::hasAny(t.status, StatusWord::kMotionBits);
    };
    // The status word said idle at both ticks, and the counter changed between them: a move
    // starts and ends with a tick saying so (a tick whose status was not a word says nothing).
    // Only a move so short that it began and ended between two ticks breaks the trace too,
    // at no real cost: its speed was never seen.
    if (moved && idle(*before) && idle(s)) s.counterSet = true;
    // An accepted PX=: the first tick from its time on shows the new count. The controller
    // refuses it while moving, so the status word mostly says so too, but not when a status
    // reply was not a number.
    if (setPending_ && s.us >= *setPending_) {
        if (!knownBoth || moved) s.counterSet = true;
        setPending_.reset();
    }
    // A home ends with the counter zeroed as the motor stops there: the first tick after the
    // command that is idle again is its end, and a jump to 0 there is the zeroing, not the
    // last step (the motor moving the ticks before, the status rule cannot see it). A home that
    // was stopped, or ended on a limit, ends elsewhere than 0 and is an ordinary move's end.
    if (homePending_ && s.us >= *homePending_ && idle(s)) {
        if (moved && s.position == 0) s.counterSet = true;
        homePending_.reset();
    }
}

std::size_t SampleRing::commandAt(int64_t us) const {
    const auto it = std::lower_bound(commands_.begin(), commands_.end(), us,
                                     [](const Command& c, int64_t t) { return c.us < t; });
    return static_cast<std::size_t>(it - commands_.begin());
}

std::array<QString, 3> SampleRing::rawText(std::size_t i) const {
    const uint64_t seq = total_ - size_ + i;
    const auto it = std::lower_bound(raw_.begin(), raw_.end(), seq,
                                     [](const Raw& r, uint64_t s) { return r.seq < s; });
    if (it != raw_.end() && it->seq == seq) return it->text;
    return {};
}

std::size_t SampleRing::lowerBound(int64_t us) const {
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).us < us) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::optional<double> SampleRing::speedAt(std::size_t i, int64_t halfWindowUs) const {
    if (i >= size_) return std::nullopt;
    const Sample& centre = at(i);
    // The window, widened to a few ticks either side when ticks come slower than usual (a busy
    // machine, a message box that held polling): a slope through two points is all noise.
    std::size_t first = i, last = i;
    while (first > 0 &&
           (i - first < kSpeedMinEachSide || centre.us - at(first - 1).us <= halfWindowUs))
        --first;
    while (last + 1 < size_ &&
           (last - i < kSpeedMinEachSide || at(last + 1).us - centre.us <= halfWindowUs))
        ++last;
    // Least squares over offsets from the centre keeps the sums small and exact enough.
    double n = 0, st = 0, sp = 0, stt = 0, stp = 0;
    for (std::size_t k = first; k <= last; ++k) {
        const Sample& s = at(k);
        // The counter changed between k - 1 and k without the motor moving: the window
        // straddles that, and no slope through it is a speed.
        if (k > first && s.counterSet) return std::nullopt;
        if (!s.has(Sample::Position)) continue;
        const double t = static_cast<double>(s.us - centre.us) * 1e-6;
        const double p = static_cast<double>(int64_t{s.position} - int64_t{centre.position});
        n += 1;
        st += t;
        sp += p;
        stt += t * t;
        stp += t * p;
    }
    if (n < 2) return std::nullopt;
    const double sxx = stt - st * st / n;
    if (sxx <= 0) return std::nullopt;
    return (stp - st * sp / n) / sxx;
}
