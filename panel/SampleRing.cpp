/*
 * Stores polling ticks in a ring and reduces them to what a plot and a CSV export need. Once the
 * ring is full, a new tick overwrites the oldest; a running total numbers the samples and ties the
 * text of unreadable replies to its tick. Searches go by time, so ticks must be pushed in time
 * order. The decimator turns time spans into columns and keeps those that later ticks cannot
 * change; bands are runs over such columns, and the axis range works from data limits alone.
 */
#include "SampleRing.h"

#include <QIODevice>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Numbers.h"
#include "modTravenoldDC.h"

// At least one slot, so the index arithmetic never takes a remainder by zero.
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
    // A reply that fails to parse leaves its value at 0 with its bit clear, so test has() before
    // using a value.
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
    // push() has already counted this sample, so its number is total_ - 1. Entries are appended in
    // rising order, which rawText() needs for its binary search.
    if (anyRaw) raw_.push_back({total_ - 1, std::move(raw)});
}

void SampleRing::push(const Sample& s) {
    if (total_ == 0) origin_ = s.us;
    const std::size_t cap = buffer_.size();
    if (size_ < cap) {
        buffer_[(head_ + size_) % cap] = s;
        ++size_;
    } else {
        // The oldest slot takes the new sample and head_ moves on: with capacity 4 and head_ 3,
        // slot 3 is written and head_ wraps to 0.
        buffer_[head_] = s;
        head_ = (head_ + 1) % cap;
    }
    ++total_;
    // After 10 pushes into 4 slots the oldest sample held is number 6, so texts numbered below 6
    // are dropped.
    const uint64_t oldest = total_ - size_;
    while (!raw_.empty() && raw_.front().seq < oldest) raw_.pop_front();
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
    // At either end of the ring the window is cut short on that side, so the newest speeds can
    // shift as ticks arrive.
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
        if (!s.has(Sample::Position)) continue;
        const double t = static_cast<double>(s.us - centre.us) * 1e-6;
        // Subtracted in 64 bits, as two 32-bit positions can differ by more than 32 bits hold. The
        // centre's own value cancels out of the slope, even when it was unreadable.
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
    // Offsets of -1, 0 and 2 steps at -1, 0 and 1 ms give stp 0.003, st 0 and sxx 0.000002: 1500
    // steps/s.
    return (stp - st * sp / n) / sxx;
}

namespace {

QByteArray csvField(bool valid, int32_t value, const QString& raw) {
    if (valid) return QByteArray::number(value);
    QString quoted = raw;
    // Doubled quotes keep the text one CSV field: 1"2 is written as "1""2".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

}  // namespace

bool writeCsv(const SampleRing& ring, QIODevice& out) {
    QByteArray text = "time_us,position_steps,current_mA,status_word\n";
    text.reserve(static_cast<qsizetype>(ring.size()) * 28 + text.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Sample& s = ring.at(i);
        const auto raw = s.valid == (Sample::Position | Sample::Current | Sample::Status)
                             ? std::array<QString, 3>{}
                             : ring.rawText(i);
        text += QByteArray::number(static_cast<qlonglong>(s.us - ring.originUs()));
        text += ',';
        text += csvField(s.has(Sample::Position), s.position, raw[0]);
        text += ',';
        text += csvField(s.has(Sample::Current), s.current, raw[1]);
        text += ',';
        text += csvField(s.has(Sample::Status), s.status, raw[2]);
        text += '\n';
    }
    return out.write(text) == text.size();
}

MotionState motionState(int32_t status) {
    auto set = [status](int32_t bit) { return BitAnd24(status, bit) == bit; };
    // Tested in order of precedence, so 5 (bits 4 and 1) is Decelerating and 3 is Accelerating.
    if (set(4)) return MotionState::Decelerating;
    if (set(2)) return MotionState::Accelerating;
    if (set(1)) return MotionState::Constant;
    return MotionState::Idle;
}

bool anyBit(int32_t status, int32_t mask) { return BitAnd24(status, mask) != 0; }

Column Decimator::compute(const SampleRing& ring, int64_t fromUs, int64_t toUs) const {
    Column c;
    for (std::size_t i = ring.lowerBound(fromUs); i < ring.size() && ring.at(i).us < toUs; ++i) {
        const Sample& s = ring.at(i);
        ++c.count;
        if (s.has(Sample::Position)) {
            c.posMin = c.hasPosition ? std::min(c.posMin, s.position) : s.position;
            c.posMax = c.hasPosition ? std::max(c.posMax, s.position) : s.position;
            c.hasPosition = true;
            // speedAt() also reads ticks outside this span, which is why a column can change after
            // its own time has passed.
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
    // A different column width, or a ring that was replaced, invalidates everything kept.
    if (columnUs != columnUs_ || ring.total() < ringTotal_) {
        cache_.clear();
        columnUs_ = columnUs;
    }
    ringTotal_ = ring.total();
    auto floorDiv = [](int64_t a, int64_t b) {
        // Integer division truncates toward zero, so negative times need a correction: -1500 over
        // 1000 must give -2, not -1.
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    };
    const int64_t lastCol = floorDiv(endUs, columnUs);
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
    if (cache_.empty()) cacheFirst_ = firstCol;
    // A column is final once the ticks that can still change its speed have all arrived: a
    // window's time beyond it and its few ticks.
    const std::size_t held = ring.size();
    // With the fourth newest tick at 100000 µs, columns ending by 90000 are settled: their ticks
    // have three later neighbours, and new ticks fall outside the 10 ms window.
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
        // Only the next column in line is kept, so the cache has no gaps; an unsettled column is
        // computed again on the next call.
        if (cached == static_cast<int64_t>(cache_.size()) && (k + 1) * columnUs <= settledUs) {
            cache_.push_back(out_[slot]);
        }
    }
    return out_;
}

std::vector<Band> bands(const std::vector<Column>& columns) {
    std::vector<Band> out;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const auto& c = columns[static_cast<std::size_t>(i)];
        if (c.count == 0) continue;  // no tick there: the band before it carries on
        const MotionState s = c.state();
        if (!out.empty() && out.back().state == s) {
            out.back().last = i;
        } else {
            out.push_back({s, i, i});
        }
    }
    return out;
}

AutoRange::Range AutoRange::nice(double lo, double hi, int ticks) {
    // A flat trace gets a span to divide: 50 becomes 45..55, and 0 becomes -1..1.
    if (!(hi > lo)) {
        const double pad = std::max(1.0, std::abs(lo) * 0.1);
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // For 0..7 and 4 ticks, raw is 1.75 and power 1, so step becomes 2 and the range 0..8.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

AutoRange::Range AutoRange::update(double dataLo, double dataHi, int64_t nowUs) {
    if (!set_) {
        range_ = nice(dataLo, dataHi);
        set_ = true;
        smallSinceUs_ = -1;
        return range_;
    }
    if (dataLo < range_.lo || dataHi > range_.hi) {
        // The old limits are included, so growth never pulls the other end in: 0..8 with data
        // reaching 9 becomes 0..10.
        range_ = nice(std::min(dataLo, range_.lo), std::max(dataHi, range_.hi));
        smallSinceUs_ = -1;
        return range_;
    }
    const Range fit = nice(dataLo, dataHi);
    // With 0..10 shown and data spanning 0..4, the fit is under half and the wait starts; after
    // 1.5 s the range becomes 0..4.
    if ((fit.hi - fit.lo) * 2 <= range_.hi - range_.lo) {
        if (smallSinceUs_ < 0) {
            smallSinceUs_ = nowUs;
        } else if (nowUs - smallSinceUs_ >= kShrinkAfterUs) {
            range_ = fit;
            smallSinceUs_ = -1;
        }
    } else {
        // One wider fit cancels the wait, so a shrink needs an unbroken run of small ones.
        smallSinceUs_ = -1;
    }
    return range_;
}
