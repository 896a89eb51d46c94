#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "AutoRange.h"
#include "Decimator.h"
#include "PlotColumns.h"
#include "SampleRing.h"

// The plot itself: position, speed and current in three panes over a shared time axis, the
// motion state as bands behind them, the home and limit inputs and limit errors in lanes below,
// and the commands the user sent as marks over them.
//
// A strip chart: the columns are drawn into a picture whose pixel columns are used round and
// round by absolute time, so a frame draws only the columns that are new or changed since the
// last one; on the screen, what was drawn scrolls along with time (QWidget::scroll, which the
// window system does where it can), and a frame paints only the new columns and what does not
// move with them. The time grid moves with the columns, so it is part of them. Everything is
// drawn again only when the picture stops being valid (size, time span, a vertical range, the
// source, the style).
//
// Paused (browsing), the view can be zoomed and panned through the whole ring.
class PlotView : public QWidget {
    Q_OBJECT

  public:
    explicit PlotView(QWidget* parent = nullptr);

    // The samples to draw; the live view ends at the newest one.
    void setSource(const SampleRing* ring);
    void setWindowSeconds(int seconds);
    int windowSeconds() const { return windowSeconds_; }

    // A frame, at most as often as the last frames' cost allows: advance() when it is time.
    bool refresh();
    // What painting the window took, as the window measured it: with what advance() took, the
    // frame's cost on the interface thread, which paces the frames.
    void framePainted(int64_t us);
    // Takes the live view to the newest tick at once: scrolls what the screen shows by the
    // columns it moved on and asks for the columns that are new or changed and for what does not
    // move with them to be painted; true when anything will look different. Between two
    // frames the view stays where it is, so a paint for another reason (the cursor, an expose)
    // shows the same frame as the rest of the screen.
    bool advance();

    // Where the columns are drawn: the panes and lanes without the labels around them.
    QRect plotArea() const { return layout().plot; }
    // One pane of it: position (0), speed (1) or current (2).
    QRect paneArea(int pane) const { return layout().panes[pane]; }

    // A label of a pane's value axis: where it is written, in the margin left of the pane, and
    // what it says. Each is laid within its pane's height, so the labels of two panes that meet
    // never cover each other; in a pane too short for all of its labels, one with no room above
    // the one below it is left out.
    struct AxisLabel {
        QRect rect;
        QString text;
    };
    std::vector<AxisLabel> valueLabels(int pane) const;

    // What the cursor readout says for a point at x in the view (empty outside the plot).
    QString readoutAt(int x);

    // The view as it is now, at its size, for saving as a picture.
    QImage image();

    // The view in words, for assistive technology: the time span, then the newest tick's
    // position, speed, current, motion state and inputs; paused, the span shown and the tick at
    // its end.
    QString summary() const;

    // Browsing: the view stays where the user puts it instead of following the newest tick.
    void setBrowsing(bool on);
    bool browsing() const { return browsing_; }
    // The time shown: from the start of the first column to the end of the last.
    int64_t viewStartUs() const;
    int64_t viewEndUs() const;
    int64_t viewSpanUs() const;
    // The last microsecond the view's last column holds.
    int64_t shownUntilUs() const;
    // Zooms by `factor` (above 1 shows less time) keeping the time under x where it is.
    void zoomAt(int x, double factor);
    // Moves the view by whole columns, later for positive counts.
    void panColumns(int64_t columns);
    // Back to the newest tick at the time window's span.
    void goToNow();
    static constexpr int64_t kMinSpanUs = 10000;

    // What the last frames drew, for the tests and the benchmark: columns of the picture drawn
    // in the last frame, pixels of the plot area painted on the screen in it, frames that drew
    // every column, and frames painted.
    struct DrawCount {
        int columnsLastFrame = 0;
        int64_t pixelsLastFrame = 0;
        int fullRedraws = 0;
        int frames = 0;
    };
    DrawCount drawCount() const { return drawCount_; }
    // Leaves out every word and number, so a picture's pixels do not depend on the fonts there
    // are (the tests compare pictures).
    void setTextDrawn(bool on);

  signals:
    // The readout at the mouse, or a hint when the mouse leaves the plot.
    void readoutChanged(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Sets the accessible description to the summary now.
    void describe();
    // What is drawn over the columns: the commands' lines and labels, which move with the
    // columns, and the pane titles and the cursor, which stay where they are. Two marks that
    // are equal look the same, so after a scroll a mark moved onto an equal one needs no paint.
    struct Mark {
        enum Kind { Line, Label, Title, Cursor } kind;
        QRect rect;
        QString text;          // a label's text; a title's pane as its number
        bool refused = false;  // a command's line or label: the controller refused it
        bool operator==(const Mark&) const = default;
    };
    using Layout = PlotLayout;
    Layout layout() const;
    // The columns' count, the plot's width: what the time arithmetic needs of the layout, without
    // the text's measures the rest of it takes.
    int plotWidth() const;
    int64_t newestUs() const;
    int64_t columnUs() const;
    // Absolute index of the last column shown.
    int64_t lastColumn() const;
    // Columns shown, after kContext more before them for what the first ones join to: a line
    // across columns with no tick, a state carried on.
    const std::vector<Column>& decimate();
    static constexpr int kContext = 8;
    bool advanceAndAsk();
    // The fewest columns that are a whole number of the screen's pixels at its scale.
    int scrollStep() const;
    // Compares the columns with those drawn and notes which the next frame must draw; true when
    // there is any.
    bool prepare();
    void invalidate();
    void clampView();

    // The time grid's step in microseconds: round seconds for the span shown, a line every 70
    // pixels or so. Its lines are at whole steps from the ring's first tick.
    int64_t gridStepUs() const;
    int64_t originUs() const;
    // The labelled ticks of the time axis shown: each grid line's x and its label.
    struct TimeTick {
        int x;
        QString text;
    };
    std::vector<TimeTick> timeTicks(const Layout& l) const;
    const QPixmap& tickLabel(const QString& text);

    // The background with the labels is drawn once per change of what it says.
    void updateLabels(const Layout& l);
    void drawLabels(QPainter& p, const Layout& l);
    std::vector<AxisLabel> valueLabels(const Layout& l, int pane, const QFontMetrics& fm) const;
    void drawLegend(QPainter& p, const Layout& l, int y);
    // Draws the columns prepare() chose into the picture; how many.
    int drawColumns(const Layout& l, const std::vector<Column>& cols);
    // Where on the screen the columns prepare() chose are.
    QRegion chosenColumns(const Layout& l) const;
    // Copies the picture's columns that fall in `r` (within the plot area) to the screen.
    void copyPicture(QPainter& p, const Layout& l, const QRect& r);
    std::vector<Mark> marks(const Layout& l);
    void drawMarks(QPainter& p, const std::vector<Mark>& marks, const QRegion& region);
    void drawTimeLabels(QPainter& p, const Layout& l, const QRegion& region);
    // The cursor's mark, when the mouse is over the plot.
    std::optional<Mark> cursorMark(const Layout& l) const;
    void moveCursor(int x);
    int xOfTime(const Layout& l, int64_t us) const;
    const QPixmap& markerLabel(const QString& text, bool refused);

    const SampleRing* ring_ = nullptr;
    int windowSeconds_ = 10;
    Decimator decimator_;
    AutoRange ranges_[3];
    int cursorX_ = -1;
    bool textDrawn_ = true;

    bool browsing_ = false;
    int64_t liveEndUs_ = 0;    // live: the newest tick at the last frame, where the view ends
    int64_t browseEndUs_ = 0;  // browsing: the time the view ends at
    int64_t browseSpanUs_ = 0;
    int dragX_ = -1;

    // The columns as drawn: pixel column (absolute index mod width) of the picture. A picture
    // of another size than the plot's is drawn again whole: that is how a resize shows.
    QImage picture_;
    std::vector<Column> drawnCols_;
    int64_t drawnFirst_ = 0;  // absolute index of drawnCols_[0]
    AutoRange::Range drawnRanges_[3] = {};
    int64_t drawnOriginUs_ = 0;  // the grid's times count from the ring's first tick
    bool valid_ = false;
    // The marks as the screen shows them, or will once what was asked for is painted.
    std::vector<Mark> shownMarks_;
    std::vector<char> redraw_;  // per column of decimate(): the next frame draws it
    DrawCount drawCount_;
    QElapsedTimer sinceFrame_;
    int64_t frameCostUs_ = 0;    // what a frame took on the interface thread, smoothed
    int64_t advanceCostUs_ = 0;  // what the last advance() took, not yet in it
    int fullRedrawsCosted_ = 0;

    QPixmap labels_;  // the background with every label on it
    // What the labels were drawn for.
    struct LabelsDrawn {
        QSize size;
        bool text;
        AutoRange::Range ranges[3];
        bool operator==(const LabelsDrawn&) const = default;
    };
    std::optional<LabelsDrawn> labelsDrawn_;
    QPixmap titles_[3];
    QElapsedTimer sinceSummary_;  // the accessible description is rewritten at most once a second
    QHash<QString, QPixmap> markerLabels_[2];  // accepted, refused
    QHash<QString, QPixmap> tickLabels_;
};
