#include "PaintPacer.h"

#include <QAccessible>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "Indicator.h"

PaintPacer::PaintPacer(QWidget* window) : QObject(window), window_(window) {
    nextFrame_.setSingleShot(true);
    nextFrame_.setTimerType(Qt::PreciseTimer);
    connect(&nextFrame_, &QTimer::timeout, this, &PaintPacer::release);
}

std::chrono::nanoseconds PaintPacer::frame() const {
    const QScreen* screen = window_->screen();
    const double hz = screen && screen->refreshRate() >= 1.0 ? screen->refreshRate() : 60.0;
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / hz));
}

void PaintPacer::setText(QLineEdit* box, const QString& text) {
    if (box->text() != text) change(box, [&] { box->setText(text); });
}

void PaintPacer::setLit(Indicator* lamp, bool lit) {
    if (lamp->lit() != lit) change(lamp, [&] { lamp->setLit(lit); });
}

namespace {

// What assistive technology is told a paced widget shows.
QString announcedValue(const QWidget* widget) {
    if (const auto* box = qobject_cast<const QLineEdit*>(widget)) return box->text();
    if (const auto* lamp = qobject_cast<const Indicator*>(widget))
        return lamp->lit() ? QStringLiteral("1") : QStringLiteral("0");
    return {};
}

void dropAnnouncement(QAccessibleEvent*) {}

}  // namespace

template <typename Write>
void PaintPacer::writeUnannounced(QWidget* widget, Write write) {
    if (!QAccessible::isActive()) {
        write();
        return;
    }
    if (!announced_.contains(widget)) announced_.insert(widget, announcedValue(widget));
    // The widget's own events for this write (text, cursor, state) go nowhere; its paint speaks.
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(dropAnnouncement);
    write();
    QAccessible::installUpdateHandler(previous);
}

void PaintPacer::announce(QWidget* widget) {
    const auto entry = announced_.constFind(widget);
    if (entry == announced_.cend()) return;
    const QString before = *entry;
    announced_.erase(entry);
    const QString now = announcedValue(widget);
    if (now == before || !QAccessible::isActive()) return;
    if (auto* lamp = qobject_cast<Indicator*>(widget)) {
        lamp->announce();
    } else {
        QAccessibleTextUpdateEvent event(widget, 0, before, now);
        QAccessible::updateAccessibility(&event);
    }
}

template <typename Write>
void PaintPacer::change(QWidget* widget, Write write) {
    if (held_.contains(widget) || released_.contains(widget)) {
        writeUnannounced(widget, write);  // shows in the paint already due
        return;
    }
    paintAlone(widget);
    widget->setUpdatesEnabled(false);
    held_.append(widget);
    writeUnannounced(widget, write);
    if (nextFrame_.isActive()) return;
    // A frame after the last release, or at once (with whatever else changes in this pass) when
    // that is past. Rounded up to the timer's millisecond, so releases are never closer than a
    // frame.
    const auto since = std::chrono::nanoseconds(
        sinceRelease_.isValid() ? sinceRelease_.nsecsElapsed() : frame().count());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(frame() - since);
    nextFrame_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void PaintPacer::paintAlone(QWidget* widget) {
    if (backdrops_.contains(widget)) return;
    backdrops_.insert(widget, Backdrop{});
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
        backdrops_.remove(gone);
        announced_.remove(gone);
    });
    widget->installEventFilter(this);
    // Qt takes it at its word: nothing behind it is repainted when it is. (A window has nothing
    // behind it.)
    if (widget->parentWidget()) widget->setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintPacer::paintBackdrop(QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    if (!parent) return;
    Backdrop& behind = backdrops_[widget];
    const qreal scale = widget->devicePixelRatioF();
    const QRect place(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    const bool active = parent->isActiveWindow();
    // Each ancestor's own state: a colour set high up, that an ancestor below overrides, still
    // changes what shows behind the widget.
    QList<Ancestor> ancestors;
    for (QWidget* w = parent; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        ancestors.prepend({w, w->size(), w->palette().cacheKey(), w->isEnabled(),
                           w->autoFillBackground(), w->style()});
    }
    if (behind.picture.isNull() || behind.place != place || behind.scale != scale ||
        behind.active != active || behind.ancestors != ancestors) {
        // Each ancestor alone, from the window down, as the usual painting lays them over one
        // another: what shows around the widget's rounded corners.
        behind.picture = QPixmap(widget->size() * scale);
        behind.picture.setDevicePixelRatio(scale);
        for (const Ancestor& a : std::as_const(ancestors)) {
            QWidget* ancestor = a.widget;
            const QRect there(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
            // The window's background under all; the others draw their own only when they fill
            // it themselves.
            ancestor->render(
                &behind.picture, QPoint(), QRegion(there),
                ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
        behind.place = place;
        behind.scale = scale;
        behind.active = active;
        behind.ancestors = std::move(ancestors);
    }
    QPainter painter(widget);
    painter.drawPixmap(0, 0, behind.picture);
}

void PaintPacer::release() {
    // Enabling updates repaints each widget once, with what it holds by now.
    for (const QPointer<QWidget>& widget : std::as_const(held_)) {
        if (!widget) continue;
        released_.append(widget);
        widget->setUpdatesEnabled(true);
    }
    held_.clear();
    sinceRelease_.restart();
}

// Installed on the widgets the pacer writes to, and only on them.
bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // Made a window, it has nothing behind it and must let its background be painted.
        auto* widget = static_cast<QWidget*>(watched);
        widget->setAttribute(Qt::WA_OpaquePaintEvent, !widget->isWindow());
    }
    if (event->type() == QEvent::Paint) {
        paintBackdrop(static_cast<QWidget*>(watched));
        if (!announced_.isEmpty()) announce(static_cast<QWidget*>(watched));
        // Painted: its next change waits for the next frame again.
        released_.removeIf([watched](const QPointer<QWidget>& w) { return w == watched || !w; });
    }
    return false;  // the widget paints itself over the backdrop
}
