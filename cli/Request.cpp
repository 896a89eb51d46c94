#include "Request.h"

#include <QMap>
#include <cstdio>

#include "CommandSet.h"
#include "Numbers.h"
#include "Quote.h"
#include "Unsendable.h"
#include "modTravenoldDC.h"

namespace zrctl {

namespace {

[[noreturn]] void usage(const QString& why) {
    std::fprintf(stderr, "zrctl: %s\nTry 'zrctl --help'.\n", qPrintable(why));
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

// The options each command takes; -d and --help go with every command.
const QMap<QString, QStringList>& commandOptions() {
    static const QMap<QString, QStringList> options{
        {QStringLiteral("list"), {QStringLiteral("--all"), QStringLiteral("--json")}},
        {QStringLiteral("status"), {QStringLiteral("--json"), QStringLiteral("--watch")}},
        {QStringLiteral("get"), {QStringLiteral("--json")}},
        {QStringLiteral("send"), {}},
        {QStringLiteral("move"),
         {QStringLiteral("--high"), QStringLiteral("--low"), QStringLiteral("--accel"),
          QStringLiteral("--wait")}},
        {QStringLiteral("jog"),
         {QStringLiteral("--high"), QStringLiteral("--low"), QStringLiteral("--accel")}},
        {QStringLiteral("home"),
         {QStringLiteral("--high"), QStringLiteral("--low"), QStringLiteral("--accel"),
          QStringLiteral("--wait")}},
        {QStringLiteral("stop"), {QStringLiteral("--wait")}},
        {QStringLiteral("abort"), {}},
        {QStringLiteral("set-position"), {}},
        {QStringLiteral("clear"), {}},
        {QStringLiteral("set"), {}},
        {QStringLiteral("help"), {}},
    };
    return options;
}

bool takesValue(const QString& option) {
    return option == QLatin1String("--high") || option == QLatin1String("--low") ||
           option == QLatin1String("--accel");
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

void readDevice(Request& r, const QString& value) {
    r.device = number(value, QStringLiteral("the controller index"));
}

}  // namespace

Request parse(const QStringList& args) {
    Request r;
    qsizetype i = 0;
    // Options of the tool, before the command.
    for (; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            r.help = true;
        } else if (a == QLatin1String("--version")) {
            r.version = true;
        } else if (a == QLatin1String("-d") || a == QLatin1String("--device")) {
            if (++i == args.size()) usage(a + QStringLiteral(" needs a controller index"));
            readDevice(r, args[i]);
        } else if (a.startsWith(QLatin1String("--device="))) {
            readDevice(r, a.mid(9));
        } else if (a.startsWith(u'-')) {
            usage(QStringLiteral("unknown option ") + quoted(a));
        } else {
            break;
        }
    }
    if (i == args.size()) return r;
    r.command = args[i++];
    if (!commandOptions().contains(r.command)) {
        usage(QStringLiteral("unknown command ") + quoted(r.command));
    }

    // A raw command may look like anything, an option included: after "send" every word is a
    // command, unless help is all that is asked.
    if (r.command == QLatin1String("send")) {
        r.commands = args.mid(i);
        if (r.commands == QStringList{QStringLiteral("--help")}) {
            r.help = true;
            return r;
        }
        if (!r.commands.isEmpty() && r.commands.first() == QLatin1String("--")) {
            r.commands.removeFirst();
        }
        if (r.commands.isEmpty()) usage(QStringLiteral("send: expected COMMAND..."));
        for (const QString& c : r.commands) {
            if (c.isEmpty()) usage(QStringLiteral("an empty command"));
            sendable(c, QStringLiteral("the command"), QStringLiteral("the controller"));
        }
        return r;
    }

    const QStringList& allowed = commandOptions()[r.command];
    QStringList words;
    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        QString a = args[i];
        if (optionsEnded || positional(a)) {
            words << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            r.help = true;
            continue;
        }
        if (a == QLatin1String("-d") || a == QLatin1String("--device")) {
            if (++i == args.size()) usage(a + QStringLiteral(" needs a controller index"));
            readDevice(r, args[i]);
            continue;
        }
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = a.indexOf(u'='); eq > 0) {
            value = a.mid(eq + 1);
            a.truncate(eq);
            hasValue = true;
        }
        if (a == QLatin1String("--device")) {
            readDevice(r, value);
            continue;
        }
        if (!allowed.contains(a)) {
            usage(r.command + QStringLiteral(": unknown option ") + quoted(args[i]));
        }
        if (takesValue(a)) {
            if (!hasValue) {
                if (++i == args.size()) usage(a + QStringLiteral(" needs a number"));
                value = args[i];
            }
            const int32_t n = number(value, a);
            (a == QLatin1String("--high")  ? r.high
             : a == QLatin1String("--low") ? r.low
                                           : r.accel) = n;
            continue;
        }
        if (hasValue) usage(a + QStringLiteral(" takes no value"));
        if (a == QLatin1String("--all")) r.all = true;
        if (a == QLatin1String("--json")) r.json = true;
        if (a == QLatin1String("--watch")) r.watch = true;
        if (a == QLatin1String("--wait")) r.wait = true;
    }
    if (r.help) return r;

    const QString& c = r.command;
    if (c == QLatin1String("help")) {
        if (words.size() > 1) usage(QStringLiteral("help: expected at most one command"));
        r.help = true;
        r.command = words.value(0);
        if (!r.command.isEmpty() && !commandOptions().contains(r.command)) {
            usage(QStringLiteral("unknown command ") + quoted(r.command));
        }
    } else if (c == QLatin1String("move")) {
        expectCount(words, 2, c, QStringLiteral("abs|inc|inc-home N"));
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
    } else if (c == QLatin1String("jog") || c == QLatin1String("home")) {
        expectCount(words, 1, c, QStringLiteral("+ or -"));
        r.plus = oneOf(words[0], QStringLiteral("+"), QStringLiteral("-"), c);
    } else if (c == QLatin1String("set-position")) {
        expectCount(words, 1, c, QStringLiteral("N"));
        r.number = number(words[0], QStringLiteral("the position"));
    } else if (c == QLatin1String("set")) {
        if (words.isEmpty()) usage(QStringLiteral("set: expected a setting and its value"));
        r.what = words[0];
        const QString& w = r.what;
        expectCount(words, 2, c, w + QStringLiteral(" VALUE"));
        const QString& v = words[1];
        if (w == QLatin1String("microstep")) {
            r.number = number(v, QStringLiteral("the microstep"));
            if (r.number != 1 && r.number != 2 && r.number != 4 && r.number != 8) {
                usage(QStringLiteral("set microstep: expected 1, 2, 4 or 8, not ") + quoted(v));
            }
        } else if (w == QLatin1String("power")) {
            r.on = oneOf(v, QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("power"));
        } else if (w == QLatin1String("current") || w == QLatin1String("idle-current")) {
            r.number = number(v, QStringLiteral("the current"));
        } else if (w == QLatin1String("direction") || w == QLatin1String("limit-polarity")) {
            r.on = oneOf(v, QStringLiteral("high"), QStringLiteral("low"), w);
        } else if (w == QLatin1String("device-number")) {
            r.text = v;
            // The text goes out after "DN=": the room it has is what the frame leaves.
            const QString command = CommandSet::deviceNumber(v);
            sendable(command, QStringLiteral("the device number"), QStringLiteral("the field"),
                     command.size() - v.size());
        } else {
            usage(QStringLiteral("set: unknown setting ") + quoted(w));
        }
    } else {
        expectCount(words, 0, c, QStringLiteral("no arguments"));
    }
    return r;
}

}  // namespace zrctl
