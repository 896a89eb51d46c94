#pragma once

#include <QString>

// --library PATH, the panel's and zrctl's alike: the one library file to load, in place of the
// search for the maker's library beside the program and in the system folder. Only an absolute
// path is taken, so what is loaded never depends on the folder the program was started from.

// The name to hand the system's loader for `path` (TravenoldCom::useLibrary); empty, with the
// reason in `error`, when the path is refused. On Windows the loader takes it wide, so any name
// the system can hold is a name it loads, in whatever code page.
QString libraryFileName(const QString& path, QString& error);
