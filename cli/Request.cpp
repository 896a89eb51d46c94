#include "Request.h"

#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Console.h"
#include "link/CommandSet.h"
#include "link/LibraryOption.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/Unsendable.h"
#include "settings/SettingsDisk.h"

namespace zrctl {

namespace {

// The reason quotes what was typed, which may hold control characters: shown escaped, as
// plain output shows every text from outside.
[[noreturn]] void usage(const QString& why) { throw Exit{kUsage, Console::escaped(why)}; }
// A reason whose parts are already shown as they must be (a file's path, then the rest escaped).
[[noreturn]] void usageShown(const QString& shown) { throw Exit{kUsage, shown}; }

// A number typed for the tool is whole, as the controller takes it: a sign and decimal digits,
// nothing else. The panel's strict conversion would round a fraction, and a script's computed
// 2.5 would then move to 2 and report success; a fraction here is a mistake to be told.
std::optional<int32_t> whole32(const QString& text) {
    const qsizetype i = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
    }
    // Digits only, so the strict conversion reads them exactly and checks the range.
    return Numbers::strict32(text);
}

int32_t number(const QString& text, const QString& what) {
    const auto n = whole32(text);
    if (n) return *n;
    // Digits with a point or an exponent are a number, only not a whole one.
    const bool digits =
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
    const bool fraction = text.contains(u'.') || text.contains(u'e', Qt::CaseInsensitive);
    usage(what + u' ' + quoted(text) +
          (digits && fraction ? QStringLiteral(" is not a whole number")
                              : QStringLiteral(" is not a 32-bit number")));
}

// A text that goes out as a command as it stands: it must fit a frame and every character must
// have a single-byte code.
void sendable(const QString& command, const QString& what, const QString& taker,
              qsizetype prefix = 0) {
    const QString why = unsendableReason(command, what, taker, prefix, Wording::Clause);
    if (!why.isEmpty()) usage(why);
}

bool oneOf(const QString& text, const QString& yes, const QString& no, const QString& what) {
    if (text == yes) return true;
    if (text == no) return false;
    usage(what + QStringLiteral(" must be ") + yes + QStringLiteral(" or ") + no +
          QStringLiteral(", not ") + quoted(text));
}

// A word that stands for itself rather than an option: "-" (a direction) and negative numbers.
bool positional(const QString& arg) {
    return !arg.startsWith(u'-') || arg == QLatin1String("-") || Numbers::strict32(arg);
}

void expectCount(const QStringList& words, qsizetype n, const QString& command,
                 const QString& form) {
    if (words.size() < n) usage(command + QStringLiteral(": expected ") + form);
    if (words.size() > n) {
        usage(command + QStringLiteral(": unexpected ") + quoted(words[n]) +
              QStringLiteral(" (expected ") + form + u')');
    }
}

const Command& knownCommand(const QString& name) {
    const Command* c = findCommand(name);
    if (!c) usage(QStringLiteral("unknown command ") + quoted(name));
    return *c;
}

void readDevice(Request& r, const QString& value) {
    r.device = number(value, QStringLiteral("the controller index"));
}

// Seconds, to the millisecond.
int32_t seconds(const QString& value, const QString& what) {
    const auto ms = Numbers::strictScaled32(value, 3);
    if (!ms || *ms < 0) {
        usage(what + u' ' + quoted(value) + QStringLiteral(" is not a number of seconds"));
    }
    return *ms;
}

// The options that pick the controller: one way at a time.
bool picked(const Request& r) { return r.device || r.id || r.deviceNumber; }

// The value of an option given as --name value or --name=value; moves `i` past it.
bool valueOption(const QStringList& args, qsizetype& i, const QString& name, QString& value) {
    const QString& a = args[i];
    if (a == name) {
        if (++i == args.size()) usage(a + QStringLiteral(" needs a value"));
        value = args[i];
        return true;
    }
    if (a.startsWith(name + u'=')) {
        value = a.mid(name.size() + 1);
        return true;
    }
    return false;
}

// The options that go with the tool and with every command: help and the controller. Moves `i`
// past a value it takes; false for any other word.
bool commonOption(const QStringList& args, qsizetype& i, Request& r) {
    const QString& a = args[i];
    QString value;
    const bool pickedBefore = picked(r);
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
        r.help = true;
        return true;
    }
    if (a == QLatin1String("-d") || a == QLatin1String("--device")) {
        if (++i == args.size()) usage(a + QStringLiteral(" needs a controller index"));
        readDevice(r, args[i]);
    } else if (a.startsWith(QLatin1String("--device="))) {
        readDevice(r, a.mid(9));
    } else if (valueOption(args, i, QStringLiteral("--id"), value)) {
        r.id = value;
    } else if (valueOption(args, i, QStringLiteral("--device-number"), value)) {
        r.deviceNumber = value;
    } else if (valueOption(args, i, QStringLiteral("--lock-wait"), value)) {
        r.lockWaitMs = seconds(value, QStringLiteral("--lock-wait"));
        return true;
    } else {
        return false;
    }
    if (pickedBefore) usage(QStringLiteral("-d, --id and --device-number pick one controller"));
    return true;
}

// The tool's options, before the command; returns where the command stands.
qsizetype readToolOptions(const QStringList& args, Request& r, bool* jsonErrors) {
    qsizetype i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (commonOption(args, i, r)) continue;
        if (a == QLatin1String("--version")) {
            r.version = true;
        } else if (QString value; valueOption(args, i, QStringLiteral("--record"), value)) {
            r.record = value;
        } else if (valueOption(args, i, QStringLiteral("--library"), value)) {
            QString refused;
            r.library = libraryFileName(value, refused);
            if (r.library->isEmpty()) usage(refused);
        } else if (a == QLatin1String("--json")) {
            r.json = true;
            if (jsonErrors) *jsonErrors = true;
        } else if (a.startsWith(u'-')) {
            usage(QStringLiteral("unknown option ") + quoted(a));
        } else {
            break;
        }
    }
    return i;
}

// One of the command's own options, as --name, --name=value or --name value; moves `i` past a
// value it takes.
void readCommandOption(const QStringList& args, qsizetype& i, const Command& c, Request& r) {
    QString name = args[i];
    QString value;
    bool hasValue = false;
    if (const qsizetype eq = name.indexOf(u'='); eq > 0) {
        value = name.mid(eq + 1);
        name.truncate(eq);
        hasValue = true;
    }
    const OptionEntry* o = findOption(name);
    if (!o || !(c.options & o->option)) {
        usage(r.command + QStringLiteral(": unknown option ") + quoted(args[i]));
    }
    if (o->read) {
        if (!hasValue) {
            if (++i == args.size()) usage(name + QStringLiteral(" needs a value"));
            value = args[i];
        }
        o->read(r, value);
        return;
    }
    if (hasValue) usage(name + QStringLiteral(" takes no value"));
    r.*(o->flag) = true;
}

// The options after the command, wherever they stand among its words; returns the words.
QStringList readCommandOptions(const QStringList& args, qsizetype i, const Command& c, Request& r) {
    QStringList words;
    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded || positional(a)) {
            words << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!commonOption(args, i, r)) {
            readCommandOption(args, i, c, r);
        }
    }
    return words;
}

// A setting's value, checked into the request as its kind reads.
void settingValue(Request& r, const Setting& s, const QString& value) {
    using device::Kind;
    switch (s.kind) {
        case Kind::OnOff:
            r.on = oneOf(value, QStringLiteral("on"), QStringLiteral("off"), r.what);
            return;
        case Kind::Bit:
            r.on = oneOf(value, QStringLiteral("high"), QStringLiteral("low"), r.what);
            return;
        case Kind::Text: {
            r.text = value;
            // The text goes out after the command's verb: the room it has is what the frame
            // leaves.
            const QString command = CommandSet::setText(s, value);
            sendable(command, CommandSet::text(s.meaning), QStringLiteral("the field"),
                     command.size() - value.size());
            return;
        }
        default:
            break;
    }
    r.number = number(value, r.what);
    // A setting of a few values is held to them here, as settings files are: a range is the
    // controller's to refuse.
    if (!s.rule.only.empty() && !s.rule.accepts(r.number)) {
        usage(QStringLiteral("set ") + r.what + QStringLiteral(": expected ") +
              CommandSet::text(s.rule.accepted) + QStringLiteral(", not ") + quoted(value));
    }
}

[[noreturn]] void refusedFile(const QString& file, const SettingsFile::Refusal& why) {
    usageShown(Console::shownPath(file) + Console::escaped(QStringLiteral(": ") + why.text() +
                                                           QStringLiteral("; nothing was sent")));
}

}  // namespace

Request parse(const QStringList& args, bool* jsonErrors) {
    Request r;
    qsizetype i = readToolOptions(args, r, jsonErrors);
    if (i == args.size()) return r;
    r.command = args[i++];
    const Command& c = knownCommand(r.command);
    if (c.raw) {
        c.read(r, args.mid(i));
        return r;
    }
    // An error in the words before it is still one JSON object.
    if (jsonErrors && args.mid(i).contains(QStringLiteral("--json"))) *jsonErrors = true;
    const QStringList words = readCommandOptions(args, i, c, r);
    if (!r.help) c.read(r, words);
    // A time limit is a wait: a motion with one is watched to its end.
    if (r.timeoutMs && (r.command == QLatin1String("move") || r.command == QLatin1String("home") ||
                        r.command == QLatin1String("stop"))) {
        r.wait = true;
    }
    if ((r.count || r.untilIdle) && !r.watch)
        usage(r.command + QStringLiteral(": --count and --until go with --watch"));
    if (r.timeoutMs && r.command == QLatin1String("status") && !r.watch) {
        usage(QStringLiteral("status: --timeout goes with --watch"));
    }
    return r;
}

QStringList splitLine(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = inWord = true;
        } else if (c == u' ' || c == u'\t' || c == u'\r') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) usage(QStringLiteral("a double quote is not closed"));
    if (inWord) words << word;
    return words;
}

Request parseLine(const QStringList& words) {
    if (words.isEmpty()) usage(QStringLiteral("an empty line"));
    const Command* c = findCommand(words.first());
    if (c && (!c->onController || c->run == action::session)) {
        usage(words.first() + QStringLiteral(" is not taken in a session"));
    }
    Request r = parse(words);
    if (r.help || r.version || picked(r) || r.lockWaitMs) {
        usage(
            QStringLiteral("a session's line takes no -d, --id, --device-number, --lock-wait, "
                           "--help or --version"));
    }
    return r;
}

namespace words {

void none(Request& r, const QStringList& words) {
    expectCount(words, 0, r.command, QStringLiteral("no arguments"));
}

// A raw command may look like anything, an option included, unless help is all that is asked.
void commands(Request& r, const QStringList& words) {
    r.commands = words;
    if (r.commands == QStringList{QStringLiteral("--help")}) {
        r.help = true;
        return;
    }
    if (!r.commands.isEmpty() && r.commands.first() == QLatin1String("--")) {
        r.commands.removeFirst();
    }
    if (r.commands.isEmpty()) usage(QStringLiteral("send: expected COMMAND..."));
    for (const QString& c : r.commands) {
        if (c.isEmpty()) usage(QStringLiteral("an empty command"));
        sendable(c, QStringLiteral("the command"), QStringLiteral("the controller"));
    }
}

void move(Request& r, const QStringList& words) {
    // The words the usage line shows for it, from the command table.
    expectCount(words, 2, r.command, QLatin1String(findCommand(r.command)->arguments));
    r.what = words[0];
    if (r.what != QLatin1String("abs") && r.what != QLatin1String("inc") &&
        r.what != QLatin1String("inc-home")) {
        usage(QStringLiteral("move: expected abs, inc or inc-home, not ") + quoted(r.what));
    }
    r.number = number(words[1], QStringLiteral("the position"));
    // A relative move carries its distance without a sign, so the one distance no 32-bit
    // number can carry that way is refused here.
    if (r.what != QLatin1String("abs") && r.number == INT32_MIN) {
        usage(QStringLiteral("move: the distance ") + words[1] +
              QStringLiteral(" is out of range"));
    }
}

void direction(Request& r, const QStringList& words) {
    expectCount(words, 1, r.command, QStringLiteral("+ or -"));
    r.plus = oneOf(words[0], QStringLiteral("+"), QStringLiteral("-"), r.command);
}

void position(Request& r, const QStringList& words) {
    expectCount(words, 1, r.command, QStringLiteral("N"));
    r.number = number(words[0], QStringLiteral("the position"));
}

void setting(Request& r, const QStringList& words) {
    if (words.isEmpty()) usage(QStringLiteral("set: expected a setting and its value"));
    r.what = words[0];
    expectCount(words, 2, r.command, r.what + QStringLiteral(" VALUE"));
    const Setting* s = findSetting(*findCommand(r.command), r.what);
    if (!s) usage(QStringLiteral("set: unknown setting ") + quoted(r.what));
    settingValue(r, *s, words[1]);
}

void help(Request& r, const QStringList& words) {
    if (words.size() > 1) usage(QStringLiteral("help: expected at most one command"));
    r.help = true;
    r.command = words.value(0);
    if (!r.command.isEmpty()) knownCommand(r.command);
}

void high(Request& r, const QString& value) { r.high = number(value, QStringLiteral("--high")); }
void low(Request& r, const QString& value) { r.low = number(value, QStringLiteral("--low")); }
void accel(Request& r, const QString& value) { r.accel = number(value, QStringLiteral("--accel")); }
void timeout(Request& r, const QString& value) {
    r.timeoutMs = seconds(value, QStringLiteral("--timeout"));
}
void count(Request& r, const QString& value) {
    r.count = number(value, QStringLiteral("--count"));
    if (*r.count < 1) usage(QStringLiteral("--count must be 1 or more, not ") + quoted(value));
}
void until(Request& r, const QString& value) {
    if (value != QLatin1String("idle")) {
        usage(QStringLiteral("--until takes idle, not ") + quoted(value));
    }
    r.untilIdle = true;
}

void settingsFile(Request& r, const QStringList& words) {
    const QString form = QLatin1String(findCommand(r.command)->arguments);
    if (words.isEmpty()) usage(r.command + QStringLiteral(": expected ") + form);
    r.what = words[0];
    const bool save = r.what == QLatin1String("save");
    if (!save && r.what != QLatin1String("apply") && r.what != QLatin1String("diff")) {
        usage(r.command + QStringLiteral(": expected save, apply or diff, not ") + quoted(r.what));
    }
    if (save && words.size() == 1) {
        expectCount(words, 1, r.command, form);
    } else {
        expectCount(words, 2, r.command, form);
        r.file = words[1];
    }
    if (r.force && !save) usage(r.command + QStringLiteral(": --force goes with save"));
    if ((r.dryRun || r.withDeviceNumber) && r.what != QLatin1String("apply")) {
        usage(r.command + QStringLiteral(": --dry-run and --with-device-number go with apply"));
    }
    // Each message below is shown once: the file's name by Console::shownPath, the rest (what
    // the file holds among it) escaped as a whole.
    if (save) {
        if (const QString why = SettingsFile::saveRefusal(r.file, r.force); !why.isEmpty()) {
            throw Exit{kRefused, QStringLiteral("cannot write ") + Console::shownPath(r.file) +
                                     Console::escaped(QStringLiteral(": ") + forceHint(why))};
        }
        return;
    }
    // The whole file is read and checked before any controller is opened: a regular file only,
    // so a FIFO or a device cannot hold the tool up, and one larger than any settings file is
    // refused whole.
    const SettingsFile::Loaded loaded = SettingsFile::load(r.file);
    if (!loaded.parsed) {
        usageShown(QStringLiteral("cannot read ") + Console::shownPath(r.file) +
                   Console::escaped(QStringLiteral(": ") + loaded.cannotRead));
    }
    const SettingsFile::Parsed& parsed = *loaded.parsed;
    if (!parsed.contents) refusedFile(r.file, parsed.refusal);
    // The device number is held to the rule of the command that would send it, and only then.
    if (r.withDeviceNumber) {
        if (const auto why = SettingsFile::unsendableDeviceNumber(*parsed.contents)) {
            refusedFile(r.file, *why);
        }
    }
    r.contents = parsed.contents;
}

}  // namespace words

}  // namespace zrctl
