#include "LibraryOption.h"

#include <QDir>
#include <QFileInfo>

QString libraryFileName(const QString& path, QString& error) {
    // On Windows a drive and its root, or a network share: "\dir" (on the current drive) and
    // "C:dir" (in that drive's current folder) depend on where the program was started.
    const QString slashed = QDir::fromNativeSeparators(path);
#if defined(_WIN32)
    const bool absolute = (slashed.size() >= 3 && slashed[0].isLetter() && slashed[1] == u':' &&
                           slashed[2] == u'/') ||
                          (slashed.size() > 2 && slashed.startsWith(QStringLiteral("//")));
#else
    const bool absolute = slashed.startsWith(u'/');
#endif
    if (!absolute) {
        error = QStringLiteral("--library takes an absolute path, not \"") + path +
                QStringLiteral("\".");
        return {};
    }
    QString name = QDir::toNativeSeparators(slashed);
#if defined(_WIN32)
    // Windows' loader adds ".dll" to a name without an extension; a trailing dot says there is
    // none, so the file named is the file loaded.
    if (QFileInfo(slashed).suffix().isEmpty()) name += u'.';
#endif
    return name;
}
