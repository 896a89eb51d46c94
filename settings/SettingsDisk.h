#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

#include "SettingsFile.h"

// A settings file on the disk, for the panel and zrctl alike: read whole from a regular file
// only, so a FIFO or a device cannot hold a program up, and saved its user's alone whatever the
// umask, renamed into place so an interrupted save leaves the old file whole.
namespace SettingsFile {

// A path as the system names the file: its UTF-16 name on Windows, the locale's bytes elsewhere.
std::filesystem::path systemPath(const QString& path);

struct Loaded {
    std::optional<Parsed> parsed;  // read and checked
    QString cannotRead;            // else why it could not be read
};
// The file at `path`, read whole (at most kMaxBytes) and checked.
Loaded load(const QString& path);

// Why settings cannot be saved to `path`: kExists (when it may not be written over), or it is no
// regular file to write over; empty when they can.
inline const QString kExists = QStringLiteral("it exists");
QString saveRefusal(const QString& path, bool overwrite);

// Writes `text` to a new file beside `path` (mode 0600) and renames it to `path`. Without
// `overwrite` the rename itself refuses a file that is there, so one that came since saveRefusal
// was asked is not written over either. Empty when done, else why not.
QString save(const QString& path, const QByteArray& text, bool overwrite);

}  // namespace SettingsFile
