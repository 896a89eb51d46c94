#include "PlotView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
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

// The row of value v in a pane showing `range`.
double yOf(const QRect& r, const AutoRange::Range& range, double v) {
    return r.bottom() - (v - range.lo) / (range.hi - range.lo) * (r.height() - 1);
}

}  // namespace

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 240);
}

void PlotView::setSource(const SampleRing* ring) {
    ring_ = ring;
    decimator_.reset();
    update();
}

void PlotView::setWindowSeconds(int seconds) {
    windowSeconds_ = std::clamp(seconds, 1, 60);
    decimator_.reset();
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

int64_t PlotView::endUs() const { return ring_ && !ring_->empty() ? ring_->newest().us : 0; }

int64_t PlotView::columnUs(int columns) const {
    return std::max<int64_t>(1, int64_t{windowSeconds_} * 1000000 / std::max(columns, 1));
}

const std::vector<Column>& PlotView::decimate(const Layout& l) {
    static const SampleRing none(1);
    const int columns = l.plot.width();
    return decimator_.columns(ring_ ? *ring_ : none, endUs(), columnUs(columns), columns);
}

void PlotView::prepare() {
    const Layout l = layout();
    const std::vector<Column>& cols = decimate(l);
    // Each pane's range from the extremes shown.
    for (int pane = 0; pane < 3; ++pane) {
        double lo = 0, hi = 0;
        bool any = false;
        for (const Column& c : cols) {
            double a, b;
            if (!extremes(c, pane, a, b)) continue;
            lo = any ? std::min(lo, a) : a;
            hi = any ? std::max(hi, b) : b;
            any = true;
        }
        if (any) ranges_[pane].update(lo, hi, endUs());
    }
    // What the picture would show, pixel for pixel: the rows each trace reaches in each
    // column, the state and the inputs. Equal to the last drawn, the frame would change nothing.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](int64_t v) {
        h ^= static_cast<uint64_t>(v);
        h *= 1099511628211ull;
    };
    for (int pane = 0; pane < 3; ++pane) {
        const AutoRange::Range r = ranges_[pane].current();
        mix(std::llround(r.lo));
        mix(std::llround(r.hi * 1000));
        const double scale = (l.panes[pane].height() - 1) / (r.hi - r.lo);
        for (const Column& c : cols) {
            double a, b;
            if (!extremes(c, pane, a, b)) {
                mix(c.count > 0 ? -1 : -2);
                continue;
            }
            mix(std::lround((a - r.lo) * scale));
            mix(std::lround((b - r.lo) * scale));
        }
    }
    for (const Column& c : cols)
        mix(c.count > 0 ? (c.hasStatus ? c.statusAny & StatusWord::kKnownBits : 256) : 512);
    mix(cursorX_);
    mix(width());
    mix(height());
    signature_ = h;
}

bool PlotView::refresh() {
    // A screen reader reads the summary when asked; once a second is as fresh as speech can use.
    if (!sinceSummary_.isValid() || sinceSummary_.elapsed() >= 1000) {
        sinceSummary_.start();
        setAccessibleDescription(summary());
    }
    // A frame sooner than a column's time could only redraw the newest column's growth within
    // its pixel: at 60 s a column is about 80 ms, so drawing at the screen's rate there would
    // cost five times the frames for nothing to see, and each frame holds polling up.
    const int64_t sinceUs = sinceFrame_.isValid() ? sinceFrame_.nsecsElapsed() / 1000 : INT64_MAX;
    if (sinceUs < columnUs(layout().plot.width())) return false;
    prepare();
    if (signature_ == drawnSignature_) return false;
    update();
    return true;
}

std::vector<PlotView::TimeTick> PlotView::timeTicks(const Layout& l) const {
    // Seconds before the newest tick, on round steps for the width shown.
    const int n = l.plot.width();
    const double span = static_cast<double>(columnUs(n)) * n * 1e-6;
    const double step = AutoRange::nice(-span, 0, std::max(2, n / 70)).step;
    std::vector<TimeTick> ticks;
    for (double t = 0; t >= -span - 1e-9; t -= step) {
        ticks.push_back({l.plot.right() - static_cast<int>(std::lround(-t / span * n)), t, step});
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
        const QRect r = l.panes[pane];
        const AutoRange::Range range = ranges_[pane].current();
        for (double v = range.lo; v <= range.hi + range.step / 2; v += range.step) {
            const int y =
                r.bottom() - static_cast<int>(std::lround((v - range.lo) / (range.hi - range.lo) *
                                                          (r.height() - 1)));
            const QString label = number(std::abs(v) < range.step / 2 ? 0 : v, range.step);
            p.drawText(QRect(0, y - fm.height() / 2, kLeft - 4, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, label);
        }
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
    QString key = QStringLiteral("%1x%2 %3").arg(width()).arg(height()).arg(windowSeconds_);
    for (const AutoRange& r : ranges_) {
        key += QStringLiteral(" %1 %2 %3")
                   .arg(r.current().lo)
                   .arg(r.current().hi)
                   .arg(r.current().step);
    }
    if (key == labelsKey_ && labels_.size() == size()) return;
    labels_ = QPixmap(size());
    labels_.fill(palette().color(QPalette::Base));
    QPainter lp(&labels_);
    drawLabels(lp, l);
    labelsKey_ = key;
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

void PlotView::paintEvent(QPaintEvent*) {
    prepare();
    drawnSignature_ = signature_;
    sinceFrame_.start();
    const Layout l = layout();
    const std::vector<Column>& cols = decimate(l);
    updateLabels(l);

    QPainter p(this);
    for (int y = 0; y < height(); y += kStrip) {
        const QRect strip(0, y, width(), std::min(kStrip, height() - y));
        p.drawPixmap(strip, labels_, strip);
    }
    drawBands(p, l, cols);
    for (int pane = 0; pane < 3; ++pane) {
        drawPaneGrid(p, l.panes[pane], ranges_[pane].current());
        drawTrace(p, l, pane, cols);
        p.drawPixmap(l.panes[pane].left() + 4, l.panes[pane].top() + 2, titles_[pane]);
    }
    drawLanes(p, l, cols);
    drawTimeGrid(p, l);
    drawCursor(p, l);
}

void PlotView::drawBands(QPainter& p, const Layout& l, const std::vector<Column>& cols) {
    // Behind the traces, over the three panes.
    const int bandTop = l.panes[0].top();
    const int bandHeight = l.panes[2].bottom() - bandTop + 1;
    for (const Band& b : bands(cols)) {
        if (b.state == MotionState::Idle) continue;
        fill(p, QRect(l.plot.left() + b.first, bandTop, b.last - b.first + 1, bandHeight),
             kBandColour[static_cast<int>(b.state)]);
    }
}

void PlotView::drawPaneGrid(QPainter& p, const QRect& r, const AutoRange::Range& range) {
    // Outline: four thin fills, the upright ones in strips like every tall shape here.
    fill(p, QRect(r.left(), r.top(), r.width(), 1), kGrid);
    fill(p, QRect(r.left(), r.bottom(), r.width(), 1), kGrid);
    fill(p, QRect(r.left(), r.top() + 1, 1, r.height() - 2), kGrid);
    fill(p, QRect(r.right(), r.top() + 1, 1, r.height() - 2), kGrid);
    p.setPen(kGrid);
    for (double v = range.lo; v <= range.hi + range.step / 2; v += range.step) {
        const int y = static_cast<int>(std::lround(yOf(r, range, v)));
        p.drawLine(r.left(), y, r.right(), y);
    }
}

void PlotView::drawTrace(QPainter& p, const Layout& l, int pane, const std::vector<Column>& cols) {
    // Two points per column, lowest and highest, ordered to join the previous column smoothly;
    // a column with ticks but no value breaks the line, an empty one does not.
    const QRect r = l.panes[pane];
    const AutoRange::Range range = ranges_[pane].current();
    p.setPen(QPen(kTraceColour[pane], 0));  // cosmetic: the fast one-pixel line
    QPolygonF line;
    double previous = 0;
    auto flush = [&] {
        if (line.size() == 1) line << line.front() + QPointF(0.5, 0);
        if (!line.isEmpty()) p.drawPolyline(line);
        line.clear();
    };
    const int n = static_cast<int>(cols.size());
    for (int i = 0; i < n; ++i) {
        const Column& c = cols[static_cast<std::size_t>(i)];
        double a, b;
        if (!extremes(c, pane, a, b)) {
            if (c.count > 0) flush();
            continue;
        }
        const double x = l.plot.left() + i + 0.5;
        const bool down = !line.isEmpty() && previous > (a + b) / 2;
        line << QPointF(x, yOf(r, range, down ? b : a));
        if (b != a) line << QPointF(x, yOf(r, range, down ? a : b));
        previous = down ? a : b;
    }
    flush();
}

void PlotView::drawLanes(QPainter& p, const Layout& l, const std::vector<Column>& cols) {
    // Inputs and limit errors: a lane each, filled where the bit was seen.
    const int n = static_cast<int>(cols.size());
    for (int lane = 0; lane < kLanes; ++lane) {
        const QRect r(l.lanes.left(), l.lanes.top() + lane * kLane, l.lanes.width(), kLane - 2);
        p.fillRect(r, QColor(0, 0, 0, 14));
        auto on = [&](const Column& c) {
            return c.hasStatus && StatusWord::hasAny(c.statusAny, kLaneBits[lane]);
        };
        for (int i = 0; i < n;) {
            if (!on(cols[static_cast<std::size_t>(i)])) {
                ++i;
                continue;
            }
            // The run goes on over columns with no tick in them.
            int j = i;
            while (j + 1 < n) {
                const Column& d = cols[static_cast<std::size_t>(j + 1)];
                if (d.count > 0 && !on(d)) break;
                ++j;
            }
            p.fillRect(QRect(r.left() + i, r.top(), j - i + 1, r.height()), kLaneColour[lane]);
            i = j + 1;
        }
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
    QString text = QStringLiteral("Last %1 s").arg(windowSeconds_);
    if (!ring_ || ring_->empty()) return text + QStringLiteral(": no samples yet");
    const std::size_t i = ring_->size() - 1;
    const Sample& s = ring_->newest();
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
    const int n = l.plot.width();
    const int64_t colUs = columnUs(n);
    // The right edge is the newest tick; each column one slice of time to its left.
    const int64_t t = endUs() - static_cast<int64_t>(l.plot.right() - x) * colUs;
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
                       .arg(QString::number(static_cast<double>(s.us - endUs()) * 1e-6, 'f', 3),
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
    return text;
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    cursorX_ = static_cast<int>(event->position().x());
    emit readoutChanged(readoutAt(cursorX_));
    update();
}

void PlotView::leaveEvent(QEvent*) {
    cursorX_ = -1;
    emit readoutChanged(QStringLiteral("Point at the plot to read its values."));
    update();
}

void PlotView::resizeEvent(QResizeEvent*) { decimator_.reset(); }
