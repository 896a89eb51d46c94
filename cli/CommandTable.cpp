/*
 * Holds the command line's vocabulary as constant tables and answers lookups in them. A row of the
 * command table ties a word to its allowed options, its help text, the function that reads its
 * arguments and the function that runs it; a row of the option table ties a spelling to a bit and
 * to the place its value goes. The controller's own settings table supplies what 'set' accepts and
 * what 'get' reports, so those texts are derived from it and not written twice. The tables are
 * fixed at compile time except the JSON key list, which is built on the first request and kept.
 * Callers get spans and pointers into this storage and never own it.
 */
#include "CommandTable.h"

#include <QList>
#include <array>

#include "Commands.h"
#include "Request.h"
#include "Transcript.h"
#include "link/CommandSet.h"

namespace zrctl {

namespace {

// A row has either .flag or .read. A flag row names the bool member of Request that the option
// turns on and takes no value; a row with .value and .read takes one, which the read function
// parses, and .value is also its placeholder in the usage text. The three rows marked .profile are
// the same three that the kProfile mask below joins, so a new profile option has to be added in
// both places. A command accepts a row only through the .option bit in its own .options mask, so a
// row alone enables nothing.
constexpr OptionEntry kOptions[] = {
    {.option = kAll, .name = "--all", .flag = &Request::all},
    {.option = kJson, .name = "--json", .flag = &Request::json},
    {.option = kWatch, .name = "--watch", .flag = &Request::watch},
    {.option = kHigh, .name = "--high", .value = "H", .read = words::high, .profile = true},
    {.option = kLow, .name = "--low", .value = "L", .read = words::low, .profile = true},
    {.option = kAccel, .name = "--accel", .value = "A", .read = words::accel, .profile = true},
    {.option = kWait, .name = "--wait", .flag = &Request::wait},
    {.option = kTimeLimit, .name = "--timeout", .value = "SECONDS", .read = words::timeout},
    {.option = kCount, .name = "--count", .value = "N", .read = words::count},
    {.option = kUntil, .name = "--until", .value = "idle", .read = words::until},
    {.option = kLeaveRunning, .name = "--leave-running", .flag = &Request::leaveRunning},
    {.option = kForce, .name = "--force", .flag = &Request::force},
    {.option = kDryRun, .name = "--dry-run", .flag = &Request::dryRun},
    {.option = kWithDeviceNumber,
     .name = "--with-device-number",
     .flag = &Request::withDeviceNumber},
};

// The motion profile a motion command may send first.
constexpr unsigned kProfile = kHigh | kLow | kAccel;

// The settings `set` takes: the controller's, those with a name, in its table's order.
consteval size_t settableCount() {
    // Counts at compile time, because the result is the size of the array below. The test must
    // stay the same as the one that fills the array: a lower count would make the filling run past
    // the end, which stops the build, and a higher one would leave null pointers at the end, which
    // findSetting dereferences. With three settings named "a", "" and "b" the count is 2.
    size_t n = 0;
    for (const Setting& s : device::kSettings) n += s.name.empty() ? 0 : 1;
    return n;
}
// Holds pointers into device::kSettings, not copies, so a setting found through 'set' is the same
// object the rest of the code sees in that table. A constexpr pointer needs a target with static
// storage, which the table has to keep.
constexpr auto kSettable = [] {
    std::array<const Setting*, settableCount()> named{};
    size_t i = 0;
    for (const Setting& s : device::kSettings) {
        // The index moves only when a name is stored, so the pointers stay packed and in table
        // order: for "a", "", "b" slot 0 gets the first setting and slot 1 the third.
        if (!s.name.empty()) named[i++] = &s;
    }
    return named;
}();

// Every key the JSON output has, with its unit: the man page lists these, and the tests hold
// the output to the man page.
struct KeyText {
    // The group the key is listed under. Most groups are command names, but "error" is not a
    // command: it stands for the error object, which can come from different commands.
    const char* command;
    // Null marks a placeholder row, which jsonKeys() replaces with the keys from getKeys(); the
    // unit of such a row is not read. A key is unique only within its group: "position" and
    // "state" occur under both status and move, so a lookup needs the command as well.
    const char* key;
    // Free text about the value, not only a unit. It may hold characters outside ASCII, such as
    // the degree sign, so it is converted as UTF-8; read as Latin-1, that sign would turn into two
    // characters.
    const char* unit;
};
// The row order is the order jsonKeys() returns. The null row of get stands before temperature
// because get asks TMP after the settings, so moving it would change the listed order.
constexpr KeyText kJsonKeys[] = {
    {"list", "index", "the index -d takes"},
    {"list", "product", "the product text"},
    {"list", "zr", "true for a ZR controller"},
    {"status", "timeMs", "with --watch: a monotonic time in ms"},
    {"status", "position", "steps"},
    {"status", "current", "mA, the drive current now (CCR)"},
    {"status", "power", "\"on\" or \"off\" (EO)"},
    {"status", "state", "IDLE, ACCEL, DECEL, CONSTANT, +LIM ERR or -LIM ERR"},
    {"status", "moving", "true while a motion bit is set"},
    {"status", "home", "the home input"},
    {"status", "minusLimit", "the minus limit input"},
    {"status", "plusLimit", "the plus limit input"},
    {"status", "minusLimitError", "a latched minus limit error"},
    {"status", "plusLimitError", "a latched plus limit error"},
    {"status", "status", "the status word (MST) as a number"},
    {"status", "statusReply", "the MST reply as it came"},
    {"get", nullptr, nullptr},  // here every setting, from the controller's table (getKeys)
    {"get", "temperature", "°C, with one decimal (TMP)"},
    {"send", "command", "the command as sent"},
    {"send", "reply", "its reply"},
    {"move", "position", "steps, where the motor stopped"},
    {"move", "target", "steps, where it was to stop; null for home and stop"},
    {"move", "state", "as for status"},
    {"settings", "file", "save with FILE: the file written"},
    {"settings", "match", "diff: true when the controller holds what the file says"},
    {"settings", "differences",
     "apply, diff: a list of {\"key\", \"from\", \"to\"}, the controller's value and the file's"},
    {"settings", "dryRun", "apply: true with --dry-run, when nothing was sent"},
    {"settings", "sent", "apply: the keys sent and read back as asked"},
    {"settings", "failed",
     "apply: {\"key\", \"command\", \"reply\", \"readBack\"} for the setting refused or not taken, "
     "or null"},
    {"settings", "notSent", "apply: the keys not sent after it"},
    {"session", "input", "the line as read"},
    {"session", "exit", "the line's exit status"},
    {"session", "result",
     "what the command prints with --json, or null; beside \"error\" when the command printed "
     "it and then failed (settings diff: the differences)"},
    {"session", "error", "the JSON error, when the exit status is not 0"},
    {"session", "end", "the last line: \"input\" at the end of input, or the signal's name"},
    {"session", "stopSent", "the last line: true when the session stopped a motion it started"},
    {"error", "kind", "the exit status's name, as EXIT STATUS lists it"},
    {"error", "command", "the controller command concerned, or null"},
    {"error", "reply", "its reply, or null (none came, or none concerned)"},
    {"error", "motionSent", "true once a motion command went out (in a session, any of its lines)"},
    {"error", "message", "what the plain message says"},
};

// Designated initializers must follow the member order of Command, and a field left out takes its
// default. The .options mask decides which options a command takes: jog has kTimeLimit without
// kWait, so it can be given --timeout but not --wait. The row for help has a null .run, so a
// caller must deal with it before calling through that pointer. Braced words such as {read-back},
// {identity} and {file} are stored in .help as they stand, so a reader of this table gets them
// unexpanded. The help texts state exit statuses and limits as promises to the user; a change in
// an action's behaviour has to be carried over here.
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
     .options = kJson | kWatch | kCount | kUntil | kTimeLimit,
     .summary = "position, current, power, state, inputs",
     .help =
         R"(Asks CCR, PX, MST and EO, and prints the position, the current (mA), the power, the state as
the panel shows it (IDLE, ACCEL, DECEL, CONSTANT, +LIM ERR, -LIM ERR), the home and limit
inputs and the status word. --json prints one object. A reply that is not a number is
shown as unreadable with the reply as it came (in JSON: null, and the reply text beside it
as "positionReply", "currentReply", "powerReply"; "status" is null) and status exits
with 1.

--watch repeats ten times a second; with --json one object a line, each with "timeMs".
It only watches: it ends on Ctrl-C, SIGTERM, SIGHUP or SIGQUIT (by that signal), after --count N
readings, at --until idle (the motor standing) or when --timeout runs out (status 8),
and sends nothing to stop the motor.
)",
     .read = words::none,
     .run = action::status},
    {.name = "get",
     .options = kJson,
     .summary = "identity and settings",
     .help =
         R"(Asks {read-back} and TMP, in that order, and prints each with its reply. --json prints one object under the names 'set' and settings files use,
numbers as numbers and the temperature with one decimal. A reply that is not the number
asked for is shown as unreadable (in JSON: null, and the reply beside it as the key with
"Reply" after it, like "microstepReply"), and get exits with 1.
)",
     .read = words::none,
     .run = action::get},
    {.name = "send",
     .arguments = "COMMAND...",
     .raw = true,
     .summary = "raw commands in order, one reply per line",
     .help =
         R"(Sends each COMMAND as it stands, in order, and prints each reply on a line of its own. Every
word after 'send' is a command, even one that starts with '-': give --json before 'send'
(zrctl --json send ...) for an array of {"command", "reply"}. A command longer than 64
characters, or with a character that has no single-byte code, sends nothing (status 2).
Every command is sent even when one is refused; then send exits with the status of the
first refusal (1, or 6 for ?BUSY, 7 for ?LIMIT).
)",
     .read = words::commands,
     .run = action::send},
    {.name = "move",
     .arguments = "abs|inc|inc-home N",
     .options = kProfile | kWait | kTimeLimit | kJson,
     .help =
         R"(abs N moves to position N (XN); inc N moves by N steps (+N or -N); inc-home N moves by N
steps but stops at the home input (>N or <N). --high, --low and --accel send HSPD=, LSPD= and
ACC= first; without them the controller keeps its own profile. A reply other than OK ends with
status 1 and sends nothing more.

--wait polls MST and PX until the motion ends, and exits with 0 only when the motor stopped
at its target (inc-home: or on the home input); stopped elsewhere is status 1, "stopped at
X, not N". On a terminal one progress line shows position, target and state; on a pipe
only the final position is printed (--json: {"position", "target", "state"}). A limit
error during the wait ends it with status 7; 10 polls in a row whose MST reply is not a
number end it with status 1 (the motor may still be moving). --timeout SECONDS implies
--wait: when it runs out, STOP is sent and the status is 8. Ctrl-C sends STOP and exits
with 130; before the move has gone out, it is not sent. With --wait, MST is asked first,
so a limit error latched before the move (moving away from a limit) is not taken for the
move's; inc and inc-home then ask PX, to know the target, and send nothing when it is
not a number.
)",
     .read = words::move,
     .run = action::move},
    {.name = "jog",
     .arguments = "+|-",
     .options = kProfile | kTimeLimit | kJson,
     .help = R"(Runs at high speed in one direction (J+ or J-) until 'zrctl stop' or 'zrctl abort'.
--timeout SECONDS watches it and sends STOP when the time runs out (status 8); a limit
error before then ends it with status 7, and Ctrl-C sends STOP (130).
)",
     .read = words::direction,
     .run = action::jog},
    {.name = "home",
     .arguments = "+|-",
     .options = kProfile | kWait | kTimeLimit | kJson,
     .help =
         R"(Runs toward the home input (H+ or H-) and stops on it; the position counter becomes 0 there.
--wait and --timeout as for move: 0 only with the home input on where the motor stopped,
status 1 otherwise.
)",
     .read = words::direction,
     .run = action::home},
    {.name = "stop",
     .options = kWait | kTimeLimit | kJson,
     .sharesLine = true,
     .help = R"(Decelerates and stops (STOP). --wait polls until the motor stands still; --timeout
SECONDS limits that wait (status 8).
)",
     .read = words::none,
     .run = action::stop},
    {.name = "abort",
     .options = kJson,
     .sharesLine = true,
     .help = R"(Stops at once, without deceleration (ABORT).
)",
     .read = words::none,
     .run = action::abort},
    {.name = "set-position",
     .arguments = "N",
     .options = kJson,
     .sharesLine = true,
     .help = R"(Sets the position counter to N without moving (PX=N).
)",
     .read = words::position,
     .run = action::setPosition},
    {.name = "clear",
     .options = kJson,
     .help = R"(Clears latched limit errors (CLR).
)",
     .read = words::none,
     .run = action::clear},
    {.name = "set",
     .arguments = "SETTING VALUE",
     .options = kJson,
     .help =
         R"(A reply other than OK ends with status 1 (6 for ?BUSY). A POL reply that is not a number
within 24 bits changes nothing and ends with status 1.
)",
     .settings = kSettable,
     .read = words::setting,
     .run = action::set},
    {.name = "settings",
     .arguments = "save [FILE]|apply FILE|diff FILE",
     .options = kForce | kDryRun | kWithDeviceNumber | kJson,
     .summary = "save, apply or check a settings file",
     .help =
         R"(save reads the identity (product, {identity}, the time) and every setting ({file}) and writes them as a JSON settings file, to standard
output without FILE. An existing FILE is kept unless --force, which writes over a regular
file only; the file is written beside it, mode 0600 whatever the umask, and renamed into
place, so an interrupted save leaves the old one whole.

apply checks the whole FILE first, a regular file of at most 65536 bytes: an unknown key, a
missing or repeated one, a value of the wrong type or out of the controller's range, a file
of another format or one cut short is refused with the key, the value and the rule (status
2), and nothing is sent. It then
reads the controller, prints each difference ("CUR 1000 -> 1200", the controller's value
first), and sends only those, each read back: power first when it goes off and last when
it goes on; POL keeps every bit but the two it carries. The first setting refused or not
taken ends it with status 1, naming it and the settings sent before it. --dry-run sends
nothing. The device number is sent only with --with-device-number, which holds it to the
rule of DN= first. While the motor moves nothing is sent (status 1).

diff prints the differences as apply does and exits with 0 when there are none, 1 when
there are.
)",
     .read = words::settingsFile,
     .run = action::settings},
    {.name = "wait",
     .options = kTimeLimit | kJson,
     .summary = "until the motor stands",
     .help =
         R"(Polls MST and PX until the motor stands still, and prints where it stopped. It only
waits: Ctrl-C and --timeout SECONDS (status 8) end it without sending anything, and a limit
error latched while it waited ends it with status 7.
)",
     .read = words::none,
     .run = action::wait},
    {.name = "session",
     .options = kTimeLimit | kLeaveRunning,
     .summary = "commands from standard input",
     .help =
         R"(Opens the controller once and runs the commands read from standard input, one a line, in
the words of the command line (double quotes keep blanks in a word). Each line is answered
by one JSON object a line on standard output: {"input", "exit", "result"} or, when its exit
status is not 0, {"input", "exit", "error"}. -d, --id, --device-number and --lock-wait go
with 'session' itself; help, list and session are not taken in a line. --timeout SECONDS
is the limit of every wait in it that gives none of its own. A watch answers each reading
as an object of its own. Blank lines and lines whose first word starts with # are passed
over. A line runs only once its line feed came: a last line without one, or a line over
65536 bytes, is refused whole (status 2, nothing sent) and the session ends with status 2.
A line's --record or --library, and a NUL in a line, are refused (status 2). Input is read a
few lines ahead of the session, no more. At the end of input, and on Ctrl-C, SIGTERM, SIGHUP or SIGQUIT, a motion the
session started (send's too) is sent STOP unless --leave-running, and the controller is
closed; the session then exits with 0 (or ends by the signal). A lost reply ends it with
status 4 or 10 after its line: 10 once any motion of the session went out.
)",
     .read = words::none,
     .run = action::session},
    {.name = "replay",
     .arguments = "FILE",
     .onController = false,
     .summary = "a session recording, readable",
     .help =
         R"(Reads a session recording (--record, TRAVENOLDZR_RECORD) and prints it as a transcript:
each library call with its time in seconds from the start, each exchange numbered with its
command and reply, then a summary: the exchanges per command, those without a reply and the
time spent without one, the refused commands, the limit errors (?LIMIT, or MST's latched
bits) and the last 20 exchanges before the end. It talks to no controller. A recording that
breaks off (its last line cut short by a crash or a power loss, or a line that is not a
recording's) is shown up to the line before the break, every session in it, and then the line
is named and the status is 11; nothing after it is read. A file that is not a recording from its
first line on, or not a regular file, is status 2. The file is read a line at a time, so its
length does not show in the memory (a little for each session does); the summary lists at
most 1000 commands, refusals and limit errors of each session, and counts the rest.
)",
     .read = transcript::read,
     .run = transcript::run},
    {.name = "help",
     .arguments = "[COMMAND]",
     .onController = false,
     .summary = "this text, or a command's",
     .help = R"(The tool's help, or a command's.
)",
     .read = words::help,
     .run = nullptr},
};

// What the man page says a setting's key of `get --json` holds.
QString valuesOf(const Setting& s) {
    using device::Kind;
    // Taken before the switch because the cases for text, bit and on/off and the number text after
    // it all name the query.
    const QString query = CommandSet::text(s.query);
    // Listing each kind without a default lets a compiler warning point to a kind added later;
    // unhandled, it would be described as a number.
    switch (s.kind) {
        case Kind::Text:
            return QStringLiteral("the ") + query + QStringLiteral(" reply");
        case Kind::Word:
            // The meaning alone is the description here, so it has to make sense without the name
            // of the query.
            return CommandSet::text(s.meaning);
        case Kind::Bit:
            // Several settings can share one query, so the bit number is what tells them apart.
            // For query "POL" and bit 4 the text reads "high" or "low", POL bit 4.
            return QStringLiteral("\"high\" or \"low\", ") + query + QStringLiteral(" bit ") +
                   QString::number(s.bit);
        case Kind::OnOff:
            return QStringLiteral("\"on\" or \"off\" (") + query + u')';
        case Kind::Number:
            break;
    }
    // A number limited to listed values is described by that list in place of its unit, and this
    // has to be tested first because the general form below would leave the list out.
    if (!s.rule.only.empty()) return CommandSet::text(s.rule.accepted);
    // With unit "mA", meaning "drive current" and query "CUR" this gives "mA, drive current
    // (CUR)"; with no meaning it gives "mA (CUR)", the comma being added only along with a
    // meaning.
    return CommandSet::text(s.unit) +
           (s.meaning.empty() ? QString() : QStringLiteral(", ") + CommandSet::text(s.meaning)) +
           QStringLiteral(" (") + query + u')';
}

// get's keys in the order it asks: the controller's read-back order, a word's bits after it.
QList<JsonKey> getKeys() {
    // The outer loop goes by query and the inner one by setting, so settings that share a query
    // come out next to each other even when the settings table has them apart. With read-back
    // order A, B and settings x (B), y (A), z (B) the keys come out as y, x, z.
    QList<JsonKey> keys;
    for (const std::string_view query : device::kReadBackOrder) {
        for (const Setting& s : device::kSettings) {
            // A setting whose query is not in device::kReadBackOrder matches no pass and gets no
            // key, so a new query has to be entered there too. A query listed twice would repeat
            // its keys.
            if (s.query != query) continue;
            keys.append({QStringLiteral("get"), CommandSet::text(s.key), valuesOf(s)});
        }
    }
    return keys;
}

}  // namespace

// Describes what setting s sends to the controller, where valuesOf describes what reading it back
// yields. Both pick the wording by the kind of the setting, so a new kind needs a look at both.
QString effectOf(const Setting& s) {
    using device::Kind;
    // The command text up to the value. The cases below append to it directly, without a
    // separator, so it has to carry its own equals sign if the command uses one.
    const QString set = CommandSet::text(s.set);
    switch (s.kind) {
        case Kind::OnOff:
            // Both commands are spelled out in full: a set text of "EO=" gives "EO=1, EO=0".
            return set + u'1' + QStringLiteral(", ") + set + u'0';
        case Kind::Bit:
            // A bit has no command of its own to show, since it is changed inside the whole word.
            // The text therefore names the bit's meaning, its number and the query of the word,
            // and leaves the set text out.
            return CommandSet::text(s.meaning) + QStringLiteral(" (") + QString::number(s.bit) +
                   QStringLiteral(") of ") + CommandSet::text(s.query) +
                   QStringLiteral("; the other bits are kept");
        case Kind::Text:
            return set + CommandSet::text(s.usage);
        // Words and numbers share the wording below, and so does a kind that has no case here.
        default:
            break;
    }
    // With set text "CUR=", meaning "drive current" and unit "mA" this gives "CUR=, drive current
    // in mA".
    if (!s.meaning.empty()) {
        return set + QStringLiteral(", ") + CommandSet::text(s.meaning) + QStringLiteral(" in ") +
               CommandSet::text(s.unit);
    }
    // Without a meaning the unit follows the comma directly, and without a unit either the set
    // text stands alone, so no comma is left hanging at the end.
    return s.unit.empty() ? set : set + QStringLiteral(", ") + CommandSet::text(s.unit);
}

// Joins the fixed rows with those derived from the settings table into one list in display order.
// The span points into a static list that is never changed afterwards, so it stays valid after the
// call, up to the destruction of static objects at exit.
std::span<const JsonKey> jsonKeys() {
    // Built on the first call, since QString rows cannot be compile-time constants here; the
    // language makes the first run of this initializer happen once even with several threads
    // calling. It is const so that taking the span cannot detach the list and move its elements.
    static const QList<JsonKey> all = [] {
        QList<JsonKey> keys;
        for (const KeyText& k : kJsonKeys) {
            // Tested before any conversion: fromUtf8 turns a null pointer into a null string, so
            // without this the placeholder would be listed as a row with no key.
            if (!k.key) {
                // Appends the elements of the list one after another, so this one row of the table
                // grows into as many as there are settings read back.
                keys.append(getKeys());
            } else {
                keys.append({QString::fromUtf8(k.command), QString::fromUtf8(k.key),
                             QString::fromUtf8(k.unit)});
            }
        }
        return keys;
    }();
    return all;
}

// The table has static storage, so the span and pointers to its rows may be kept for the whole
// run.
std::span<const OptionEntry> options() { return kOptions; }
std::span<const Command> commands() { return kCommands; }

// The match is exact and case-sensitive, with no abbreviations: "stop" is found, "sto" and "Stop"
// are not. The returned pointer refers to the table row and must not be deleted.
const Command* findCommand(const QString& name) {
    for (const Command& c : kCommands) {
        if (name == QLatin1String(c.name)) return &c;
    }
    // Reached for an unknown or empty word; the caller has to test for null before using the row.
    return nullptr;
}

// The name is compared with its leading dashes, so "--json" is found and "json" is not. A value
// must already be split off: "--count=5" matches no row. Options that belong to no row here, such
// as -d or --lock-wait, also give null. Finding a row does not mean that the command at hand
// allows it; that is the test against the command's .options mask.
const OptionEntry* findOption(const QString& name) {
    for (const OptionEntry& o : kOptions) {
        if (name == QLatin1String(o.name)) return &o;
    }
    return nullptr;
}

// Searches only the settings the command itself carries. The row of set is the one that fills this
// list, so with another command the loop has nothing to visit and the answer is null.
const Setting* findSetting(const Command& command, const QString& name) {
    for (const Setting* s : command.settings) {
        // Compares the name typed after 'set', not the key used in JSON. The pointers need no null
        // test because the array behind them is filled to its last slot.
        if (name == CommandSet::text(s->name)) return s;
    }
    return nullptr;
}

}  // namespace zrctl
