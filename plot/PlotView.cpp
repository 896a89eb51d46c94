#include "PlotView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <tuple>

#include "Bands.h"
#include "PlotColumns.h"
#include "PlotStyle.h"
#include "link/Quote.h"
#include "link/StatusWord.h"

using namespace PlotColumns;
using namespace PlotStyle;

namespace {

constexpr int kLeft = 66;  // room for the value labels
constexpr int kRight = 10;
constexpr int kTop = 4;
constexpr int kBottom = 40;  // time labels and the legend
constexpr int kGap = 6;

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

// The part of a dashed line within `r`, its dashes counted from `top`: a piece painted alone
// lands where the whole line would have it.
void dashes(QPainter& p, const QRect& r, int top, const QColor& colour) {
    const int phase = ((r.top() - top) % kDashPeriod + kDashPeriod) % kDashPeriod;
    for (int y = r.top() - phase; y <= r.bottom(); y += kDashPeriod) {
        const QRect dash = QRect(r.left(), y, r.width(), kDash).intersected(r);
        if (!dash.isEmpty()) p.fillRect(dash, colour);
    }
}

QString number(double v, double step) {
    // As many decimals as the tick step needs, none for whole steps.
    const int decimals =
        step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(v, 'f', decimals);
}

// Whether `region` holds all of `r`: QRegion::contains(QRect) only says that they overlap.
bool covers(const QRegion& region, const QRect& r) {
    return QRegion(r).subtracted(region).isEmpty();
}

// The marks of `a` that `b` has no equal of, each equal of `b` standing for one of `a`, where
// they are. Both sorted first: a burst of commands puts hundreds of marks in a view.
template <typename Mark>
QRegion unmatched(std::vector<Mark> a, std::vector<Mark> b) {
    auto key = [](const Mark& m) {
        return std::make_tuple(m.kind, m.rect.x(), m.rect.y(), m.rect.width(), m.rect.height(),
                               m.refused);
    };
    auto less = [&](const Mark& x, const Mark& y) {
        return key(x) < key(y) || (key(x) == key(y) && x.text < y.text);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    QRegion out;
    auto k = b.begin();
    for (const Mark& m : a) {
        while (k != b.end() && less(*k, m)) ++k;
        if (k != b.end() && *k == m) {
            ++k;
        } else {
            // With a pixel round it: at a scale such as 125 % a mark's edge falls inside a screen
            // pixel it shares with its neighbour.
            out += m.rect.adjusted(-1, -1, 1, 1);
        }
    }
    return out;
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
    // Everything is painted again, so the live view may as well catch up with the newest tick.
    if (!browsing_) liveEndUs_ = newestUs();
    valid_ = false;
    labelsDrawn_.reset();
    update();
}

int PlotView::plotWidth() const { return std::max(1, width() - kLeft - kRight); }

PlotView::Layout PlotView::layout() const {
    Layout l;
    l.plot = QRect(kLeft, kTop, plotWidth(), std::max(1, height() - kTop - kBottom));
    const int lanesHeight = kLanes * kLane;
    const int paneHeight = std::max(10, (l.plot.height() - lanesHeight - 3 * kGap) / 3);
    for (int p = 0; p < 3; ++p) {
        l.panes[p] = QRect(l.plot.left(), l.plot.top() + p * (paneHeight + kGap), l.plot.width(),
                           paneHeight);
    }
    l.lanes = QRect(l.plot.left(), l.panes[2].bottom() + 1 + kGap, l.plot.width(), lanesHeight);
    l.axis = QRect(0, l.lanes.bottom() + 2, width(), QFontMetrics(font()).height());
    return l;
}

int64_t PlotView::newestUs() const { return ring_ && !ring_->empty() ? ring_->newest().us : 0; }

int64_t PlotView::viewSpanUs() const {
    return browsing_ ? browseSpanUs_ : int64_t{windowSeconds_} * 1000000;
}

int64_t PlotView::viewEndUs() const { return browsing_ ? browseEndUs_ : liveEndUs_; }

int64_t PlotView::originUs() const { return ring_ ? ring_->originUs() : 0; }

int64_t PlotView::columnUs() const {
    // Rounded up: the columns together show at least the span asked for.
    const int64_t n = plotWidth();
    return std::max<int64_t>(1, (viewSpanUs() + n - 1) / n);
}

int64_t PlotView::lastColumn() const { return floorDiv(viewEndUs(), columnUs()); }

int64_t PlotView::viewStartUs() const { return (lastColumn() - plotWidth() + 1) * columnUs(); }

int64_t PlotView::shownUntilUs() const { return (lastColumn() + 1) * columnUs() - 1; }

const std::vector<Column>& PlotView::decimate() {
    static const SampleRing none(1);
    return decimator_.columns(ring_ ? *ring_ : none, viewEndUs(), columnUs(),
                              plotWidth() + kContext);
}

bool PlotView::prepare() {
    const Layout l = layout();
    const std::vector<Column>& cols = decimate();
    const int n = l.plot.width();
    // One per pixel column and a few: the bound tells the compiler so, which otherwise warns
    // that the buffers sized from it below might not fit in memory.
    const std::size_t count = std::min<std::size_t>(cols.size(), 1 << 20);
    const int total = static_cast<int>(count);
    // Each pane's range from the extremes shown; a browsed view fits what it shows at once.
    for (int pane = 0; pane < 3; ++pane) {
        double lo = 0, hi = 0;
        bool any = false;
        for (std::size_t j = kContext; j < count; ++j) {
            double a, b;
            if (!extremes(cols[j], pane, a, b)) continue;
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
        if (!(a == b)) valid_ = false;
    }
    if (originUs() != drawnOriginUs_) valid_ = false;  // the grid's lines are elsewhere
    redraw_.assign(count, 0);
    if (!valid_ || picture_.size() != l.plot.size()) {
        std::fill(redraw_.begin() + kContext, redraw_.end(), 1);
        return true;
    }
    // Which columns differ from those drawn at their time (or were never drawn), as running
    // counts to ask any stretch of columns at once.
    const int64_t first = lastColumn() - n - kContext + 1;  // absolute index of cols[0]
    std::vector<int> changed(count + 1, 0);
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
    std::vector<int> next(count);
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
    // Nor sooner than thirty frames' cost: frames hold the interface thread, where polling runs,
    // at most about 3 % of the time, however large the window. A frame's cost is the time that
    // advance() and the window's paint hold that thread, waiting for the window system included:
    // a tick waits through it all the same. The screen scrolls what it shows, so that is the new
    // columns and the hand-over: 0.4 to 0.7 ms at 750 x 480 and 1 to 1.5 ms maximised on a
    // 1920 x 1080 screen, where a tick waiting behind each frame, and behind the whole redraws of
    // a growing range, made polling miss its rate.
    const int64_t sinceUs = sinceFrame_.isValid() ? sinceFrame_.nsecsElapsed() / 1000 : INT64_MAX;
    if (valid_ && sinceUs < std::max(columnUs(), 30 * frameCostUs_)) return false;
    return advance();
}

void PlotView::framePainted(int64_t us) {
    // Smoothed, over frames that draw a few columns: a whole redraw is rare (a new range, size or
    // span) and would hold the next frames back for nothing, and a frame the system preempted
    // counts for no more than 4 ms.
    // A paint with no frame before it (the cursor moved, the readout changed) is no frame.
    if (advanceCostUs_ == 0) return;
    const int64_t cost = std::min<int64_t>(advanceCostUs_ + us, 4000);
    advanceCostUs_ = 0;
    if (drawCount_.fullRedraws != fullRedrawsCosted_) {
        fullRedrawsCosted_ = drawCount_.fullRedraws;
        return;
    }
    frameCostUs_ = (3 * frameCostUs_ + cost) / 4;
}

bool PlotView::advance() {
    // Frames are paced from the last one that moved the view on: a paint for the cursor alone
    // must not hold the next frame back.
    sinceFrame_.start();
    QElapsedTimer took;
    took.start();
    const bool asked = advanceAndAsk();
    advanceCostUs_ += took.nsecsElapsed() / 1000;
    return asked;
}

bool PlotView::advanceAndAsk() {
    const Layout l = layout();
    const int n = l.plot.width();
    const int64_t shownLast = lastColumn();
    if (!browsing_) {
        liveEndUs_ = newestUs();
        // At a scale where a column is not a whole number of the screen's pixels (150 %), the
        // window system can only scroll by a whole number of them, so the view moves on by as
        // many columns as make one and keeps the rest for a later frame.
        const int64_t step = scrollStep();
        const int64_t moved = lastColumn() - shownLast;
        if (step > 1 && valid_ && moved > 0 && moved < n && moved % step != 0)
            liveEndUs_ = (shownLast + moved - moved % step + 1) * columnUs() - 1;
    }
    prepare();
    if (!valid_ || picture_.size() != l.plot.size()) {
        update();
        return true;
    }
    const int64_t moved = lastColumn() - shownLast;
    if (moved < 0 || moved >= n) {
        update();  // nothing on the screen is still to be seen
        return true;
    }
    const auto dx = static_cast<int>(moved);
    // The columns to draw, and the marks that did not move with the columns onto an equal one:
    // where they were, scrolled along, and where they are now.
    QRegion dirty = chosenColumns(l);
    const std::vector<Mark> now = marks(l);
    std::vector<Mark> before = shownMarks_;
    for (Mark& m : before) m.rect.translate(-dx, 0);
    dirty += unmatched(before, now);
    dirty += unmatched(now, before);
    dirty &= l.plot;
    shownMarks_ = now;
    if (dx > 0) {
        // An update() asked for inside a paint waits as a posted event, where the scroll would
        // not move it along with what it is for: it is taken in first.
        QCoreApplication::sendPostedEvents(this, QEvent::UpdateLater);
        scroll(-dx, 0, l.plot);
        dirty += l.axis;  // the time labels moved with their lines
        // The picture moved under a still mouse: the readout follows what is now beneath it.
        if (cursorMark(l)) emit readoutChanged(readoutAt(cursorX_));
    }
    if (!dirty.isEmpty()) update(dirty);
    return dx > 0 || !dirty.isEmpty();
}

int PlotView::scrollStep() const {
    const double ratio = devicePixelRatioF();
    for (int columns = 1; columns <= 8; ++columns) {
        if (std::abs(columns * ratio - std::round(columns * ratio)) < 1e-6) return columns;
    }
    return 1;  // no short step is whole: each frame is painted whole, as the scroll cannot be
}

QRegion PlotView::chosenColumns(const Layout& l) const {
    QRegion out;
    const std::size_t count = redraw_.size();
    for (std::size_t j = kContext; j < count;) {
        if (!redraw_[j]) {
            ++j;
            continue;
        }
        std::size_t end = j;
        while (end < count && redraw_[end]) ++end;
        out += QRect(l.plot.left() + static_cast<int>(j) - kContext, l.plot.top(),
                     static_cast<int>(end - j), l.plot.height());
        j = end;
    }
    return out;
}

int64_t PlotView::gridStepUs() const {
    const int n = plotWidth();
    const double span = static_cast<double>(columnUs()) * n * 1e-6;
    const double step = AutoRange::nice(-span, 0, std::max(2, n / 70)).step;
    return std::max<int64_t>(1, std::llround(step * 1e6));
}

std::vector<PlotView::TimeTick> PlotView::timeTicks(const Layout& l) const {
    // Seconds since the ring's first tick (the CSV's time), at the grid's lines: they move with
    // the columns, as on a chart recorder's paper.
    const int n = l.plot.width();
    const int64_t colUs = columnUs(), stepUs = gridStepUs(), origin = originUs();
    const int64_t first = lastColumn() - n + 1;
    const int64_t endUs = (lastColumn() + 1) * colUs - origin;
    std::vector<TimeTick> ticks;
    for (int64_t line = -floorDiv(-(first * colUs - origin), stepUs) * stepUs; line < endUs;
         line += stepUs) {
        const int64_t k = floorDiv(line + origin, colUs);
        ticks.push_back(
            {l.plot.left() + static_cast<int>(k - first),
             number(static_cast<double>(line) * 1e-6, static_cast<double>(stepUs) * 1e-6)});
    }
    return ticks;
}

const QPixmap& PlotView::tickLabel(const QString& text) {
    // Laid out once per text and copied in: the labels move at every frame.
    const auto found = tickLabels_.constFind(text);
    if (found != tickLabels_.constEnd()) return *found;
    if (tickLabels_.size() > 256) tickLabels_.clear();
    const QFontMetrics fm(font());
    QPixmap label(fm.horizontalAdvance(text) + 2, fm.height());
    label.fill(Qt::transparent);
    QPainter lp(&label);
    lp.setPen(palette().color(QPalette::Text));
    lp.drawText(label.rect(), Qt::AlignCenter, text);
    return *tickLabels_.insert(text, label);
}

void PlotView::drawTimeLabels(QPainter& p, const Layout& l, const QRegion& region) {
    if (!textDrawn_ || !region.intersects(l.axis)) return;
    for (const TimeTick& tick : timeTicks(l)) {
        const QPixmap& label = tickLabel(tick.text);
        const QRect at(tick.x - label.width() / 2, l.axis.top(), label.width(), label.height());
        if (region.intersects(at)) p.drawPixmap(at.topLeft(), label);
    }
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
    // The time labels move with the columns: drawn at each frame, over this.
    drawLegend(p, l, l.axis.bottom() + 2);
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
    LabelsDrawn now{size(), textDrawn_, {}};
    for (int pane = 0; pane < 3; ++pane) now.ranges[pane] = ranges_[pane].current();
    if (labelsDrawn_ && *labelsDrawn_ == now && labels_.size() == size()) return;
    if (labels_.size() != size()) labels_ = QPixmap(size());
    labelsDrawn_ = now;
    QPainter lp(&labels_);
    // Only the margins are ever shown of it: the plot area is the picture's.
    lp.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : QRegion(rect()).subtracted(l.plot))
        fill(lp, r, palette().color(QPalette::Base));
    lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The panes' upright edges, just outside the columns: they do not move with them.
    for (const QRect& r : l.panes) {
        fill(lp, QRect(r.left() - 1, r.top() + 1, 1, r.height() - 2), kGrid);
        fill(lp, QRect(r.right() + 1, r.top() + 1, 1, r.height() - 2), kGrid);
    }
    if (!textDrawn_) return;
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
    const Layout l = layout();
    // A picture drawn afresh (a new size, range, span, source or style) is painted whole, so the
    // live view may as well show the newest tick.
    if ((!valid_ || picture_.size() != l.plot.size()) && !browsing_) liveEndUs_ = newestUs();
    prepare();
    const std::vector<Column>& cols = decimate();
    const int n = l.plot.width();
    bool whole = false;
    if (!valid_ || picture_.size() != l.plot.size()) {
        if (picture_.size() != l.plot.size())
            picture_ = QImage(l.plot.size(), QImage::Format_RGB32);
        for (int pane = 0; pane < 3; ++pane) drawnRanges_[pane] = ranges_[pane].current();
        drawnOriginUs_ = originUs();
        valid_ = true;
        ++drawCount_.fullRedraws;
        whole = true;
    }
    drawCount_.columnsLastFrame = drawColumns(l, cols);
    const QRegion drawn = chosenColumns(l);
    ++drawCount_.frames;
    drawnCols_ = cols;
    drawnFirst_ = lastColumn() - n - kContext + 1;
    updateLabels(l);

    // What this paint drew into the picture but does not reach on the screen is painted next.
    const QRegion region = event->region();
    if (whole && !covers(region, rect())) {
        update();
    } else if (const QRegion owed = drawn.subtracted(region); !owed.isEmpty()) {
        update(owed);
    }

    QPainter p(this);
    // Drawn a pixel beyond what is asked, within it as the painter clips: at a scale such as
    // 125 % the screen's pixel at the edge of the region is shared with the content beside it.
    QRegion reach;
    for (const QRect& r : region) reach += r.adjusted(-1, -1, 1, 1);
    // The margins: value and lane labels, the panes' edges, the legend; then the time labels.
    for (const QRect& r : reach.intersected(rect()).subtracted(l.plot)) {
        for (int y = r.top(); y <= r.bottom(); y += kStrip) {
            const QRect strip(r.left(), y, r.width(), std::min(kStrip, r.bottom() - y + 1));
            p.drawPixmap(strip, labels_, strip);
        }
    }
    drawTimeLabels(p, l, reach);
    const QRegion inPlot = region.intersected(l.plot);
    for (const QRect& r : reach.intersected(l.plot)) copyPicture(p, l, r);
    const std::vector<Mark> now = marks(l);
    drawMarks(p, now, reach.intersected(l.plot));
    if (!covers(inPlot, l.plot) && now != shownMarks_) {
        // A command recorded since the last frame, drawn here only in part: the marks that
        // changed are painted whole next, so no piece of one is left behind.
        const QRegion changed =
            (unmatched(shownMarks_, now) + unmatched(now, shownMarks_)).intersected(l.plot);
        if (!changed.isEmpty()) update(changed);
    }
    shownMarks_ = now;
    drawCount_.pixelsLastFrame = 0;
    for (const QRect& r : inPlot) drawCount_.pixelsLastFrame += int64_t{r.width()} * r.height();
}

void PlotView::copyPicture(QPainter& p, const Layout& l, const QRect& r) {
    // The picture's columns are used round and round: a stretch of the screen is one or two
    // stretches of it.
    const int n = l.plot.width();
    const int64_t firstShown = lastColumn() - n + 1;
    for (int x = r.left(); x <= r.right();) {
        const auto at = static_cast<int>(((firstShown + (x - l.plot.left())) % n + n) % n);
        const int w = std::min(r.right() - x + 1, n - at);
        for (int y = r.top(); y <= r.bottom(); y += kStrip) {
            p.drawImage(QPoint(x, y), picture_,
                        QRect(at, y - l.plot.top(), w, std::min(kStrip, r.bottom() - y + 1)));
        }
        x += w;
    }
}

QImage PlotView::image() {
    // Painting the picture for the file draws the columns that changed since the last frame into
    // the picture, not onto the screen: the screen is painted again.
    const QImage shot = grab().toImage();
    update();
    return shot;
}

int PlotView::drawColumns(const Layout& l, const std::vector<Column>& cols) {
    AutoRange::Range ranges[3];
    for (int pane = 0; pane < 3; ++pane) ranges[pane] = ranges_[pane].current();
    const PlotColumns::Scene scene{
        l, ranges, palette().color(QPalette::Base).rgb(), {columnUs(), gridStepUs(), originUs()}};
    return PlotColumns::write(picture_, scene, cols, redraw_, kContext,
                              lastColumn() - l.plot.width() - kContext + 1);
}

int PlotView::xOfTime(const Layout& l, int64_t us) const {
    const int n = l.plot.width();
    return l.plot.left() + static_cast<int>(floorDiv(us, columnUs()) - (lastColumn() - n + 1));
}

const QPixmap& PlotView::markerLabel(const QString& text, bool refused) {
    // A label is laid out once per text: a demo cycle sends the same few again and again.
    QHash<QString, QPixmap>& labels = markerLabels_[refused ? 1 : 0];
    const auto found = labels.constFind(text);
    if (found != labels.constEnd()) return *found;
    if (labels.size() > 256) labels.clear();
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics fm(small);
    const QString shown = fm.elidedText(text, Qt::ElideRight, 160);
    QPixmap label(fm.horizontalAdvance(shown) + 6, fm.height());
    label.fill(QColor(255, 255, 255, 210));
    QPainter lp(&label);
    lp.setFont(small);
    lp.setPen(refused ? kRefusedMarker : kMarker);
    lp.drawText(label.rect(), Qt::AlignCenter, shown);
    return *labels.insert(text, label);
}

std::vector<PlotView::Mark> PlotView::marks(const Layout& l) {
    std::vector<Mark> out;
    const int top = l.plot.top(), height = l.lanes.bottom() - l.plot.top() + 1;
    if (ring_) {
        // A thin line where each command went out, its text at the top of the position pane;
        // labels that would overlap step down a row.
        const auto& commands = ring_->commands();
        const int64_t start = viewStartUs(), end = (lastColumn() + 1) * columnUs();
        // As many rows as the position pane holds below its title, up to six: a motion button
        // sends its speeds and its move at once.
        std::array<int, 6> rowEnd;
        rowEnd.fill(INT_MIN);
        const int rowHeight = QFontMetrics(font()).height();
        const int rows = std::clamp(l.panes[0].height() / std::max(rowHeight, 1) - 1, 1, 6);
        for (std::size_t i = ring_->commandAt(start); i < commands.size() && commands[i].us < end;
             ++i) {
            const int x = xOfTime(l, commands[i].us);
            const bool refused = commands[i].refused;
            out.push_back({Mark::Line, QRect(x, top, 1, height), {}, refused});
            if (!textDrawn_) continue;
            const QPixmap& label = markerLabel(commands[i].text, refused);
            const int lx = std::min(x + 2, l.plot.right() - label.width());
            int r = 0;
            while (r < rows - 1 && rowEnd[static_cast<std::size_t>(r)] >= lx) ++r;
            rowEnd[static_cast<std::size_t>(r)] = lx + label.width();
            out.push_back(
                {Mark::Label,
                 QRect(QPoint(lx, l.panes[0].top() + 2 + (r + 1) * label.height()), label.size()),
                 commands[i].text, refused});
        }
    }
    if (textDrawn_) {
        const QFontMetrics fm(font());
        for (int pane = 0; pane < 3; ++pane) {
            const QSize size(fm.horizontalAdvance(QString::fromUtf8(kPaneTitle[pane])) + 6,
                             fm.height());
            out.push_back({Mark::Title,
                           QRect(QPoint(l.panes[pane].left() + 4, l.panes[pane].top() + 2), size),
                           QString::number(pane)});
        }
    }
    if (const auto cursor = cursorMark(l)) out.push_back(*cursor);
    return out;
}

void PlotView::drawMarks(QPainter& p, const std::vector<Mark>& marks, const QRegion& region) {
    QColor line = kMarker, refusedLine = kRefusedMarker;
    line.setAlpha(170);
    refusedLine.setAlpha(200);
    for (const Mark& m : marks) {
        if (!region.intersects(m.rect)) continue;
        switch (m.kind) {
            case Mark::Line:
            case Mark::Cursor:
                // Only where this paint reaches: a line is the whole height of the plot.
                for (const QRect& r : region.intersected(m.rect)) {
                    if (m.refused) {
                        dashes(p, r, m.rect.top(), refusedLine);
                    } else {
                        fill(p, r, m.kind == Mark::Line ? line : QColor(0, 0, 0, 130));
                    }
                }
                break;
            case Mark::Label:
                p.drawPixmap(m.rect.topLeft(), markerLabel(m.text, m.refused));
                break;
            case Mark::Title:
                p.drawPixmap(m.rect.topLeft(), titles_[m.text.toInt()]);
                break;
        }
    }
}

std::optional<PlotView::Mark> PlotView::cursorMark(const Layout& l) const {
    if (cursorX_ < l.plot.left() || cursorX_ > l.plot.right()) return std::nullopt;
    return Mark{
        Mark::Cursor, QRect(cursorX_, l.plot.top(), 1, l.lanes.bottom() - l.plot.top() + 1), {}};
}

void PlotView::moveCursor(int x) {
    // Only the cursor's old and new lines are painted; the rest of the screen stays as it is.
    const Layout l = layout();
    if (const auto old = cursorMark(l)) update(old->rect);
    std::erase_if(shownMarks_, [](const Mark& m) { return m.kind == Mark::Cursor; });
    cursorX_ = x;
    if (const auto now = cursorMark(l)) {
        update(now->rect);
        shownMarks_.push_back(*now);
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
    // The tick's time as the axis reads it: seconds since the first tick, as in the CSV.
    QString text = QStringLiteral("t %1 s   position %2   speed %3   current %4")
                       .arg(QString::number(static_cast<double>(s.us - originUs()) * 1e-6, 'f', 3),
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
                .arg(printable(nearest->text),
                     QString::number(static_cast<double>(nearest->us - originUs()) * 1e-6, 'f', 3));
        // The controller's own words, control characters escaped.
        if (nearest->refused) text += QStringLiteral(", refused: ") + printable(nearest->reply);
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
    const int64_t colUs = columnUs(), n = plotWidth();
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
    const int x = static_cast<int>(event->position().x());
    if (dragX_ >= 0) {
        // Dragging moves the recording with the mouse: to the right shows earlier ticks.
        panColumns(dragX_ - x);
        dragX_ = x;
    }
    moveCursor(x);
    emit readoutChanged(readoutAt(cursorX_));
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
    moveCursor(-1);
    emit readoutChanged(QStringLiteral("Point at the plot to read its values."));
}

void PlotView::changeEvent(QEvent* event) {
    // A new look: every column and label drawn again in it.
    switch (event->type()) {
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
            for (auto& labels : markerLabels_) labels.clear();
            tickLabels_.clear();
            invalidate();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}
