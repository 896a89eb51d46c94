#pragma once

#include <QStringList>
#include <QWidget>

// The names of the controls the Tab key visits from `start` on, once round.
inline QStringList tabOrder(QWidget* start) {
    QStringList names{start->objectName()};
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) names << w->objectName();
    }
    return names;
}
