#pragma once

#include <QStringList>
#include <QWidget>

// The names of the controls of the focus chain from `start` on, once round, that take focus
// the way `policy` says (Tab: those the Tab key stops at).
inline QStringList tabOrder(QWidget* start, Qt::FocusPolicy policy = Qt::TabFocus) {
    QStringList names{start->objectName()};
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & policy) && w->isEnabled()) names << w->objectName();
    }
    return names;
}
