#include "SettingsDisk.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <memory>
#include <string>
#include <system_error>

#include "recording/InputFile.h"

namespace SettingsFile {

std::filesystem::path systemPath(const QString& path) {
#if defined(_WIN32)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

Loaded load(const QString& path) {
    std::string error;
    const std::optional<std::string> bytes =
        recording::readWholeFile(systemPath(path), kMaxBytes, error);
    if (!bytes) return {std::nullopt, QString::fromLocal8Bit(error)};
    return {parse(QByteArray::fromStdString(*bytes)), {}};
}

QString saveRefusal(const QString& path, bool overwrite) {
    std::error_code error;
    const std::filesystem::file_status there =
        std::filesystem::symlink_status(systemPath(path), error);
    // Not there (or not to be looked at, which the write then tells): it is made.
    if (error || !std::filesystem::exists(there)) return {};
    if (!overwrite) return kExists;
    // Renaming over a link, a FIFO or a device would put a file in its place.
    if (!std::filesystem::is_regular_file(there)) return QStringLiteral("it is not a regular file");
    return {};
}

QString save(const QString& path, const QByteArray& text, bool overwrite) {
    if (QString why = saveRefusal(path, overwrite); !why.isEmpty()) return why;
    // A settings file says how a motor is driven: like the recording and the trace, it is its
    // user's alone (0600) whatever the umask, so no one else changes what a rig applies. The side
    // file is made so and never has more; the mode is set again, as a umask could leave it less.
    auto file = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX"));
    if (!file->open() || !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file->write(text) != text.size() || !file->flush()) {
        return file->errorString();
    }
    if (!overwrite) {
        if (!file->rename(path)) return QFileInfo::exists(path) ? kExists : file->errorString();
        // Renamed, the object names the saved file, which it would remove when it goes.
        file->setAutoRemove(false);
        return {};
    }
    // Renamed over the old file in one step. The object holds the side file open until it goes
    // (its close only rewinds), and Windows renames no open file: it goes first, leaving the file.
    const QString side = file->fileName();
    file->setAutoRemove(false);
    file.reset();
    std::error_code error;
    std::filesystem::rename(systemPath(side), systemPath(path), error);
    if (!error) return {};
    QFile::remove(side);
    return QString::fromLocal8Bit(error.message());
}

}  // namespace SettingsFile
