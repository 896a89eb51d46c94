/*
 * Runs the toolkit's open or save dialog and, on Windows, checks the user's registry beforehand to
 * decide whether to delete a key afterwards.
 */
#include "FileDialog.h"

#include <QFileDialog>
#include <QSettings>

namespace {

#ifdef Q_OS_WIN
const QString kToolkitKey = QStringLiteral("QtProject");

// Opened at the parent, so remove() takes the key with everything under it.
QSettings userSoftware() {
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software"), QSettings::NativeFormat);
}
#endif

}  // namespace

QString showFileDialog(QWidget* parent, bool save, const QString& title, const QString& filter,
                       const QString& start) {
#ifdef Q_OS_WIN
    // Must be read before the dialog runs: afterwards a key it made looks like an older one.
    const bool keyWasThere =
        userSoftware().childGroups().contains(kToolkitKey, Qt::CaseInsensitive);
#endif
    const QString chosen = save ? QFileDialog::getSaveFileName(parent, title, start, filter)
                                : QFileDialog::getOpenFileName(parent, title, start, filter);
#ifdef Q_OS_WIN
    // The dialog has written its memory by now: it does so as it is destroyed.
    if (!keyWasThere) userSoftware().remove(kToolkitKey);
#endif
    return chosen;
}
