#pragma once

#include <QList>

class QRadioButton;

// Tab and Shift+Tab enter an exclusive group of options at its selected option, as desktop
// dialogs do; the arrow keys then move the selection within the group. Only the selected option
// takes Tab focus (the others still take a click), so Tab never lands on an option whose Space
// would change a setting the user did not mean to touch. With nothing selected every option
// keeps Tab focus, so the group can still be reached.
void tabEntersAtSelection(const QList<QRadioButton*>& group);
