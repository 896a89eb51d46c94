#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>

// What zrctl offers, each fact once: its commands with their words, options, help and the
// function that runs each, the settings `set` changes, the options and the exit statuses. The
// parser, the dispatch and the help are all read from these tables; the man page is checked
// against them.
namespace zrctl {

struct Request;

// Exit statuses: the tool's interface for scripts.
enum Status : int {
    kDone = 0,
    kRefused = 1,
    kUsage = 2,
    kNoDevice = 3,
    kNoReply = 4,
    kNoLibrary = 5,
    kInterrupted = 130,
};

struct ExitStatus {
    Status value;
    const char* meaning;  // as the help shows it, with its line breaks
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kDone, "done"},
    {kRefused,
     "the controller refused (a reply other than OK to a setting or move),\n"
     "a limit error while waiting, or a status word that cannot be read"},
    {kUsage,
     "usage: unknown command or option, a number that cannot be read, a command\n"
     "over 64 characters or with a character that has no single-byte code"},
    {kNoDevice, "no controller, several without -d, an index out of range, or opening failed"},
    {kNoReply, "no reply: the controller was closed"},
    {kNoLibrary, "the library could not be loaded, or lacks a function"},
    {kInterrupted,
     "interrupted (Ctrl-C) during --wait or --watch: STOP was sent, or the\n"
     "move was not sent yet; zrctl ends by SIGINT, which a shell shows as 130"},
};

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
