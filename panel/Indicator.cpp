#include "Indicator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

class AccessibleIndicator : public QAccessibleWidget {
  public:
    explicit AccessibleIndicator(Indicator* lamp)
        : QAccessibleWidget(lamp, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.readOnly = true;  // the input sets it, the user cannot
        s.checked = static_cast<const Indicator*>(widget())->lit();
        return s;
    }
};

QAccessibleInterface* accessibleIndicator(const QString& className, QObject* object) {
    if (className == QLatin1String("Indicator") && object && object->isWidgetType())
        return new AccessibleIndicator(static_cast<Indicator*>(object));
    return nullptr;
}

}  // namespace

Indicator::Indicator(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleIndicator), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void Indicator::setLit(bool lit) {
    if (lit == lit_) return;
    lit_ = lit;
    update();
    announce();
}

void Indicator::announce() {
    // Nothing to build or send while no assistive technology listens.
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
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
