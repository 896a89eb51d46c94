#include "LibraryOption.h"

#include <QDir>
#include <QFileInfo>

QByteArray libraryFileName(const QString& path, QString& error) {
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
        error = QStringLiteral("--library takes an absolute path, not \"%1\".").arg(path);
        return {};
    }
    QString name = QDir::toNativeSeparators(slashed);
#if defined(_WIN32)
    // Windows' loader adds ".dll" to a name without an extension; a trailing dot says there is
    // none, so the file named is the file loaded.
    if (QFileInfo(slashed).suffix().isEmpty()) name += u'.';
#endif
    // The loader is given the name in the system's ANSI code page, as the library's own calls
    // are; a name that code page cannot spell would load some other file or none.
    const QByteArray local = name.toLocal8Bit();
    if (QString::fromLocal8Bit(local) != name) {
        error = QStringLiteral("--library: \"%1\" cannot be written in the system's code page.")
                    .arg(path);
        return {};
    }
    return local;
}
