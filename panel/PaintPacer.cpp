#include "PaintPacer.h"

#include <QEvent>
#include <QLineEdit>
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

template <typename Write>
void PaintPacer::change(QWidget* widget, Write write) {
    if (held_.contains(widget) || released_.contains(widget)) {
        write();  // shows in the paint already due
        return;
    }
    widget->setUpdatesEnabled(false);
    held_.append(widget);
    write();
    if (nextFrame_.isActive()) return;
    // A frame after the last release, or at once (with whatever else changes in this pass) when
    // that is past. Rounded up to the timer's millisecond, so releases are never closer than a
    // frame.
    const auto since = std::chrono::nanoseconds(
        sinceRelease_.isValid() ? sinceRelease_.nsecsElapsed() : frame().count());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(frame() - since);
    nextFrame_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void PaintPacer::release() {
    // Enabling updates repaints each widget once, with what it holds by now.
    for (const QPointer<QWidget>& widget : std::as_const(held_)) {
        if (!widget) continue;
        widget->installEventFilter(this);
        released_.append(widget);
        widget->setUpdatesEnabled(true);
    }
    held_.clear();
    sinceRelease_.restart();
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        // Painted: its next change waits for the next frame again.
        released_.removeIf([watched](const QPointer<QWidget>& w) { return w == watched || !w; });
        watched->removeEventFilter(this);
    }
    return false;
}
