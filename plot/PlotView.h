#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "AutoRange.h"
#include "Decimator.h"
#include "SampleRing.h"

// The plot itself: position, speed and current in three panes over a shared time axis, the
// motion state as bands behind them, the home and limit inputs and limit errors in lanes below.
// It draws only when asked (the window asks at most at the screen's refresh rate), from one
// pixel column per time slice, so its cost follows its width, not the time span shown.
class PlotView : public QWidget {
    Q_OBJECT

  public:
    explicit PlotView(QWidget* parent = nullptr);

    // The samples to draw; the view ends at the newest one.
    void setSource(const SampleRing* ring);
    void setWindowSeconds(int seconds);
    int windowSeconds() const { return windowSeconds_; }

    // Brings the picture up to date with the ring and asks for a frame only when it would look
    // different from the last one drawn; true when it asked.
    bool refresh();

    // What the cursor readout says for a point at x in the view (empty outside the plot).
    QString readoutAt(int x);

    // The view in words, for assistive technology: the time span, then the newest tick's
    // position, speed, current, motion state and inputs.
    QString summary() const;

  signals:
    // The readout at the mouse, or a hint when the mouse leaves the plot.
    void readoutChanged(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Layout {
        QRect plot;      // all panes and lanes: the columns' extent
        QRect panes[3];  // position, speed, current
        QRect lanes;     // home, -limit, +limit, limit error
    };
    Layout layout() const;
    int64_t endUs() const;
    int64_t columnUs(int columns) const;
    const std::vector<Column>& decimate(const Layout& l);
    void prepare();

    // A labelled tick of the time axis: its column's x, its time before the newest tick, and the
    // step between ticks (for the label's decimals).
    struct TimeTick {
        int x;
        double t, step;
    };
    std::vector<TimeTick> timeTicks(const Layout& l) const;

    // The background with the labels is drawn once per change of what it says; the rest each frame.
    void updateLabels(const Layout& l);
    void drawLabels(QPainter& p, const Layout& l);
    void drawLegend(QPainter& p, const Layout& l, int y);
    static void drawBands(QPainter& p, const Layout& l, const std::vector<Column>& cols);
    static void drawPaneGrid(QPainter& p, const QRect& r, const AutoRange::Range& range);
    void drawTrace(QPainter& p, const Layout& l, int pane, const std::vector<Column>& cols);
    void drawLanes(QPainter& p, const Layout& l, const std::vector<Column>& cols);
    void drawTimeGrid(QPainter& p, const Layout& l);
    void drawCursor(QPainter& p, const Layout& l);

    const SampleRing* ring_ = nullptr;
    int windowSeconds_ = 10;
    Decimator decimator_;
    AutoRange ranges_[3];
    int cursorX_ = -1;
    QPixmap labels_;  // the background with every label on it
    QString labelsKey_;
    QPixmap titles_[3];
    QElapsedTimer sinceFrame_;
    QElapsedTimer sinceSummary_;  // the accessible description is rewritten at most once a second
    uint64_t signature_ = 0;
    uint64_t drawnSignature_ = 1;
};
