/*
 * Sets which options take Tab focus from which one is checked, once at the call and again at each
 * toggle.
 */
#include "OptionFocus.h"

#include <QRadioButton>
#include <algorithm>

namespace {

void refresh(const QList<QRadioButton*>& group) {
    const bool anySelected =
        std::any_of(group.begin(), group.end(), [](QRadioButton* o) { return o->isChecked(); });
    for (QRadioButton* option : group) {
        const bool tabStop = option->isChecked() || !anySelected;
        option->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

}  // namespace

void tabEntersAtSelection(const QList<QRadioButton*>& group) {
    refresh(group);
    for (QRadioButton* option : group) {
        // The list is captured by value because the connection outlives this call.
        QObject::connect(option, &QRadioButton::toggled, option, [group] { refresh(group); });
    }
}
