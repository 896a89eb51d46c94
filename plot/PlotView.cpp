#include "PlotView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "Bands.h"
#include "StatusWord.h"

namespace {

constexpr int kLeft = 66;  // room for the value labels
constexpr int kRight = 10;
constexpr int kTop = 4;
constexpr int kBottom = 40;  // time labels and the legend
constexpr int kLane = 12;
constexpr int kLanes = 4;
constexpr int kGap = 6;

const QColor kBandColour[] = {Qt::transparent, QColor(198, 236, 198), QColor(206, 222, 246),
                              QColor(250, 216, 180)};
const char* const kBandName[] = {"idle", "accelerating", "constant", "decelerating"};
const QColor kTraceColour[] = {QColor(20, 60, 160), QColor(0, 120, 40), QColor(170, 40, 120)};
const char* const kPaneTitle[] = {"position (steps)", "speed (steps/s)", "current (mA)"};
const char* const kLaneName[] = {"home", "\u2212limit", "+limit", "lim err"};
const int32_t kLaneBits[] = {StatusWord::kHome, StatusWord::kMinusLimit, StatusWord::kPlusLimit,
                             StatusWord::kLimitErrors};
const QColor kLaneColour[] = {QColor(0, 130, 0), QColor(200, 140, 0), QColor(200, 140, 0),
                              QColor(210, 0, 0)};
const QColor kGrid(0, 0, 0, 40);
const QColor kLaneBack(0, 0, 0, 14);
const QColor kMarker(110, 0, 150);

// Fills in strips of a few dozen lines: the raster engine hands any fill or line of more lines
// to its thread pool, and waking those threads at every frame costs more than the fill itself
// (measured: over 40 % of the plot's CPU went to the pool's wake-ups). So every tall shape here,
// upright grid lines included, is drawn as strips.
constexpr int kStrip = 60;
void fill(QPainter& p, const QRect& r, const QColor& colour) {
    for (int y = r.top(); y <= r.bottom(); y += kStrip) {
        p.fillRect(QRect(r.left(), y, r.width(), std::min(kStrip, r.bottom() - y + 1)), colour);
    }
}

QString number(double v, double step) {
    // As many decimals as the tick step needs, none for whole steps.
    const int decimals =
        step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(v, 'f', decimals);
}

// A column's extremes for one pane: position, speed or current.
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

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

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

// The nearest column at or before k with a tick in it (-1 when none): a column with none carries
// on the state and inputs of the one before.
int lastWithTicks(const std::vector<Column>& cols, int k) {
    while (k >= 0 && cols[static_cast<std::size_t>(k)].count == 0) --k;
    return k;
}

// The row of value v in a pane showing `range`.
double yOf(const QRect& r, const AutoRange::Range& range, double v) {
    return r.bottom() - (v - range.lo) / (range.hi - range.lo) * (r.height() - 1);
}

}  // namespace

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);  // the keys that browse a paused view
    setMinimumSize(320, 240);
}

void PlotView::setSource(const SampleRing* ring) {
    ring_ = ring;
    decimator_.reset();
    invalidate();
}

void PlotView::setWindowSeconds(int seconds) {
    windowSeconds_ = std::clamp(seconds, 1, 60);
    if (browsing_) {
        browseSpanUs_ = int64_t{windowSeconds_} * 1000000;
        clampView();
    }
    decimator_.reset();
    invalidate();
}

void PlotView::setTextDrawn(bool on) {
    textDrawn_ = on;
    invalidate();
}

void PlotView::invalidate() {
    valid_ = false;
    labelsKey_.clear();
    update();
}

PlotView::Layout PlotView::layout() const {
    Layout l;
    l.plot = QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
                   std::max(1, height() - kTop - kBottom));
    const int lanesHeight = kLanes * kLane;
    const int paneHeight = std::max(10, (l.plot.height() - lanesHeight - 3 * kGap) / 3);
    for (int p = 0; p < 3; ++p) {
        l.panes[p] = QRect(l.plot.left(), l.plot.top() + p * (paneHeight + kGap), l.plot.width(),
                           paneHeight);
    }
    l.lanes = QRect(l.plot.left(), l.panes[2].bottom() + 1 + kGap, l.plot.width(), lanesHeight);
    return l;
}

int64_t PlotView::newestUs() const { return ring_ && !ring_->empty() ? ring_->newest().us : 0; }

int64_t PlotView::viewSpanUs() const {
    return browsing_ ? browseSpanUs_ : int64_t{windowSeconds_} * 1000000;
}

int64_t PlotView::viewEndUs() const { return browsing_ ? browseEndUs_ : newestUs(); }

int64_t PlotView::columnUs() const {
    // Rounded up: the columns together show at least the span asked for.
    const int64_t n = std::max(layout().plot.width(), 1);
    return std::max<int64_t>(1, (viewSpanUs() + n - 1) / n);
}

int64_t PlotView::lastColumn() const { return floorDiv(viewEndUs(), columnUs()); }

int64_t PlotView::viewStartUs() const {
    return (lastColumn() - layout().plot.width() + 1) * columnUs();
}

int64_t PlotView::shownUntilUs() const { return (lastColumn() + 1) * columnUs() - 1; }

const std::vector<Column>& PlotView::decimate() {
    static const SampleRing none(1);
    return decimator_.columns(ring_ ? *ring_ : none, viewEndUs(), columnUs(),
                              layout().plot.width() + kContext);
}

bool PlotView::prepare() {
    const Layout l = layout();
    const std::vector<Column>& cols = decimate();
    const int n = l.plot.width();
    const int total = static_cast<int>(cols.size());
    // Each pane's range from the extremes shown; a browsed view fits what it shows at once.
    for (int pane = 0; pane < 3; ++pane) {
        double lo = 0, hi = 0;
        bool any = false;
        for (int j = kContext; j < total; ++j) {
            double a, b;
            if (!extremes(cols[static_cast<std::size_t>(j)], pane, a, b)) continue;
            lo = any ? std::min(lo, a) : a;
            hi = any ? std::max(hi, b) : b;
            any = true;
        }
        if (!any) continue;
        if (browsing_) ranges_[pane].reset();
        ranges_[pane].update(lo, hi, newestUs());
    }
    for (int pane = 0; pane < 3; ++pane) {
        const AutoRange::Range a = ranges_[pane].current(), b = drawnRanges_[pane];
        if (a.lo != b.lo || a.hi != b.hi || a.step != b.step) valid_ = false;
    }
    redraw_.assign(static_cast<std::size_t>(total), 0);
    if (!valid_ || picture_.size() != l.plot.size()) {
        std::fill(redraw_.begin() + kContext, redraw_.end(), 1);
        return true;
    }
    // Which columns differ from those drawn at their time (or were never drawn), as running
    // counts to ask any stretch of columns at once.
    const int64_t first = lastColumn() - n - kContext + 1;  // absolute index of cols[0]
    std::vector<int> changed(static_cast<std::size_t>(total) + 1, 0);
    for (int j = 0; j < total; ++j) {
        const int64_t k = first + j - drawnFirst_;
        const bool same =
            k >= 0 && k < static_cast<int64_t>(drawnCols_.size()) &&
            drawnCols_[static_cast<std::size_t>(k)] == cols[static_cast<std::size_t>(j)];
        changed[static_cast<std::size_t>(j) + 1] = changed[static_cast<std::size_t>(j)] + !same;
    }
    // A column is drawn from itself, the one before it (the line joins it), and where either
    // has no tick, the nearest columns with ticks around them (the line across, the state and
    // inputs carried on): it is drawn again when any of those changed.
    std::vector<int> next(static_cast<std::size_t>(total));
    for (int j = total - 1, seen = total - 1; j >= 0; --j) {
        if (cols[static_cast<std::size_t>(j)].count > 0) seen = j;
        next[static_cast<std::size_t>(j)] = seen;
    }
    bool any = false;
    for (int j = kContext; j < total; ++j) {
        const int from = std::max(0, lastWithTicks(cols, j - 1));
        const int to = next[static_cast<std::size_t>(j)];
        // The last frame's first columns were only read, not drawn.
        const bool shown = first + j - drawnFirst_ >= kContext;
        const bool redraw = !shown || changed[static_cast<std::size_t>(to) + 1] !=
                                          changed[static_cast<std::size_t>(from)];
        redraw_[static_cast<std::size_t>(j)] = redraw;
        any = any || redraw;
    }
    return any;
}

void PlotView::describe() {
    sinceSummary_.start();
    setAccessibleDescription(summary());
}

bool PlotView::refresh() {
    // A screen reader reads the summary when asked; once a second is as fresh as speech can use.
    if (!sinceSummary_.isValid() || sinceSummary_.elapsed() >= 1000) describe();
    // A frame sooner than a column's time could only redraw the newest column's growth within
    // its pixel: at 60 s a column is about 80 ms, so drawing at the screen's rate there would
    // cost five times the frames for little to see.
    // Nor sooner than forty frames' cost: frames take at most about 2.5 % of the interface
    // thread, where polling runs, however large the window. What a frame costs beyond its new
    // columns is copying the picture to the window and the window to the screen, which grows
    // with the area: about 0.5 ms at 750 x 480 (60 frames a second) but 2 to 2.5 ms maximised
    // on a 1920 x 1080 screen (10 to 12 a second), where a tick waiting behind each frame made
    // polling miss its rate.
    const int64_t sinceUs = sinceFrame_.isValid() ? sinceFrame_.nsecsElapsed() / 1000 : INT64_MAX;
    if (valid_ && sinceUs < std::max(columnUs(), 40 * frameCostUs_)) return false;
    if (!prepare()) return false;
    if (valid_) {
        update(layout().plot);
    } else {
        update();
    }
    return true;
}

std::vector<PlotView::TimeTick> PlotView::timeTicks(const Layout& l) const {
    // Seconds before the newest tick, on round steps for the width shown.
    const int n = l.plot.width();
    const double span = static_cast<double>(columnUs()) * n * 1e-6;
    const double end = browsing_ ? static_cast<double>(viewEndUs() - newestUs()) * 1e-6 : 0.0;
    const double step = AutoRange::nice(-span, 0, std::max(2, n / 70)).step;
    std::vector<TimeTick> ticks;
    for (double t = std::floor(end / step + 1e-9) * step; t >= end - span - 1e-9; t -= step) {
        ticks.push_back(
            {l.plot.right() - static_cast<int>(std::lround((end - t) / span * n)), t, step});
    }
    return ticks;
}

void PlotView::drawLabels(QPainter& p, const Layout& l) {
    // Everything written in words and numbers: the margins' labels, the legend, the pane
    // titles. Laying out text is the dearest thing in a frame, so it is drawn here only when the
    // ranges, the span or the size change, and copied into each frame.
    const QColor text = palette().color(QPalette::Text);
    const QFontMetrics fm(font());
    p.setPen(text);
    for (int pane = 0; pane < 3; ++pane) {
        for (const AxisLabel& label : valueLabels(l, pane, fm))
            p.drawText(label.rect, Qt::AlignRight | Qt::AlignVCenter, label.text);
    }
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    p.setFont(small);
    for (int lane = 0; lane < kLanes; ++lane) {
        p.drawText(QRect(0, l.lanes.top() + lane * kLane - 3, kLeft - 4, kLane + 4),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(kLaneName[lane]));
    }
    p.setFont(font());

    const int axisY = l.lanes.bottom() + 2;
    for (const TimeTick& tick : timeTicks(l)) {
        p.drawText(QRect(tick.x - 30, axisY, 60, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   number(tick.t, tick.step));
    }
    drawLegend(p, l, axisY + fm.height() + 1);
}

std::vector<PlotView::AxisLabel> PlotView::valueLabels(int pane) const {
    return valueLabels(layout(), pane, QFontMetrics(font()));
}

std::vector<PlotView::AxisLabel> PlotView::valueLabels(const Layout& l, int pane,
                                                       const QFontMetrics& fm) const {
    // Centred on its grid line where it fits, else moved into the pane: the labels of the top
    // and bottom lines would otherwise reach past the pane, over the labels of the pane it meets
    // ("0" of one pane over "1500" of the next). They are in the margin, drawn with the other
    // words, not in the picture whose columns move.
    std::vector<AxisLabel> labels;
    const QRect r = l.panes[pane];
    const int h = fm.height();
    if (h > r.height()) return labels;
    const AutoRange::Range range = ranges_[pane].current();
    int above = INT_MAX;  // the top of the label kept last, from the bottom up
    for (double v = range.lo; v <= range.hi + range.step / 2; v += range.step) {
        const int y = static_cast<int>(std::lround(yOf(r, range, v)));
        const int top = std::clamp(y - h / 2, r.top(), r.bottom() - h + 1);
        if (top + h > above) continue;  // no room beside the one below: left out
        above = top;
        labels.push_back({QRect(0, top, kLeft - 4, h),
                          number(std::abs(v) < range.step / 2 ? 0 : v, range.step)});
    }
    return labels;
}

void PlotView::drawLegend(QPainter& p, const Layout& l, int y) {
    const QFontMetrics fm(font());
    p.drawText(QRect(l.plot.right() - 120, y, 120, fm.height()), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("time (s)"));
    int x = l.plot.left();
    for (int s = 1; s <= 3; ++s) {
        p.fillRect(QRect(x, y + 2, 14, fm.height() - 4), kBandColour[s]);
        x += 18;
        const QString name = QString::fromUtf8(kBandName[s]);
        p.drawText(QRect(x, y, fm.horizontalAdvance(name) + 4, fm.height()),
                   Qt::AlignLeft | Qt::AlignTop, name);
        x += fm.horizontalAdvance(name) + 14;
    }
}

void PlotView::updateLabels(const Layout& l) {
    // The words and numbers, redrawn only when what they say changes.
    QString key = QStringLiteral("%1x%2 %3 %4 %5")
                      .arg(width())
                      .arg(height())
                      .arg(columnUs())
                      .arg(browsing_ ? viewEndUs() - newestUs() : 0)
                      .arg(textDrawn_);
    for (const AutoRange& r : ranges_) {
        key += QStringLiteral(" %1 %2 %3")
                   .arg(r.current().lo)
                   .arg(r.current().hi)
                   .arg(r.current().step);
    }
    if (key == labelsKey_ && labels_.size() == size()) return;
    labels_ = QPixmap(size());
    labels_.fill(palette().color(QPalette::Base));
    labelsKey_ = key;
    if (!textDrawn_) return;
    QPainter lp(&labels_);
    drawLabels(lp, l);
    const QFontMetrics fm(font());
    for (int pane = 0; pane < 3; ++pane) {
        const QString title = QString::fromUtf8(kPaneTitle[pane]);
        titles_[pane] = QPixmap(fm.horizontalAdvance(title) + 6, fm.height());
        titles_[pane].fill(QColor(255, 255, 255, 190));
        QPainter tp(&titles_[pane]);
        tp.setPen(palette().color(QPalette::Text));
        tp.drawText(titles_[pane].rect(), Qt::AlignCenter, title);
    }
}

void PlotView::paintEvent(QPaintEvent* event) {
    QElapsedTimer cost;
    cost.start();
    const Layout l = layout();
    prepare();
    const std::vector<Column>& cols = decimate();
    const int n = l.plot.width();
    bool whole = false;
    if (!valid_ || picture_.size() != l.plot.size()) {
        if (picture_.size() != l.plot.size())
            picture_ = QImage(l.plot.size(), QImage::Format_RGB32);
        for (int pane = 0; pane < 3; ++pane) drawnRanges_[pane] = ranges_[pane].current();
        valid_ = true;
        ++drawCount_.fullRedraws;
        whole = true;
    }
    drawCount_.columnsLastFrame = drawColumns(l, cols);
    ++drawCount_.frames;
    sinceFrame_.start();
    drawnCols_ = cols;
    drawnFirst_ = lastColumn() - n - kContext + 1;
    updateLabels(l);

    QPainter p(this);
    if (!l.plot.contains(event->rect())) {
        for (int y = 0; y < height(); y += kStrip) {
            const QRect strip(0, y, width(), std::min(kStrip, height() - y));
            p.drawPixmap(strip, labels_, strip);
        }
    }
    // The picture's columns are used round and round: the first shown may sit anywhere in it.
    const int64_t firstShown = drawnFirst_ + kContext;
    const int split = static_cast<int>(((firstShown % n) + n) % n);
    for (int y = 0; y < l.plot.height(); y += kStrip) {
        const int h = std::min(kStrip, l.plot.height() - y);
        p.drawImage(QPoint(l.plot.left(), l.plot.top() + y), picture_,
                    QRect(split, y, n - split, h));
        if (split > 0) {
            p.drawImage(QPoint(l.plot.left() + n - split, l.plot.top() + y), picture_,
                        QRect(0, y, split, h));
        }
    }
    drawOverlay(p, l);
    // The cost of frames that draw a few columns, smoothed: a whole redraw is rare (a new range,
    // size or span) and would hold the next frames back for nothing, and a frame the system
    // preempted counts for no more than 4 ms.
    if (!whole)
        frameCostUs_ = (3 * frameCostUs_ + std::min<int64_t>(cost.nsecsElapsed() / 1000, 4000)) / 4;
}

int PlotView::drawColumns(const Layout& l, const std::vector<Column>& cols) {
    // Columns are made top to bottom in a scratch buffer, a few dozen side by side, and written
    // into the picture row by row: written down a column straight into the picture, each pixel
    // would fall on a line of memory of its own, and a whole redraw at full screen took several
    // times as long.
    constexpr int kBlock = 32;
    const int n = l.plot.width();
    const int h = l.plot.height();
    const int64_t first = lastColumn() - n - kContext + 1;
    const auto stride = static_cast<std::size_t>(picture_.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<uint32_t*>(picture_.bits());
    thread_local std::vector<QRgb> scratch;
    scratch.resize(static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(h));
    const QRgb base = palette().color(QPalette::Base).rgb();
    int drawn = 0;
    const int total = static_cast<int>(cols.size());
    for (int j = kContext; j < total;) {
        if (!redraw_[static_cast<std::size_t>(j)]) {
            ++j;
            continue;
        }
        // A run of columns to draw that sit side by side in the picture.
        const int x0 = static_cast<int>((((first + j) % n) + n) % n);
        int k = 0;
        while (k < kBlock && j + k < total && redraw_[static_cast<std::size_t>(j + k)] &&
               x0 + k < n) {
            drawColumn(l, cols, j + k, base, scratch.data() + static_cast<std::size_t>(k) * h);
            ++k;
        }
        for (int y = 0; y < h; ++y) {
            uint32_t* out = bits + static_cast<std::size_t>(y) * stride + x0;
            for (int c = 0; c < k; ++c) out[c] = scratch[static_cast<std::size_t>(c) * h + y];
        }
        drawn += k;
        j += k;
    }
    return drawn;
}

void PlotView::drawColumn(const Layout& l, const std::vector<Column>& cols, int j, QRgb base,
                          QRgb* column) {
    // One pixel column, top to bottom: the state's band behind the panes, each pane's grid, each
    // trace's span, then the lanes.
    const int h = l.plot.height();
    std::fill(column, column + h, base);
    auto row = [&](int y) -> QRgb& { return column[y - l.plot.top()]; };

    const int withTicks = lastWithTicks(cols, j);
    const Column none;
    const Column& state = withTicks >= 0 ? cols[static_cast<std::size_t>(withTicks)] : none;
    if (state.state() != MotionState::Idle) {
        const QRgb band = kBandColour[static_cast<int>(state.state())].rgb();
        std::fill(&row(l.panes[0].top()), &row(l.panes[2].bottom()) + 1, band);
    }
    for (int pane = 0; pane < 3; ++pane) {
        const QRect r = l.panes[pane];
        const AutoRange::Range range = ranges_[pane].current();
        row(r.top()) = over(row(r.top()), kGrid);
        row(r.bottom()) = over(row(r.bottom()), kGrid);
        for (double v = range.lo; v <= range.hi + range.step / 2; v += range.step) {
            const int y =
                std::clamp(static_cast<int>(std::lround(yOf(r, range, v))), r.top(), r.bottom());
            row(y) = over(row(y), kGrid);
        }
        // Its own extremes, stretched to meet the column before: a line with no gaps.
        double lo, hi, prevLo, prevHi;
        if (!valueAt(cols, j, pane, lo, hi)) continue;
        if (valueAt(cols, j - 1, pane, prevLo, prevHi)) {
            lo = std::min(lo, prevHi);
            hi = std::max(hi, prevLo);
        }
        const int top =
            std::clamp(static_cast<int>(std::lround(yOf(r, range, hi))), r.top(), r.bottom());
        const int bottom =
            std::clamp(static_cast<int>(std::lround(yOf(r, range, lo))), r.top(), r.bottom());
        std::fill(&row(top), &row(bottom) + 1, kTraceColour[pane].rgb());
    }
    const QRgb laneBack = over(base, kLaneBack);
    for (int lane = 0; lane < kLanes; ++lane) {
        const bool on = state.hasStatus && StatusWord::hasAny(state.statusAny, kLaneBits[lane]);
        const int top = l.lanes.top() + lane * kLane;
        std::fill(&row(top), &row(top + kLane - 2), on ? kLaneColour[lane].rgb() : laneBack);
    }
}

void PlotView::drawOverlay(QPainter& p, const Layout& l) {
    // The panes' upright edges and the time grid stay where they are while the columns move.
    for (const QRect& r : l.panes) {
        fill(p, QRect(r.left(), r.top() + 1, 1, r.height() - 2), kGrid);
        fill(p, QRect(r.right(), r.top() + 1, 1, r.height() - 2), kGrid);
    }
    drawTimeGrid(p, l);
    drawMarkers(p, l);
    if (textDrawn_) {
        for (int pane = 0; pane < 3; ++pane)
            p.drawPixmap(l.panes[pane].left() + 4, l.panes[pane].top() + 2, titles_[pane]);
    }
    drawCursor(p, l);
}

int PlotView::xOfTime(const Layout& l, int64_t us) const {
    const int n = l.plot.width();
    return l.plot.left() + static_cast<int>(floorDiv(us, columnUs()) - (lastColumn() - n + 1));
}

const QPixmap& PlotView::markerLabel(const QString& text) {
    // A label is laid out once per text: a demo cycle sends the same few again and again.
    const auto found = markerLabels_.constFind(text);
    if (found != markerLabels_.constEnd()) return *found;
    if (markerLabels_.size() > 256) markerLabels_.clear();
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics fm(small);
    const QString shown = fm.elidedText(text, Qt::ElideRight, 160);
    QPixmap label(fm.horizontalAdvance(shown) + 6, fm.height());
    label.fill(QColor(255, 255, 255, 210));
    QPainter lp(&label);
    lp.setFont(small);
    lp.setPen(kMarker);
    lp.drawText(label.rect(), Qt::AlignCenter, shown);
    return *markerLabels_.insert(text, label);
}

void PlotView::drawMarkers(QPainter& p, const Layout& l) {
    // A thin line where each command went out, its text at the top of the position pane; labels
    // that would overlap step down a row.
    if (!ring_) return;
    const auto& commands = ring_->commands();
    const int64_t start = viewStartUs(), end = (lastColumn() + 1) * columnUs();
    // As many rows as the position pane holds below its title, up to six: a motion button sends
    // its speeds and its move at once.
    std::array<int, 6> rowEnd;
    rowEnd.fill(INT_MIN);
    const int rowHeight = QFontMetrics(font()).height();
    const int rows = std::clamp(l.panes[0].height() / std::max(rowHeight, 1) - 1, 1, 6);
    QColor line = kMarker;
    line.setAlpha(170);
    for (std::size_t i = ring_->commandAt(start); i < commands.size() && commands[i].us < end;
         ++i) {
        const int x = xOfTime(l, commands[i].us);
        fill(p, QRect(x, l.plot.top(), 1, l.lanes.bottom() - l.plot.top() + 1), line);
        if (!textDrawn_) continue;
        const QPixmap& label = markerLabel(commands[i].text);
        const int lx = std::min(x + 2, l.plot.right() - label.width());
        int r = 0;
        while (r < rows - 1 && rowEnd[static_cast<std::size_t>(r)] >= lx) ++r;
        rowEnd[static_cast<std::size_t>(r)] = lx + label.width();
        p.drawPixmap(lx, l.panes[0].top() + 2 + (r + 1) * label.height(), label);
    }
}

void PlotView::drawTimeGrid(QPainter& p, const Layout& l) {
    // Upright lines at the time axis's ticks, over panes and lanes.
    for (const TimeTick& tick : timeTicks(l)) {
        fill(p, QRect(tick.x, l.plot.top(), 1, l.lanes.bottom() - l.plot.top() + 1), kGrid);
    }
}

void PlotView::drawCursor(QPainter& p, const Layout& l) {
    if (cursorX_ >= l.plot.left() && cursorX_ <= l.plot.right()) {
        fill(p, QRect(cursorX_, l.plot.top(), 1, l.lanes.bottom() - l.plot.top() + 1),
             QColor(0, 0, 0, 130));
        // The picture moved under a still mouse: the readout follows what is now beneath it.
        emit readoutChanged(readoutAt(cursorX_));
    }
}

QString PlotView::summary() const {
    // Browsing, the words follow the picture: the tick at the view's end, not the newest.
    QString text = QStringLiteral("Last %1 s").arg(windowSeconds_);
    if (browsing_) {
        text =
            QStringLiteral("Paused, %1 s shown, ending %2 s before the newest tick")
                .arg(QString::number(static_cast<double>(viewSpanUs()) * 1e-6, 'g', 3),
                     QString::number(static_cast<double>(newestUs() - viewEndUs()) * 1e-6, 'f', 1));
    }
    if (!ring_ || ring_->empty()) return text + QStringLiteral(": no samples yet");
    std::size_t i = ring_->size() - 1;
    if (browsing_) {
        // The last tick at or before the view's end.
        const std::size_t after = ring_->lowerBound(viewEndUs() + 1);
        i = after == 0 ? 0 : after - 1;
    }
    const Sample& s = ring_->at(i);
    const auto raw = ring_->rawText(i);
    auto value = [&](Sample::Field f, int32_t v, const QString& rawText, const char* unit) {
        return s.has(f) ? QStringLiteral("%1 %2").arg(v).arg(QLatin1String(unit))
                        : QStringLiteral("\"%1\"").arg(rawText);
    };
    const auto speed = ring_->speedAt(i);
    text += QStringLiteral(": position %1, speed %2, current %3")
                .arg(value(Sample::Position, s.position, raw[0], "steps"),
                     speed ? QStringLiteral("%1 steps/s").arg(std::lround(*speed))
                           : QStringLiteral("unknown"),
                     value(Sample::Current, s.current, raw[1], "mA"));
    if (s.has(Sample::Status)) {
        text += QStringLiteral(", ") +
                QLatin1String(kBandName[static_cast<int>(motionState(s.status))]);
        for (int lane = 0; lane < kLanes; ++lane) {
            if (StatusWord::hasAny(s.status, kLaneBits[lane])) {
                text += QStringLiteral(", ") + QString::fromUtf8(kLaneName[lane]);
            }
        }
    } else {
        text += QStringLiteral(", status \"%1\"").arg(raw[2]);
    }
    return text;
}

QString PlotView::readoutAt(int x) {
    const Layout l = layout();
    if (!ring_ || ring_->empty() || x < l.plot.left() || x > l.plot.right()) return {};
    const int64_t colUs = columnUs();
    // The right edge is the view's end; each column one slice of time to its left.
    const int64_t t = viewEndUs() - static_cast<int64_t>(l.plot.right() - x) * colUs;
    std::size_t i = ring_->lowerBound(t);
    if (i == ring_->size() || (i > 0 && t - ring_->at(i - 1).us < ring_->at(i).us - t)) {
        i = i == 0 ? 0 : i - 1;
    }
    const Sample& s = ring_->at(i);
    const auto raw = ring_->rawText(i);
    auto value = [&](Sample::Field f, int32_t v, const QString& rawText, const char* unit) {
        return s.has(f) ? QStringLiteral("%1 %2").arg(v).arg(QLatin1String(unit))
                        : QStringLiteral("\"%1\"").arg(rawText);
    };
    QString text = QStringLiteral("t %1 s   position %2   speed %3   current %4")
                       .arg(QString::number(static_cast<double>(s.us - newestUs()) * 1e-6, 'f', 3),
                            value(Sample::Position, s.position, raw[0], "steps"),
                            ring_->speedAt(i)
                                ? QStringLiteral("%1 steps/s").arg(std::lround(*ring_->speedAt(i)))
                                : QStringLiteral("\u2013"),
                            value(Sample::Current, s.current, raw[1], "mA"));
    if (s.has(Sample::Status)) {
        text += QStringLiteral("   %1").arg(
            QLatin1String(kBandName[static_cast<int>(motionState(s.status))]));
        for (int lane = 0; lane < kLanes; ++lane) {
            if (StatusWord::hasAny(s.status, kLaneBits[lane])) {
                text += QStringLiteral("   ") + QString::fromUtf8(kLaneName[lane]);
            }
        }
    } else {
        text += QStringLiteral("   status \"%1\"").arg(raw[2]);
    }
    // The command nearest the cursor, within a few pixels of it.
    const int64_t reach = 8 * colUs;
    const auto& commands = ring_->commands();
    const SampleRing::Command* nearest = nullptr;
    for (std::size_t k = ring_->commandAt(t - reach);
         k < commands.size() && commands[k].us <= t + reach; ++k) {
        if (!nearest || std::abs(commands[k].us - t) < std::abs(nearest->us - t))
            nearest = &commands[k];
    }
    if (nearest) {
        text +=
            QStringLiteral("   command \"%1\" at %2 s")
                .arg(nearest->text,
                     QString::number(static_cast<double>(nearest->us - newestUs()) * 1e-6, 'f', 3));
    }
    return text;
}

void PlotView::setBrowsing(bool on) {
    browsing_ = on;
    browseEndUs_ = newestUs();
    browseSpanUs_ = int64_t{windowSeconds_} * 1000000;
    dragX_ = -1;
    unsetCursor();
    invalidate();
    describe();
}

void PlotView::clampView() {
    // Neither past the newest tick nor, while there is more than a view of it, before the oldest.
    const int64_t newest = newestUs();
    const int64_t oldest = ring_ && !ring_->empty() ? ring_->at(0).us : newest;
    const int64_t whole = std::max(kMinSpanUs, newest - oldest);
    browseSpanUs_ = std::clamp(browseSpanUs_, kMinSpanUs, whole);
    // Earliest: the first column holds the oldest tick.
    const int64_t colUs = columnUs(), n = layout().plot.width();
    const int64_t earliest = (floorDiv(oldest, colUs) + n) * colUs - 1;
    browseEndUs_ = std::clamp(browseEndUs_, std::min(newest, earliest), newest);
}

void PlotView::zoomAt(int x, double factor) {
    if (!browsing_ || !(factor > 0)) return;
    const Layout l = layout();
    x = std::clamp(x, l.plot.left(), l.plot.right());
    const int64_t at = viewEndUs() - static_cast<int64_t>(l.plot.right() - x) * columnUs();
    const int64_t span = browseSpanUs_;
    browseSpanUs_ = static_cast<int64_t>(std::llround(static_cast<double>(span) / factor));
    clampView();
    browseEndUs_ = at + static_cast<int64_t>(l.plot.right() - x) * columnUs();
    clampView();
    if (browseSpanUs_ != span) {
        decimator_.reset();
        invalidate();
    }
    describe();
}

void PlotView::panColumns(int64_t columns) {
    if (!browsing_) return;
    browseEndUs_ += columns * columnUs();
    clampView();
    update();
    describe();
}

void PlotView::goToNow() {
    if (!browsing_) return;
    const int64_t span = browseSpanUs_;
    browseEndUs_ = newestUs();
    browseSpanUs_ = int64_t{windowSeconds_} * 1000000;
    clampView();
    if (span != browseSpanUs_) invalidate();
    update();
    describe();
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    if (browsing_ && event->button() == Qt::LeftButton) {
        dragX_ = static_cast<int>(event->position().x());
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (dragX_ >= 0 && event->button() == Qt::LeftButton) {
        dragX_ = -1;
        unsetCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    cursorX_ = static_cast<int>(event->position().x());
    if (dragX_ >= 0) {
        // Dragging moves the recording with the mouse: to the right shows earlier ticks.
        panColumns(dragX_ - cursorX_);
        dragX_ = cursorX_;
    }
    emit readoutChanged(readoutAt(cursorX_));
    update(layout().plot);
}

void PlotView::wheelEvent(QWheelEvent* event) {
    if (!browsing_) {
        QWidget::wheelEvent(event);
        return;
    }
    // A notch (120) shows a fifth less time, around the time under the mouse.
    zoomAt(static_cast<int>(event->position().x()),
           std::pow(1.25, event->angleDelta().y() / 120.0));
    event->accept();
}

void PlotView::keyPressEvent(QKeyEvent* event) {
    if (!browsing_) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Layout l = layout();
    const int around =
        cursorX_ >= l.plot.left() && cursorX_ <= l.plot.right() ? cursorX_ : l.plot.center().x();
    const int64_t step = std::max(1, l.plot.width() / 10);
    switch (event->key()) {
        case Qt::Key_Left:
            panColumns(-step);
            break;
        case Qt::Key_Right:
            panColumns(step);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            zoomAt(around, 1.25);
            break;
        case Qt::Key_Minus:
            zoomAt(around, 1 / 1.25);
            break;
        case Qt::Key_Home:
            goToNow();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void PlotView::leaveEvent(QEvent*) {
    cursorX_ = -1;
    emit readoutChanged(QStringLiteral("Point at the plot to read its values."));
    update(layout().plot);
}

void PlotView::changeEvent(QEvent* event) {
    // A new look: every column and label drawn again in it.
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
            markerLabels_.clear();
            invalidate();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}
