#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>

#include "Exit.h"

// What zrctl offers, each fact once: its commands with their words, options, help and the
// function that runs each, the settings `set` changes, the options and the exit statuses. The
// parser, the dispatch and the help are all read from these tables; the man page is checked
// against them.
namespace zrctl {

struct Request;

// The options a command may take, as bits; -d and --help go with every command.
enum Option : unsigned {
    kAll = 1u << 0,
    kJson = 1u << 1,
    kWatch = 1u << 2,
    kHigh = 1u << 3,
    kLow = 1u << 4,
    kAccel = 1u << 5,
    kWait = 1u << 6,
};

struct OptionEntry {
    Option option;
    const char* name;
    // A number's name in a usage line, with its field of the request; a flag has its own field.
    const char* value = nullptr;
    std::optional<int32_t> Request::*number = nullptr;
    bool Request::*flag = nullptr;
};

struct Setting {
    const char* name;
    const char* value;                               // as a usage line shows it
    const char* effect;                              // what goes out, for the help
    void (*read)(Request& r, const QString& value);  // checks the value into the request
    void (*apply)(const Request& r);
};

struct Command {
    const char* name;
    const char* arguments = "";  // the words after the name, as a usage line shows them
    unsigned options = 0;        // Option bits
    bool onController = true;    // opens a controller, so -d goes with it
    bool raw = false;            // every word after the name is its own, options included
    bool sharesLine = false;     // the tool's help puts the next command on the same line
    const char* summary = "";    // beside it in the tool's help; empty for none
    const char* help = "";       // its help after the usage line (and the settings, for `set`)
    std::span<const Setting> settings = {};
    void (*read)(Request& r, const QStringList& words);  // checks its words into the request
    void (*run)(const Request& r);                       // null for help, which parse answers
};

// In the order the help shows them.
std::span<const OptionEntry> options();
std::span<const Command> commands();

// The command, option or command's setting of that name, or null.
const Command* findCommand(const QString& name);
const OptionEntry* findOption(const QString& name);
const Setting* findSetting(const Command& command, const QString& name);

}  // namespace zrctl
