#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <chrono>

class Indicator;
class QLineEdit;
class QStyle;
class QString;
class QWidget;

// Widgets that are rewritten far more often than a screen can show (the polled status) hold
// their new value at once, so whoever reads them sees it exact, but reach the screen at most
// once per frame of the screen the window is on, and never later than one frame after a change.
//
// A changed widget has its updates disabled until the next frame is due; then they are enabled
// again, which repaints it once with whatever it holds by then. Until that paint has happened,
// further changes only join it. Writing the value a widget already holds does nothing at all.
//
// A widget the pacer writes to is repainted without what lies behind it: the pacer paints a
// picture of what its ancestors show there under it, and the widget paints itself over that. The
// picture is taken again only when the widget's place, the screen's scale or the colours around
// it change. Otherwise each frame would repaint the frame around the widget too, whose style looks
// up the pixmap it draws from at every paint and costs more than the widget itself. (A sibling
// lying under the widget would not be in the picture; none does on the panel.)
//
// Assistive technology hears a change at the same pace: while one listens, what a widget would
// announce as it is written is held back, and the paint that shows the change announces it once
// (nothing when the value came back to what was last announced). While none listens, nothing is
// held or sent.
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
    void paintAlone(QWidget* widget);
    void paintBackdrop(QWidget* widget);
    template <typename Write>
    void writeUnannounced(QWidget* widget, Write write);
    void announce(QWidget* widget);

    // One ancestor of a widget as it paints the part behind the widget.
    struct Ancestor {
        QWidget* widget = nullptr;
        QSize size;
        qint64 palette = 0;
        bool enabled = true;
        bool fills = false;  // its own background
        const QStyle* style = nullptr;
        bool operator==(const Ancestor&) const = default;
    };
    // What lies behind a widget, and for which place in its window, scale, window state and
    // ancestors it was taken: a change to any of them takes it again.
    struct Backdrop {
        QPixmap picture;
        QRect place;
        qreal scale = 0;
        bool active = true;
        QList<Ancestor> ancestors;  // from the window down to the parent
    };

    QWidget* window_;
    QElapsedTimer sinceRelease_;
    QTimer nextFrame_;
    QList<QPointer<QWidget>> held_;      // changed, repaint disabled until the frame
    QList<QPointer<QWidget>> released_;  // repaint requested, not painted yet
    // Of every widget written to, until it is destroyed.
    QHash<const QObject*, Backdrop> backdrops_;
    // Of every widget changed since its last paint while assistive technology listens: the value
    // it was last announced with.
    QHash<const QObject*, QString> announced_;
};
