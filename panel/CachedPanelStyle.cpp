#include "CachedPanelStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <cmath>
#include <utility>

std::unique_ptr<CachedPanelStyle> CachedPanelStyle::like(const QStyle& like, Under under) {
    // Only a style known to draw the panel with the painter alone, the same into a picture as
    // onto the window. One that draws through the platform's theme engine need not: the Windows
    // one drew a box with its own base colour differently into a picture.
    if (like.name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return nullptr;
    QStyle* base = QStyleFactory::create(QStringLiteral("fusion"));
    if (!base) return nullptr;
    return std::unique_ptr<CachedPanelStyle>(new CachedPanelStyle(base, std::move(under)));
}

CachedPanelStyle::CachedPanelStyle(QStyle* base, Under under)
    : QProxyStyle(base), under_(std::move(under)) {}

namespace {
// Whether the painter draws at whole device pixels without scaling: then a copy lands on the
// same pixels as the drawing would.
bool drawsUnscaled(const QPainter& painter) {
    const QTransform& t = painter.worldTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) &&
           t.dy() == std::round(t.dy());
}
}  // namespace

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const QPixmap* under = element == PE_PanelLineEdit && frame && widget &&
                                   option->rect == widget->rect() && painter->device() &&
                                   drawsUnscaled(*painter)
                               ? under_(widget)
                               : nullptr;
    const qreal scale = under ? painter->device()->devicePixelRatio() : 1;
    if (!under || under->size() != option->rect.size() * scale) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const Look look{.under = under->cacheKey(),
                    .size = option->rect.size(),
                    .state = static_cast<int>(option->state),
                    .direction = option->direction,
                    .palette = option->palette.cacheKey(),
                    .colourGroup = option->palette.currentColorGroup(),
                    .hints = static_cast<int>(painter->renderHints()),
                    .scale = scale,
                    .lineWidth = frame->lineWidth,
                    .midLineWidth = frame->midLineWidth,
                    .features = static_cast<int>(frame->features),
                    .shape = frame->frameShape};
    auto found = panels_.constFind(look);
    if (found == panels_.constEnd()) {
        if (panels_.size() >= kMostLooks) panels_.clear();
        QPixmap panel = under->copy();
        panel.setDevicePixelRatio(scale);
        QPainter into(&panel);
        into.setRenderHints(painter->renderHints());
        QStyleOptionFrame at = *frame;
        at.rect.moveTopLeft(QPoint(0, 0));
        // Without its style object an animating style draws the state itself rather than the
        // present step of a transition, which would stay in the copy.
        at.styleObject = nullptr;
        QProxyStyle::drawPrimitive(element, &at, &into, widget);
        into.end();
        found = panels_.insert(look, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), *found);
}
