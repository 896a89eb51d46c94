#pragma once

#include <QByteArray>
#include <QString>

// --library PATH: the one library file to load, in place of the search for the maker's library
// beside the program and in the system folder. Only an absolute path is taken, so what is loaded
// never depends on the folder the program was started from.

// The name to hand the system's loader for `path`; empty, with the reason in `error`, when the
// path is refused.
QByteArray libraryFileName(const QString& path, QString& error);
