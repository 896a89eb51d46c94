#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "CommandTable.h"

// What the command line asks for, read and checked in full before the library is touched, so a
// typing slip never leaves a controller half set.
namespace zrctl {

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

// Each command's words after its options, and each setting's value, checked into the request;
// they throw Exit{kUsage} after saying why. The command table names which reads which.
namespace words {
void none(Request& r, const QStringList& words);
void commands(Request& r, const QStringList& words);  // send: every word after it
void move(Request& r, const QStringList& words);
void direction(Request& r, const QStringList& words);  // jog, home
void position(Request& r, const QStringList& words);   // set-position
void setting(Request& r, const QStringList& words);    // set
void help(Request& r, const QStringList& words);

void microstep(Request& r, const QString& value);
void power(Request& r, const QString& value);
void current(Request& r, const QString& value);   // current, idle-current
void polarity(Request& r, const QString& value);  // direction, limit-polarity
void deviceNumber(Request& r, const QString& value);
}  // namespace words

}  // namespace zrctl
