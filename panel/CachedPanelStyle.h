#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>
#include <functional>
#include <memory>

// A style that draws the panel of a text box (its base and frame) once for each look and then
// copies it. The status boxes repaint at every frame of the screen while the motor moves, and the
// usual styles draw that panel with anti-aliased rounded outlines, which cost several times what
// the box's text does.
//
// It does so only for a box whose background it is told (`Under`): the panel is drawn the usual
// way over a copy of that picture, so its anti-aliased edges blend with the same pixels as they
// would on the screen and the copy is exact. Any other box, a box painted through a scaled or
// rotated painter (printing, say), and everything else is drawn as usual.
//
// A look is the picture under the box, the panel's size, the box's state (enabled, focused,
// hovered, active window, ...), palette and colour group, layout direction and frame, the
// painter's render hints and the device's scale: what a style draws the panel from. A style that
// animates the frame between states is asked for the end of the animation, which is what the
// state shows.
class CachedPanelStyle : public QProxyStyle {
  public:
    // What lies behind a widget, as a picture of its size; null when not known.
    using Under = std::function<const QPixmap*(const QWidget*)>;

    // A style that draws as a new style of the same kind as `like`, or null when `like` is not
    // one whose panel is known to draw the same into a picture as onto the window (Fusion, the
    // one Qt draws by itself everywhere): then the boxes draw as usual. (The boxes it is set on
    // keep it when the application's style changes.)
    static std::unique_ptr<CachedPanelStyle> like(const QStyle& like, Under under);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

  private:
    CachedPanelStyle(QStyle* base, Under under);

    struct Look {
        qint64 under = 0;
        QSize size;
        int state = 0;
        int direction = 0;
        qint64 palette = 0;
        int colourGroup = 0;
        int hints = 0;
        qreal scale = 1;
        int lineWidth = 0;
        int midLineWidth = 0;
        int features = 0;
        int shape = 0;
        bool operator==(const Look&) const = default;
        friend size_t qHash(const Look& look, size_t seed = 0) {
            return qHashMulti(seed, look.under, look.size.width(), look.size.height(), look.state,
                              look.direction, look.palette, look.colourGroup, look.hints,
                              look.scale, look.lineWidth, look.midLineWidth, look.features,
                              look.shape);
        }
    };

    // A few looks per box; the bound keeps looks that no box shows any more from piling up.
    static constexpr int kMostLooks = 32;

    Under under_;
    mutable QHash<Look, QPixmap> panels_;
};
