#include "Request.h"

#include <cstdio>

#include "CommandSet.h"
#include "Console.h"
#include "Numbers.h"
#include "Quote.h"
#include "Unsendable.h"

namespace zrctl {

namespace {

// The reason quotes what was typed, which may hold control characters: shown escaped, as
// plain output shows every text from outside.
[[noreturn]] void usage(const QString& why) {
    std::fprintf(stderr, "zrctl: %s\nTry 'zrctl --help'.\n", qPrintable(Console::escaped(why)));
    throw Exit{kUsage};
}

int32_t number(const QString& text, const QString& what) {
    const auto n = Numbers::strict32(text);
    if (!n) usage(what + u' ' + quoted(text) + QStringLiteral(" is not a 32-bit number"));
    return *n;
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

// The options that go with the tool and with every command: help and the controller. Moves `i`
// past a value it takes; false for any other word.
bool commonOption(const QStringList& args, qsizetype& i, Request& r) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
        r.help = true;
    } else if (a == QLatin1String("-d") || a == QLatin1String("--device")) {
        if (++i == args.size()) usage(a + QStringLiteral(" needs a controller index"));
        readDevice(r, args[i]);
    } else if (a.startsWith(QLatin1String("--device="))) {
        readDevice(r, a.mid(9));
    } else {
        return false;
    }
    return true;
}

// The tool's options, before the command; returns where the command stands.
qsizetype readToolOptions(const QStringList& args, Request& r) {
    qsizetype i = 0;
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (commonOption(args, i, r)) continue;
        if (a == QLatin1String("--version")) {
            r.version = true;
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
    if (o->number) {
        if (!hasValue) {
            if (++i == args.size()) usage(name + QStringLiteral(" needs a number"));
            value = args[i];
        }
        r.*(o->number) = number(value, name);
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

}  // namespace

Request parse(const QStringList& args) {
    Request r;
    qsizetype i = readToolOptions(args, r);
    if (i == args.size()) return r;
    r.command = args[i++];
    const Command& c = knownCommand(r.command);
    if (c.raw) {
        c.read(r, args.mid(i));
        return r;
    }
    const QStringList words = readCommandOptions(args, i, c, r);
    if (!r.help) c.read(r, words);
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
    s->read(r, words[1]);
}

void help(Request& r, const QStringList& words) {
    if (words.size() > 1) usage(QStringLiteral("help: expected at most one command"));
    r.help = true;
    r.command = words.value(0);
    if (!r.command.isEmpty()) knownCommand(r.command);
}

void microstep(Request& r, const QString& value) {
    r.number = number(value, QStringLiteral("the microstep"));
    if (r.number != 1 && r.number != 2 && r.number != 4 && r.number != 8) {
        usage(QStringLiteral("set microstep: expected 1, 2, 4 or 8, not ") + quoted(value));
    }
}

void power(Request& r, const QString& value) {
    r.on = oneOf(value, QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("power"));
}

void current(Request& r, const QString& value) {
    r.number = number(value, QStringLiteral("the current"));
}

void polarity(Request& r, const QString& value) {
    r.on = oneOf(value, QStringLiteral("high"), QStringLiteral("low"), r.what);
}

void deviceNumber(Request& r, const QString& value) {
    r.text = value;
    // The text goes out after "DN=": the room it has is what the frame leaves.
    const QString command = CommandSet::deviceNumber(value);
    sendable(command, QStringLiteral("the device number"), QStringLiteral("the field"),
             command.size() - value.size());
}

}  // namespace words

}  // namespace zrctl
