/*
 * Holds the constant tables that describe the command line, and the lookups that search them by
 * name. A command entry ties together its option bits, its help texts, a reader that turns words
 * into Request fields and an action that takes those fields and talks to the controller. A reader
 * therefore has to run before its action, and both must agree on the fields they use. The Request
 * names its command and setting as text, so run() and action::set come back here to find the entry
 * again.
 */
#include "CommandTable.h"

#include "Commands.h"
#include "Request.h"

namespace zrctl {

namespace {

// An entry sets either flag or number, pointers to the Request member the option fills; the one
// left out stays null, which tells a switch from an option that takes a value. The bits combine
// into a command's options: kProfile is 8 | 16 | 32 = 56, and move adds kWait for 120, which has
// no kJson bit (2), so --json is not among its options.
constexpr OptionEntry kOptions[] = {
    {.option = kAll, .name = "--all", .flag = &Request::all},
    {.option = kJson, .name = "--json", .flag = &Request::json},
    {.option = kWatch, .name = "--watch", .flag = &Request::watch},
    {.option = kHigh, .name = "--high", .value = "H", .number = &Request::high},
    {.option = kLow, .name = "--low", .value = "L", .number = &Request::low},
    {.option = kAccel, .name = "--accel", .value = "A", .number = &Request::accel},
    {.option = kWait, .name = "--wait", .flag = &Request::wait},
};

// The motion profile a motion command may send first.
constexpr unsigned kProfile = kHigh | kLow | kAccel;

// The initialisers go by position: name, value, effect, reader, action. The first three are all
// strings, so swapping two of them still compiles and only spoils the help. Two settings may share
// a reader and differ in the action alone: direction and limit-polarity both take high|low, but
// their actions change different bits of POL.
constexpr Setting kSettings[] = {
    {"microstep", "1|2|4|8", "MX=", words::microstep, action::microstep},
    {"power", "on|off", "EO=1, EO=0", words::power, action::power},
    {"current", "MA", "CUR=, the running current in mA", words::current, action::current},
    {"idle-current", "MA", "ACR=, the idle current in mA", words::current, action::idleCurrent},
    {"direction", "high|low", "the direction bit of POL; the other bits are kept", words::polarity,
     action::direction},
    {"limit-polarity", "high|low", "the limit bit of POL; the other bits are kept", words::polarity,
     action::limitPolarity},
    {"device-number", "TEXT", "DN=TEXT", words::deviceNumber, action::deviceNumber},
};

// Fields left out take the defaults in Command, so a new entry opens a controller unless it sets
// onController to false. The order matters beyond the look of the help: sharesLine refers to
// whichever entry comes next, so stop, abort, set-position and clear land on one line, and an
// entry put between them would join it. The null run of help is not checked by run(), so help has
// to be answered before a request gets that far.
constexpr Command kCommands[] = {
    {.name = "list",
     .options = kAll | kJson,
     .onController = false,
     .summary = "the controllers attached",
     .help =
         R"(Lists the controllers attached, one a line: index, then product text. Only ZR controllers
unless --all. --json prints an array of {"index", "product", "zr"}.
Exit status 3 when there is none to list.
)",
     .read = words::none,
     .run = action::list},
    {.name = "status",
     .options = kJson | kWatch,
     .summary = "position, current, state, inputs, status word",
     .help =
         R"(Asks CCR, PX and MST, and prints the position, the current (mA), the state as the panel shows
it (IDLE, ACCEL, DECEL, CONSTANT, +LIM ERR, -LIM ERR), the home and limit inputs and the raw
status word. --json prints one object. --watch repeats ten times a second until Ctrl-C, which
sends STOP and exits with 130; with --json, one object a line. An MST reply that is not a
number shows the state and inputs as unknown and the reply as it came (in JSON: null, and
the reply text as "status"); status then exits with 1.
)",
     .read = words::none,
     .run = action::status},
    {.name = "get",
     .options = kJson,
     .summary = "identity and settings",
     .help =
         R"(Asks ID, VER, DN, MX, POL, EO, HSPD, LSPD, ACC, CUR, ACR and TMP, in that order, and prints
each with its reply. --json prints one object, numbers as numbers.
)",
     .read = words::none,
     .run = action::get},
    {.name = "send",
     .arguments = "COMMAND...",
     .raw = true,
     .summary = "raw commands in order, one reply per line",
     .help =
         R"(Sends each COMMAND as it stands, in order, and prints each reply on a line of its own. Every
word after 'send' is a command, even one that starts with '-'. A command longer than 64
characters, or with a character that has no single-byte code, sends nothing (status 2).
)",
     .read = words::commands,
     .run = action::send},
    {.name = "move",
     .arguments = "abs|inc|inc-home N",
     .options = kProfile | kWait,
     .help =
         R"(abs N moves to position N (XN); inc N moves by N steps (+N or -N); inc-home N moves by N
steps but stops at the home input (>N or <N). --high, --low and --accel send HSPD=, LSPD= and
ACC= first; without them the controller keeps its own profile. A reply other than OK ends with
status 1 and sends nothing more.

--wait polls MST and PX until the motion ends. On a terminal one progress line shows
position, target and state; on a pipe only the final position is printed. A limit error
during the wait ends it with status 1; so do 10 polls in a row whose MST reply is not a
number (the motor may still be moving). Ctrl-C sends STOP and exits with 130; before the
move has gone out, it is not sent. With --wait,
MST is asked first, so a limit error latched before the move (moving away from a limit) is
not taken for the move's; inc and inc-home then ask PX, to know the target.
)",
     .read = words::move,
     .run = action::move},
    {.name = "jog",
     .arguments = "+|-",
     .options = kProfile,
     .help = R"(Runs at high speed in one direction (J+ or J-) until 'zrctl stop' or 'zrctl abort'.
)",
     .read = words::direction,
     .run = action::jog},
    {.name = "home",
     .arguments = "+|-",
     .options = kProfile | kWait,
     .help =
         R"(Runs toward the home input (H+ or H-) and stops on it; the position counter becomes 0 there.
--wait as for move.
)",
     .read = words::direction,
     .run = action::home},
    {.name = "stop",
     .options = kWait,
     .sharesLine = true,
     .help = R"(Decelerates and stops (STOP). --wait polls until the motor stands still.
)",
     .read = words::none,
     .run = action::stop},
    {.name = "abort",
     .sharesLine = true,
     .help = R"(Stops at once, without deceleration (ABORT).
)",
     .read = words::none,
     .run = action::abort},
    {.name = "set-position",
     .arguments = "N",
     .sharesLine = true,
     .help = R"(Sets the position counter to N without moving (PX=N).
)",
     .read = words::position,
     .run = action::setPosition},
    {.name = "clear",
     .help = R"(Clears latched limit errors (CLR).
)",
     .read = words::none,
     .run = action::clear},
    {.name = "set",
     .arguments = "SETTING VALUE",
     .help =
         R"(A reply other than OK ends with status 1. A POL reply that is not a number within 24 bits
changes nothing and ends with status 1.
)",
     .settings = kSettings,
     .read = words::setting,
     .run = action::set},
    {.name = "help",
     .arguments = "[COMMAND]",
     .onController = false,
     .summary = "this text, or a command's",
     .help = R"(The tool's help, or a command's.
)",
     .read = words::help,
     .run = nullptr},
};

}  // namespace

// This span and the one below view static arrays, so they and pointers to their entries stay valid
// for the whole program, and nobody has to free them.
std::span<const OptionEntry> options() { return kOptions; }
std::span<const Command> commands() { return kCommands; }

// Returns the first exact match, case included, so names must stay unique. run() and action::set
// dereference the result unchecked: they rely on the request holding a name that is in the table.
const Command* findCommand(const QString& name) {
    for (const Command& c : kCommands) {
        if (name == QLatin1String(c.name)) return &c;
    }
    return nullptr;
}

// The dashes are part of the name: "--json" is found, "json" and "--high=5" are not. -d and --help
// have no entry and give null, so a caller must handle them itself.
const OptionEntry* findOption(const QString& name) {
    for (const OptionEntry& o : kOptions) {
        if (name == QLatin1String(o.name)) return &o;
    }
    return nullptr;
}

// Searches the given command's own settings only. A command without settings has an empty span, so
// the loop does not run and the result is null; at present `set` is the one command with a list.
// action::set calls apply through the result without a check, so the setting's name must have been
// verified before the action runs.
const Setting* findSetting(const Command& command, const QString& name) {
    for (const Setting& s : command.settings) {
        if (name == QLatin1String(s.name)) return &s;
    }
    return nullptr;
}

}  // namespace zrctl
