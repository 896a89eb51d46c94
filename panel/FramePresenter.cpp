#include "FramePresenter.h"

#include <QAccessible>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "Indicator.h"
#include "StatusLine.h"

namespace {

// The value given last for `widget`, in place of any it had. False when nothing is held for it
// and it shows that value already: nothing to do at the next frame. (Polling gives a value on
// every tick; a motor at rest changes none.)
template <typename Widget, typename Value>
bool hold(QList<std::pair<QPointer<Widget>, Value>>& pending, Widget* widget, const Value& value,
          const Value& shown) {
    for (auto& [w, v] : pending) {
        if (w == widget) {
            v = value;
            return true;
        }
    }
    if (value == shown) return false;
    pending.append({widget, value});
    return true;
}

void dropAnnouncement(QAccessibleEvent*) {}

// Writes the box and tells assistive technology once what it now shows. The box's own events for
// the write (its caret moving, a text inserted) would be heard as someone editing it.
void write(QLineEdit* box, const QString& text) {
    if (!QAccessible::isActive()) {
        box->setText(text);
        return;
    }
    const QString before = box->text();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(dropAnnouncement);
    box->setText(text);
    QAccessible::installUpdateHandler(previous);
    QAccessibleTextUpdateEvent event(box, 0, before, text);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

FramePresenter::FramePresenter(QWidget* window) : QObject(window), window_(window) {
    nextFrame_.setSingleShot(true);
    nextFrame_.setTimerType(Qt::PreciseTimer);
    connect(&nextFrame_, &QTimer::timeout, this, &FramePresenter::present);
}

std::chrono::nanoseconds FramePresenter::frame() const {
    const QScreen* screen = window_->screen();
    const double hz = screen && screen->refreshRate() >= 1.0 ? screen->refreshRate() : 60.0;
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / hz));
}

void FramePresenter::show(QLineEdit* box, const QString& text) {
    if (hold(texts_, box, text, box->text())) due();
}

void FramePresenter::show(Indicator* lamp, bool lit) {
    if (hold(lamps_, lamp, lit, lamp->lit())) due();
}

void FramePresenter::show(QLabel* line, const QString& text) {
    const auto* status = qobject_cast<StatusLine*>(line);
    if (hold(lines_, line, text, status ? status->whole() : line->text())) due();
}

void FramePresenter::due() {
    if (nextFrame_.isActive()) return;
    // A frame after the last, or at once (with whatever else is given in this pass) when that is
    // past. Rounded up to the timer's millisecond, so frames are never closer than a frame.
    const auto since = std::chrono::nanoseconds(
        sincePresent_.isValid() ? sincePresent_.nsecsElapsed() : frame().count());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(frame() - since);
    nextFrame_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void FramePresenter::present() {
    // Taken out first: a write may lead to a value given for the next frame.
    const auto texts = std::exchange(texts_, {});
    const auto lamps = std::exchange(lamps_, {});
    const auto lines = std::exchange(lines_, {});
    sincePresent_.restart();
    for (const auto& [box, text] : texts) {
        if (box && box->text() != text) write(box, text);
    }
    for (const auto& [lamp, lit] : lamps) {
        if (lamp) lamp->setLit(lit);
    }
    for (const auto& [line, text] : lines) {
        if (!line) continue;
        if (auto* status = qobject_cast<StatusLine*>(line.data())) {
            status->say(text);
        } else if (line->text() != text) {
            line->setText(text);
        }
    }
}
