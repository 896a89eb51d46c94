#include "Indicator.h"

#include <QPainter>

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Indicator::setLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
}

void Indicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // As large as fits, centred; the pen's width stays inside the box.
    const int d = std::min(width(), height()) - 1;
    const QRectF circle((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    // One device pixel wide whatever the scale, so the outline stays sharp on a high-DPI screen.
    QPen outline(palette().color(QPalette::WindowText), 1);
    outline.setCosmetic(true);
    p.setPen(outline);
    p.setBrush(lit_ ? QBrush(litColor()) : Qt::NoBrush);
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}
