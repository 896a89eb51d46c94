#include "CachedPanelStyle.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>
#include <utility>

CachedPanelStyle::CachedPanelStyle(const QStyle& like, Under under)
    : QProxyStyle(like.name()), under_(std::move(under)) {}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const QPixmap* under = element == PE_PanelLineEdit && frame && widget &&
                                   option->rect == widget->rect() && painter->device()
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
        // What the box's painter starts with, which a style may draw with.
        into.setRenderHints(painter->renderHints());
        into.setPen(painter->pen());
        into.setBrush(painter->brush());
        into.setFont(painter->font());
        QStyleOptionFrame at = *frame;
        at.rect.moveTopLeft(QPoint(0, 0));
        QProxyStyle::drawPrimitive(element, &at, &into, widget);
        into.end();
        found = panels_.insert(look, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), *found);
}
