#pragma once

#include <QString>

// Text as the user typed it (or the controller sent it), quoted for a message: exactly as it
// is, at most the first 40 characters with an ellipsis and the length when it is longer.
// Messages put it in by joining, never by QString::arg, so a "%1" in the text shows as typed
// instead of taking in another part of the message.
QString quoted(const QString& text);

// A file's path quoted for a message: whole, as the system writes it (backslashes on Windows,
// where the toolkit hands back forward slashes), so it can be found or typed again as it shows.
// A path is bounded by the system, and its end names the file. Only a control character is
// written as \xNN, so a name cannot break the message's lines; a backslash stays one, as no
// Windows name holds a control character to be mistaken for.
QString quotedPath(const QString& path);

// A text that names files as a Windows message shows it: as printable() below, except that a
// backslash stays single, since no Windows name holds a control character to be mistaken for.
QString printableName(const QString& text);

// Text from the controller, a file or the user as one line shows it: control characters (and a
// backslash, so the escape cannot be faked) written as \xNN and \\; everything else as it came.
QString printable(const QString& text);

// A tool tip takes text that looks like markup for markup: text from the controller, a file or
// the user goes into one escaped, spaces kept, wrapped where it is wider than the screen.
QString plainToolTip(const QString& text);
