#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class Indicator;
class QLineEdit;
class QString;
class QWidget;

// Widgets that are rewritten far more often than a screen can show (the polled status) hold
// their new value at once, so whoever reads them sees it exact, but reach the screen at most
// once per frame of the screen the window is on, and never later than one frame after a change.
//
// A changed widget has its updates disabled until the next frame is due; then they are enabled
// again, which repaints it once with whatever it holds by then. Until that paint has happened,
// further changes only join it. Writing the value a widget already holds does nothing at all.
class PaintPacer : public QObject {
    Q_OBJECT

  public:
    // `window` is the window whose screen sets the pace.
    explicit PaintPacer(QWidget* window);

    void setText(QLineEdit* box, const QString& text);
    void setLit(Indicator* lamp, bool lit);

    // One frame of the window's screen (60 Hz when the screen does not say).
    std::chrono::nanoseconds frame() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Writes through `write`; the widget's repaint waits for the next frame.
    template <typename Write>
    void change(QWidget* widget, Write write);
    void release();

    QWidget* window_;
    QElapsedTimer sinceRelease_;
    QTimer nextFrame_;
    QList<QPointer<QWidget>> held_;      // changed, repaint disabled until the frame
    QList<QPointer<QWidget>> released_;  // repaint requested, not painted yet
};
