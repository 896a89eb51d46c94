/*
 * Keeps a label's full text apart from the text it draws. say() stores the whole text and fit()
 * derives the drawn form from it, again on each resize, so a line that widens regains what was
 * cut. The accessible interface reads the stored text, through a factory the first constructor
 * installs.
 */
#include "StatusLine.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>

#include "link/Quote.h"

namespace {

class StatusLineAccessible : public QAccessibleWidget {
  public:
    // The role is fixed here, so a later setAnnounced() does not change it on this interface.
    explicit StatusLineAccessible(StatusLine* line)
        : QAccessibleWidget(
              line, line->announced() ? QAccessible::Notification : QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const StatusLine*>(widget())->whole();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* makeAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusLine") && object->isWidgetType()) {
        return new StatusLineAccessible(static_cast<StatusLine*>(object));
    }
    // Null lets Qt try its other factories.
    return nullptr;
}

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    static const bool installed = (QAccessible::installFactory(makeAccessible), true);
    (void)installed;
    setTextFormat(Qt::PlainText);
}

void StatusLine::setAnnounced(bool on) {
    announced_ = on;
    if (announced_ && whole_.isEmpty()) hide();
}

void StatusLine::say(const QString& text) {
    // Compared with whole_ because text() may hold the cut form.
    if (text == whole_) return;
    whole_ = text;
    fit();
    setToolTip(plainToolTip(whole_));
    if (!announced_) {
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
        return;
    }
    if (whole_.isEmpty()) {
        hide();
        return;
    }
    // Tests the line's own hidden state: one inside a window not yet shown still counts as
    // showing.
    if (!isVisibleTo(parentWidget())) {
        // Showing it tells assistive technology that it appeared, which is the announcement.
        show();
        return;
    }
    // Already showing something: it is told again, once, with its new name.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void StatusLine::sayAgain() {
    if (!announced_ || whole_.isEmpty()) return;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void StatusLine::fit() {
    const int room = contentsRect().width();
    // Without a width there is nothing to fit to, so the text goes in uncut.
    setText(room > 0 ? fontMetrics().elidedText(whole_, Qt::ElideMiddle, room) : whole_);
}
