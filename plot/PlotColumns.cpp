#include "PlotColumns.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "PlotStyle.h"
#include "link/StatusWord.h"

using namespace PlotStyle;

namespace PlotColumns {

namespace {

// Source-over of a translucent colour on an opaque pixel.
QRgb over(QRgb dst, const QColor& src) {
    const int a = src.alpha();
    auto mix = [a](int d, int s) { return (d * (255 - a) + s * a + 127) / 255; };
    return qRgb(mix(qRed(dst), src.red()), mix(qGreen(dst), src.green()),
                mix(qBlue(dst), src.blue()));
}

// The value range a trace covers in column k: its own extremes, or for a column with no tick
// between two with values, the straight line between their middles. False where nothing is drawn:
// a column with ticks but no value breaks the line; an empty one at either end has nothing to join.
bool valueAt(const std::vector<Column>& cols, int k, int pane, double& lo, double& hi) {
    const Column& c = cols[static_cast<std::size_t>(k)];
    if (extremes(c, pane, lo, hi)) return true;
    if (c.count > 0) return false;
    const int n = static_cast<int>(cols.size());
    int left = k - 1, right = k + 1;
    while (left >= 0 && cols[static_cast<std::size_t>(left)].count == 0) --left;
    while (right < n && cols[static_cast<std::size_t>(right)].count == 0) ++right;
    double la, lb, ra, rb;
    if (left < 0 || right >= n || !extremes(cols[static_cast<std::size_t>(left)], pane, la, lb) ||
        !extremes(cols[static_cast<std::size_t>(right)], pane, ra, rb))
        return false;
    const double from = (la + lb) / 2, to = (ra + rb) / 2;
    lo = hi = from + (to - from) * (k - left) / (right - left);
    return true;
}

// Up to this many columns side by side are written at once.
constexpr int kBlock = 64;

// Each row of the picture: its pane or lane, the pane's grid lines on it (a line drawn twice
// where two fall on one row, as they always have been), and whether the state's band and the
// time grid reach it.
struct Row {
    int8_t pane = -1, lane = -1;
    uint8_t gridLines = 0;
    bool band = false, timeGrid = false;
};

// What each row of the plot is, from its top row down; the same in every column.
void layRows(const Scene& scene, std::vector<Row>& rows) {
    const PlotLayout& l = scene.layout;
    rows.assign(static_cast<std::size_t>(l.plot.height()), Row{});
    auto rowAt = [&](int y) -> Row& { return rows[static_cast<std::size_t>(y - l.plot.top())]; };
    for (int y = l.panes[0].top(); y <= l.panes[2].bottom(); ++y) rowAt(y).band = true;
    for (int pane = 0; pane < 3; ++pane) {
        const QRect r = l.panes[pane];
        for (int y = r.top(); y <= r.bottom(); ++y) rowAt(y).pane = static_cast<int8_t>(pane);
        ++rowAt(r.top()).gridLines;
        ++rowAt(r.bottom()).gridLines;
        const AutoRange::Range range = scene.ranges[pane];
        for (double v = range.lo; v <= range.hi + range.step / 2; v += range.step) {
            ++rowAt(
                  std::clamp(static_cast<int>(std::lround(yOf(r, range, v))), r.top(), r.bottom()))
                  .gridLines;
        }
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        const int top = l.lanes.top() + lane * kLane;
        for (int y = top; y < top + kLane - 2; ++y) rowAt(y).lane = static_cast<int8_t>(lane);
    }
    for (int y = l.plot.top(); y <= l.lanes.bottom(); ++y) rowAt(y).timeGrid = true;
}

// The colours the rows are written in, the same for every column: the base under as many of a
// pane's grid lines as a row has (the rows outside the band), a lane's back and lit colours, the
// traces'.
struct Inks {
    int mostLines = 0;  // the most grid lines on one row
    std::vector<QRgb> baseShades;
    QRgb laneBack;
    std::array<QRgb, kLanes> lanes;
    std::array<QRgb, 3> traces;
};

Inks inksFor(QRgb base, const std::vector<Row>& rows) {
    Inks inks;
    for (const Row& row : rows) inks.mostLines = std::max<int>(inks.mostLines, row.gridLines);
    inks.baseShades.assign(static_cast<std::size_t>(inks.mostLines) + 1, base);
    for (int g = 1; g <= inks.mostLines; ++g)
        inks.baseShades[static_cast<std::size_t>(g)] =
            over(inks.baseShades[static_cast<std::size_t>(g) - 1], kGrid);
    inks.laneBack = over(base, kLaneBack);
    for (int lane = 0; lane < kLanes; ++lane)
        inks.lanes[static_cast<std::size_t>(lane)] = kLaneColour[lane].rgb();
    for (int pane = 0; pane < 3; ++pane)
        inks.traces[static_cast<std::size_t>(pane)] = kTraceColour[pane].rgb();
    return inks;
}

// Each column drawn: the band's colour, each trace's span (rows, top to bottom; empty when
// top > bottom), the lanes lit, the time grid's line.
struct Spans {
    QRgb band;
    int top[3], bottom[3];
    bool lit[kLanes];
    bool timeGrid;
};

// A column's band and lanes take up to ten of the controller's 24-bit operations on its status
// word; neighbouring columns mostly hold the same word, so the last one read is kept.
class LastStatus {
  public:
    struct Decoded {
        bool has = false;
        int32_t word = 0;
        QRgb band = 0;
        bool lit[kLanes] = {};
    };

    explicit LastStatus(QRgb base) : base_(base) {}

    // The band and lanes of a column's status word.
    const Decoded& of(const Column& c) {
        if (known_ && last_.has == c.hasStatus && last_.word == c.statusAny) return last_;
        Decoded d{c.hasStatus, c.statusAny, base_, {}};
        if (c.state() != MotionState::Idle) d.band = kBandColour[static_cast<int>(c.state())].rgb();
        for (int lane = 0; lane < kLanes; ++lane)
            d.lit[lane] = c.hasStatus && StatusWord::hasAny(c.statusAny, kLaneBits[lane]);
        known_ = true;
        return last_ = d;
    }

  private:
    QRgb base_;
    bool known_ = false;  // whether last_ holds a word read
    Decoded last_;
};

// Column j's spans (cols[0] is absolute column `first`).
Spans spansOf(const Scene& scene, const std::vector<Column>& cols, int j, int64_t first,
              LastStatus& status) {
    Spans sp{};
    const int withTicks = lastWithTicks(cols, j);
    const Column none;
    const LastStatus::Decoded& state =
        status.of(withTicks >= 0 ? cols[static_cast<std::size_t>(withTicks)] : none);
    sp.band = state.band;
    for (int pane = 0; pane < 3; ++pane) {
        sp.top[pane] = 1;
        sp.bottom[pane] = 0;
        // Its own extremes, stretched to meet the column before: a line with no gaps.
        double lo, hi, prevLo, prevHi;
        if (!valueAt(cols, j, pane, lo, hi)) continue;
        if (valueAt(cols, j - 1, pane, prevLo, prevHi)) {
            lo = std::min(lo, prevHi);
            hi = std::max(hi, prevLo);
        }
        const QRect r = scene.layout.panes[pane];
        const AutoRange::Range range = scene.ranges[pane];
        sp.top[pane] =
            std::clamp(static_cast<int>(std::lround(yOf(r, range, hi))), r.top(), r.bottom());
        sp.bottom[pane] =
            std::clamp(static_cast<int>(std::lround(yOf(r, range, lo))), r.top(), r.bottom());
    }
    std::copy(std::begin(state.lit), std::end(state.lit), std::begin(sp.lit));
    sp.timeGrid = scene.grid.lineIn(first + j);
    return sp;
}

// The picture's pixels, one row of the plot after another.
struct Pixels {
    uint32_t* bits;
    std::size_t stride;  // pixels from one row to the next
};

// Writes the k columns of `spans` into the picture side by side from pixel column x0, row by row.
void writeRun(const Pixels& pixels, int x0, const PlotLayout& l, const std::vector<Row>& rows,
              const Inks& inks, const std::array<Spans, kBlock>& spans, int k) {
    const int mostLines = inks.mostLines;
    // Each column's band under as many of a pane's grid lines as a row has.
    thread_local std::vector<QRgb> shades;
    shades.resize(static_cast<std::size_t>(kBlock) * (static_cast<std::size_t>(mostLines) + 1));
    for (int c = 0; c < k; ++c) {
        QRgb* shade = &shades[static_cast<std::size_t>(c) * (mostLines + 1)];
        shade[0] = spans[static_cast<std::size_t>(c)].band;
        for (int g = 1; g <= mostLines; ++g) shade[g] = over(shade[g - 1], kGrid);
    }
    int gridCount = 0;
    std::array<int, kBlock> gridAt{};
    for (int c = 0; c < k; ++c) {
        if (spans[static_cast<std::size_t>(c)].timeGrid) gridAt[gridCount++] = c;
    }
    for (int y = l.plot.top(); y <= l.plot.bottom(); ++y) {
        const Row& row = rows[static_cast<std::size_t>(y - l.plot.top())];
        uint32_t* out =
            pixels.bits + static_cast<std::size_t>(y - l.plot.top()) * pixels.stride + x0;
        if (row.lane >= 0) {
            const QRgb lit = inks.lanes[static_cast<std::size_t>(row.lane)];
            for (int c = 0; c < k; ++c)
                out[c] = spans[static_cast<std::size_t>(c)].lit[row.lane] ? lit : inks.laneBack;
        } else if (row.band) {
            for (int c = 0; c < k; ++c)
                out[c] = shades[static_cast<std::size_t>(c) * (mostLines + 1) + row.gridLines];
        } else {
            std::fill(out, out + k, inks.baseShades[row.gridLines]);
        }
        if (row.pane >= 0) {
            const QRgb trace = inks.traces[static_cast<std::size_t>(row.pane)];
            for (int c = 0; c < k; ++c) {
                const Spans& sp = spans[static_cast<std::size_t>(c)];
                if (y >= sp.top[row.pane] && y <= sp.bottom[row.pane]) out[c] = trace;
            }
        }
        if (row.timeGrid) {
            for (int g = 0; g < gridCount; ++g) out[gridAt[g]] = over(out[gridAt[g]], kGrid);
        }
    }
}

}  // namespace

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool extremes(const Column& c, int pane, double& lo, double& hi) {
    switch (pane) {
        case 0:
            lo = c.posMin;
            hi = c.posMax;
            return c.hasPosition;
        case 1:
            lo = c.speedMin;
            hi = c.speedMax;
            return c.hasSpeed;
        default:
            lo = c.curMin;
            hi = c.curMax;
            return c.hasCurrent;
    }
}

int lastWithTicks(const std::vector<Column>& cols, int k) {
    while (k >= 0 && cols[static_cast<std::size_t>(k)].count == 0) --k;
    return k;
}

double yOf(const QRect& r, const AutoRange::Range& range, double v) {
    return r.bottom() - (v - range.lo) / (range.hi - range.lo) * (r.height() - 1);
}

bool TimeGrid::lineIn(int64_t column) const {
    const int64_t from = column * columnUs - originUs;  // the column's first microsecond
    return floorDiv(from + columnUs - 1, stepUs) * stepUs >= from;
}

int write(QImage& picture, const Scene& scene, const std::vector<Column>& cols,
          const std::vector<char>& chosen, int context, int64_t first) {
    // The columns to draw are written into the picture row by row, a few dozen side by side:
    // what a row is (in which pane, on a grid row, in a lane) is the same in every column, and
    // what differs from column to column is a handful of spans, worked out first. Written down a
    // column, each pixel would fall on a line of memory of its own.
    const PlotLayout& l = scene.layout;
    const int n = l.plot.width();
    thread_local std::vector<Row> rows;
    layRows(scene, rows);
    const Inks inks = inksFor(scene.base, rows);
    const Pixels pixels{reinterpret_cast<uint32_t*>(picture.bits()),
                        static_cast<std::size_t>(picture.bytesPerLine() / 4)};
    std::array<Spans, kBlock> spans{};
    LastStatus status(scene.base);

    int drawn = 0;
    const int total = static_cast<int>(cols.size());
    for (int j = context; j < total;) {
        if (!chosen[static_cast<std::size_t>(j)]) {
            ++j;
            continue;
        }
        // A run of columns to draw that sit side by side in the picture.
        const int x0 = static_cast<int>((((first + j) % n) + n) % n);
        int k = 0;
        while (k < kBlock && j + k < total && chosen[static_cast<std::size_t>(j + k)] &&
               x0 + k < n) {
            spans[static_cast<std::size_t>(k)] = spansOf(scene, cols, j + k, first, status);
            ++k;
        }
        writeRun(pixels, x0, l, rows, inks, spans, k);
        drawn += k;
        j += k;
    }
    return drawn;
}

}  // namespace PlotColumns
