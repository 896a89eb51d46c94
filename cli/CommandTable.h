#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>

#include "Exit.h"
#include "device/SettingTable.h"

// What zrctl offers, each fact once: its commands with their words, options, help and the
// function that runs each, the settings `set` changes, the options and the exit statuses. The
// parser, the dispatch and the help are all read from these tables; the man page is checked
// against them.
namespace zrctl {

struct Request;
struct Tool;

// The options a command may take, as bits; -d and --help go with every command.
enum Option : unsigned {
    kAll = 1u << 0,
    kJson = 1u << 1,
    kWatch = 1u << 2,
    kHigh = 1u << 3,
    kLow = 1u << 4,
    kAccel = 1u << 5,
    kWait = 1u << 6,
    kTimeLimit = 1u << 7,
    kCount = 1u << 8,
    kUntil = 1u << 9,
    kLeaveRunning = 1u << 10,
    kForce = 1u << 11,
    kDryRun = 1u << 12,
    kWithDeviceNumber = 1u << 13,
};

struct OptionEntry {
    Option option;
    const char* name;
    // An option with a value: the value's name in a usage line, and what checks it into the
    // request. A flag has its own field instead.
    const char* value = nullptr;
    void (*read)(Request& r, const QString& value) = nullptr;
    bool Request::*flag = nullptr;
    bool profile = false;  // part of the motion profile, which a brief usage line calls PROFILE
};

// A setting `set` changes: a row of the controller's table with a name. `set` takes its `name`;
// `get --json` and a settings file call it by its `key`; `query` asks the controller for it.
using Setting = device::Setting;
// What `set` sends for it, as the help says: "CUR=, the running current in mA".
QString effectOf(const Setting& s);

struct Command {
    const char* name;
    const char* arguments = "";  // the words after the name, as a usage line shows them
    unsigned options = 0;        // Option bits
    bool onController = true;    // opens a controller, so -d goes with it
    bool raw = false;            // every word after the name is its own, options included
    bool sharesLine = false;     // the tool's help puts the next command on the same line
    const char* summary = "";    // beside it in the tool's help; empty for none
    const char* help = "";       // its help after the usage line (and the settings, for `set`)
    std::span<const Setting* const> settings = {};
    void (*read)(Request& r, const QStringList& words);  // checks its words into the request
    void (*run)(Tool& t, const Request& r);              // null for help, which parse answers
};

// A key of a command's JSON output, with its unit or its values, as the man page lists it.
struct JsonKey {
    QString command;  // the command whose output holds it ("error" for a JSON error)
    QString key;
    QString unit;
};

// In the order the help shows them.
std::span<const OptionEntry> options();
std::span<const JsonKey> jsonKeys();
std::span<const Command> commands();

// The command, option or command's setting of that name, or null.
const Command* findCommand(const QString& name);
const OptionEntry* findOption(const QString& name);
const Setting* findSetting(const Command& command, const QString& name);

}  // namespace zrctl
