#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "CommandTable.h"
#include "settings/SettingsFile.h"

// What the command line asks for, read and checked in full before the library is touched, so a
// typing slip never leaves a controller half set.
namespace zrctl {

struct Request {
    QString command;  // list, status, get, send, move, jog, home, stop, ...
    QString what;     // move: abs|inc|inc-home; set: microstep|power|...
    std::optional<int32_t> device;
    // The controller picked by what it answers to ID or DN rather than by its index.
    std::optional<QString> id, deviceNumber;
    std::optional<int32_t> lockWaitMs;  // how long to retry opening a controller in use
    std::optional<QString> record;      // the file every library call is recorded to
    std::optional<QString> library;     // the one library file to load, as the loader takes it
    bool help = false;
    bool version = false;
    bool all = false;
    bool json = false;
    bool watch = false;
    bool wait = false;
    bool leaveRunning = false;      // session: a motion it started may run on after it ends
    bool force = false;             // settings save: over an existing file
    bool dryRun = false;            // settings apply: show, send nothing
    bool withDeviceNumber = false;  // settings apply: the device number too
    QString file;                   // settings: the file; empty for standard output
    // settings apply, diff: the file, read and checked before the controller is opened.
    std::optional<SettingsFile::Contents> contents;
    std::optional<int32_t> high, low, accel;
    std::optional<int32_t> timeoutMs;  // --timeout, in ms
    std::optional<int32_t> count;      // status --watch: this many readings
    bool untilIdle = false;            // status --watch: until the motor stands
    bool plus = true;                  // jog, home: the direction
    int32_t number = 0;                // move, set-position, set a number
    bool on = true;                    // set an on/off setting or a bit: on/high
    QString text;                      // set a text
    QStringList commands;              // send
};

// Reads the arguments (without the program name). Throws Exit{kUsage} saying why. Sets
// `jsonErrors` as soon as the arguments ask for errors as JSON, so a usage error after that
// point is told as one.
Request parse(const QStringList& args, bool* jsonErrors = nullptr);

// The help for the tool (empty command) or one command; empty when there is no such command.
QString helpText(const QString& command);

// Each command's words after its options, and each setting's value, checked into the request;
// they throw Exit{kUsage} saying why. The command table names which reads which.
namespace words {
void none(Request& r, const QStringList& words);
void commands(Request& r, const QStringList& words);  // send: every word after it
void move(Request& r, const QStringList& words);
void direction(Request& r, const QStringList& words);  // jog, home
void position(Request& r, const QStringList& words);   // set-position
void setting(Request& r, const QStringList& words);    // set
void help(Request& r, const QStringList& words);
void settingsFile(Request& r, const QStringList& words);  // settings

// The values of the command options that take one.
void high(Request& r, const QString& value);
void low(Request& r, const QString& value);
void accel(Request& r, const QString& value);
void timeout(Request& r, const QString& value);
void count(Request& r, const QString& value);
void until(Request& r, const QString& value);
}  // namespace words

// The words of a session's line, split at blanks; a double-quoted word may hold blanks, and a
// backslash in it takes the next character as it is. Throws Exit{kUsage} for an open quote.
QStringList splitLine(const QString& line);

// Reads one session line as a request on the session's controller.
Request parseLine(const QStringList& words);

}  // namespace zrctl
