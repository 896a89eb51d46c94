#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// What the command line asks for, read and checked in full before the library is touched, so a
// typing slip never leaves a controller half set.
namespace zrctl {

// Exit statuses: the tool's interface for scripts.
enum Status : int {
    kDone = 0,
    kRefused = 1,    // a reply other than OK to a setting or move; a limit while waiting
    kUsage = 2,      // unknown command or option, unreadable number, unsendable command
    kNoDevice = 3,   // none, several without -d, index out of range, open failed
    kNoReply = 4,    // the controller did not answer and was closed
    kNoLibrary = 5,  // the library could not be loaded or lacks a function
    kInterrupted = 130,
};

// Leaves the tool with a status; main() closes the controller on the way out.
struct Exit {
    int status;
};

struct Request {
    QString command;  // list, status, get, send, move, jog, home, stop, ...
    QString what;     // move: abs|inc|inc-home; set: microstep|power|...
    std::optional<int32_t> device;
    bool help = false;
    bool version = false;
    bool all = false;
    bool json = false;
    bool watch = false;
    bool wait = false;
    std::optional<int32_t> high, low, accel;
    bool plus = true;      // jog, home: the direction
    int32_t number = 0;    // move, set-position, set microstep/current/idle-current
    bool on = true;        // set power, direction, limit-polarity: on/high
    QString text;          // set device-number
    QStringList commands;  // send
};

// Reads the arguments (without the program name). Throws Exit{kUsage} after saying why on
// standard error.
Request parse(const QStringList& args);

// The help for the tool (empty command) or one command; empty when there is no such command.
QString helpText(const QString& command);

}  // namespace zrctl
