#pragma once

#include <QString>

class QWidget;

// The file dialog the program's Host shows: a file to read (`save` false) or to write, starting at
// `start`; empty when none was chosen. The toolkit's dialog keeps what it last showed under the
// toolkit's own name in the user's settings, whatever the program's organisation (on Windows the
// registry key HKCU\Software\QtProject), which no uninstall takes away. The panel proposes its own
// start each time and has no use for that memory: a key the dialog made is taken out again, and
// one that another program made is left as it was.
QString showFileDialog(QWidget* parent, bool save, const QString& title, const QString& filter,
                       const QString& start);
