#pragma once

#include <QString>

// The terminal side of the tool: whether a person is watching, the signals that end it, the
// progress line, and text from outside made safe to show.
namespace Console {

// True when standard output is a terminal rather than a pipe or a file.
bool isTerminal();

// From now on Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT only raise a flag the caller checks
// between exchanges, so an exchange is never cut in half and the motor can be stopped before the
// tool ends.
void catchInterrupt();
bool interrupted();
// The signal that interrupted, 0 when none did.
int interruptSignal();
// Its name, as a message shows it ("SIGTERM"; on Windows "Ctrl-C" or "Ctrl-Break").
QString interruptName();
#if defined(_WIN32)
// What the tool does with a console event once it catches Ctrl-C (`event` as the system numbers
// it); true when it took the event. For tests: the system's Ctrl-Break cannot always be sent.
bool consoleControl(unsigned long event);
#endif

// A reader that goes away must not cut a sequence of commands short: from now on a write to a
// closed pipe fails instead of ending the tool, and the failure is reported at the end.
void ignoreBrokenPipe();

// A file that reaches the size limit (ulimit -f) must not end the tool mid-motion: from now on
// such a write fails, and the writer's own failure path tells it (a recording is cut back to its
// last whole line, lost output shows in the exit status).
void ignoreFileSizeLimit();

// Sleeps a little, returning early when Ctrl-C arrives.
void pause(int milliseconds);

// Writes `text` to standard output, and a line feed: to a console (on Windows) as characters,
// elsewhere in the system's 8-bit encoding.
void line(const QString& text);
// The same for a line of JSON, which goes to anything but a console in UTF-8.
void jsonLine(const QString& text);
// Rewrites the progress line in place on the terminal.
void progress(const QString& text);
// Ends the progress line, if one is showing.
void endProgress();
// A message for the user on standard error, prefixed with the tool's name.
void error(const QString& text);

// A line on standard error as it stands: a JSON error.
void errorLine(const QString& text);

// True once something written to standard output was lost (a full disk, a closed pipe).
bool outputLost();
// Flushes standard output; when anything written to it was lost, says so on standard error and
// returns false.
bool finishOutput();

// Text from the controller, a file or the command line as plain output shows it: control
// characters (C0, DEL, C1) as \xHH and a backslash as \\, so no such text can drive the
// terminal and every shown text reads back unambiguously.
QString escaped(const QString& text);
// A file's path for a message, quoted and whole (its end names the file). On Windows as the
// system writes it, backslashes single, as no Windows name holds a control character that an
// escape could be mistaken for; elsewhere escaped as any text, where a name may hold both.
QString shownPath(const QString& path);
// A message that names a file in its text (the recorder's): escaped as any text, except that on
// Windows a backslash stays single, for the reason shownPath gives.
QString escapedNamingFiles(const QString& text);

}  // namespace Console
