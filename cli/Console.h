#pragma once

#include <QString>

// The terminal side of the tool: whether a person is watching, Ctrl-C, the progress line.
namespace Console {

// True when standard output is a terminal rather than a pipe or a file.
bool isTerminal();

// From now on Ctrl-C only raises a flag the caller checks between exchanges, so an exchange is
// never cut in half and the motor can be stopped before the tool ends.
void catchInterrupt();
bool interrupted();

// Sleeps a little, returning early when Ctrl-C arrives.
void pause(int milliseconds);

// Writes `text` to standard output, and a line feed.
void line(const QString& text);
// Rewrites the progress line in place on the terminal.
void progress(const QString& text);
// Ends the progress line, if one is showing.
void endProgress();
// A message for the user on standard error, prefixed with the tool's name.
void error(const QString& text);

}  // namespace Console
