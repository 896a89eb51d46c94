#include "Commands.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <vector>

#include "CommandSet.h"
#include "Console.h"
#include "Numbers.h"
#include "Quote.h"
#include "StatusWord.h"
#include "TravenoldComBinding.h"
#include "modTravenoldDC.h"

namespace zrctl {

namespace {

using namespace CommandSet;
using namespace StatusWord;

bool opened = false;
bool loaded = false;

// How often a wait asks, and how often a person needs to see it.
constexpr int kPollMs = 10;
// A wait skips a poll whose status word it cannot read; this many in a row (100 ms and more of
// nothing but unreadable replies) is a controller the wait cannot follow, and it gives up.
constexpr int kMaxUnreadablePolls = 10;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

[[noreturn]] void fail(int status, const QString& why) {
    Console::error(why);
    throw Exit{status};
}

// Text from the controller or the command line as plain output and messages show it; JSON
// escapes its own.
QString shown(const QString& text) { return Console::escaped(text); }
QString shownQuoted(const QString& text) { return Console::escaped(quoted(text)); }

void printJson(const QJsonDocument& doc) {
    Console::line(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
}

// One exchange; a lost reply never returns here (the Host ends the tool).
QString ask(const QString& command) {
    QString reply;
    SendCommand(command, reply);
    return reply;
}

void expectOK(const QString& command) {
    const QString reply = ask(command);
    if (reply != QLatin1String("OK")) {
        fail(kRefused, QStringLiteral("the controller refused ") + shownQuoted(command) +
                           QStringLiteral(": ") + shown(reply));
    }
}

struct Controller {
    int32_t index;
    QString product;
    bool zr;
};

std::vector<Controller> findControllers() {
    int32_t count = 0;
    const int32_t result = TravenoldCom::GetNumDevices(&count);
    loaded = true;
    if (result != 1) fail(kNoDevice, QStringLiteral("the library could not count the controllers"));
    std::vector<Controller> found;
    QByteArray buffer(TRAVENOLDCOM_PRODUCT_BUFFER_SIZE, '\0');
    for (int32_t i = 0; i < count; ++i) {
        buffer.fill('\0');
        TravenoldCom::GetProductString(i, buffer.data(), 0);
        const QString text = ByteArrayToString(buffer);
        found.push_back({i, text, IsZRProduct(text)});
    }
    return found;
}

QString listing(const std::vector<Controller>& found) {
    QString text;
    for (const Controller& c : found) {
        text += QStringLiteral("\n  ") + QString::number(c.index) + QStringLiteral("  ") +
                shown(c.product);
    }
    return found.empty() ? QStringLiteral("\n  (none)") : text;
}

void open(const Request& r) {
    const std::vector<Controller> found = findControllers();
    int32_t index = 0;
    if (r.device) {
        index = *r.device;
        if (index < 0 || static_cast<size_t>(index) >= found.size()) {
            fail(kNoDevice, QStringLiteral("there is no controller ") + QString::number(index) +
                                QStringLiteral("; attached:") + listing(found));
        }
    } else {
        std::vector<int32_t> zr;
        for (const Controller& c : found) {
            if (c.zr) zr.push_back(c.index);
        }
        if (zr.size() != 1) {
            fail(kNoDevice,
                 QStringLiteral("%1; attached:%2")
                     .arg(zr.empty() ? QStringLiteral("no ZR controller is attached")
                                     : QStringLiteral("several ZR controllers are attached; "
                                                      "choose one with -d INDEX"),
                          listing(found)));
        }
        index = zr.front();
    }
    TravenoldCom::SetTimeouts(1000, 1000);
    if (TravenoldCom::Open(index, &DeviceHandle) == 0) {
        fail(kNoDevice, QStringLiteral("cannot open controller %1: it is in use by another "
                                       "program, or it failed")
                            .arg(index));
    }
    opened = true;
}

// A number as it came, or the reply's text when it is not one.
QJsonValue numberOrText(const QString& reply) {
    if (const auto n = Numbers::strict32(reply)) return *n;
    return reply;
}

struct Reading {
    QString current, position, status;
    std::optional<int32_t> word;  // empty when the status reply is not a number
};

Reading readStatus() {
    Reading s;
    s.current = ask(CCR);
    s.position = ask(PX);
    s.status = ask(MST);
    s.word = StatusWord::read(s.status);
    return s;
}

QJsonValue lenientNumber(const QString& reply) {
    if (const auto n = Numbers::lenient(reply)) return *n;
    return reply;
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// How a reading is shown: a line per value, one line per reading, or one line rewritten.
enum class Layout { Lines, Line, InPlace };

// The panel keeps its display when it cannot read a status word; a reading shown once has no
// display to keep, so the state and the inputs show as unknown and the reply as it came.
void showStatus(const Reading& s, bool json, Layout layout) {
    const QJsonValue position = lenientNumber(s.position);
    const QJsonValue current = lenientNumber(s.current);
    if (json) {
        auto input = [&s](int32_t bit) {
            return s.word ? QJsonValue(has(*s.word, bit)) : QJsonValue(QJsonValue::Null);
        };
        printJson(QJsonDocument(
            QJsonObject{{"position", position},
                        {"current", current},
                        {"state", s.word ? QJsonValue(stateText(*s.word)) : QJsonValue()},
                        {"home", input(kHome)},
                        {"minusLimit", input(kMinusLimit)},
                        {"plusLimit", input(kPlusLimit)},
                        {"status", s.word ? QJsonValue(*s.word) : QJsonValue(s.status)}}));
        return;
    }
    auto text = [](const QJsonValue& v) {
        return v.isDouble() ? QString::number(v.toInteger()) : shown(v.toString());
    };
    const QString unknown = QStringLiteral("unknown");
    const QString state = s.word ? stateText(*s.word) : unknown;
    auto input = [&](int32_t bit) { return s.word ? onOff(has(*s.word, bit)) : unknown; };
    const QString word = s.word ? QString::number(*s.word) : shown(s.status);
    if (layout != Layout::Lines) {
        const QStringList parts = {QStringLiteral("position ") + text(position),
                                   QStringLiteral("current ") + text(current),
                                   state,
                                   QStringLiteral("home ") + input(kHome),
                                   QStringLiteral("-limit ") + input(kMinusLimit),
                                   QStringLiteral("+limit ") + input(kPlusLimit),
                                   QStringLiteral("status ") + word};
        const QString line = parts.join(QStringLiteral("  "));
        if (layout == Layout::InPlace) {
            Console::progress(line);
        } else {
            Console::line(line);
        }
        return;
    }
    Console::line(QStringLiteral("position  ") + text(position));
    Console::line(QStringLiteral("current   ") + text(current));
    Console::line(QStringLiteral("state     ") + state);
    Console::line(QStringLiteral("home      ") + input(kHome));
    Console::line(QStringLiteral("-limit    ") + input(kMinusLimit));
    Console::line(QStringLiteral("+limit    ") + input(kPlusLimit));
    Console::line(QStringLiteral("status    ") + word);
}

// Ctrl-C, SIGTERM or SIGHUP while the motor may be running: stop it before leaving.
[[noreturn]] void interrupt() {
    const QString reply = ask(STOP);
    const QString why = QStringLiteral("interrupted (") + Console::interruptName() + u')';
    if (reply == QLatin1String("OK")) fail(kInterrupted, why + QStringLiteral(": STOP sent"));
    fail(kInterrupted, why + QStringLiteral(": STOP sent, and the controller answered ") +
                           shownQuoted(reply) + QStringLiteral("; the motor may still be moving"));
}

// Sends a motion command, unless Ctrl-C came during the exchanges before it (the profile, the
// status and position reads): then the motor is left as it was and the tool ends.
void startMotion(const QString& command) {
    if (Console::interrupted()) {
        fail(kInterrupted, QStringLiteral("interrupted (") + Console::interruptName() +
                               QStringLiteral("): ") + shownQuoted(command) +
                               QStringLiteral(" was not sent"));
    }
    expectOK(command);
}

void profile(const Request& r) {
    if (r.high) expectOK(highSpeed(*r.high));
    if (r.low) expectOK(lowSpeed(*r.low));
    if (r.accel) expectOK(accel(*r.accel));
}

// The limit errors latched before a motion starts: they are not the motion's, and a move away
// from a limit is allowed with its error still latched. An unreadable word counts as none
// latched: a latched error then ends the wait as a limit hit (status 1), never as a success.
int32_t latchedErrors() {
    const auto word = StatusWord::read(ask(MST));
    return word ? BitAnd24(*word, kLimitErrors) : 0;
}

// Polls until the motion ends. A limit error that was not latched before the motion ends the
// wait with status 1. A poll whose status word cannot be read decides nothing; too many in a
// row end the wait with status 1, saying the motor may still be moving.
void waitForStop(const QString& target, int32_t latchedBefore) {
    Console::catchInterrupt();
    const bool terminal = Console::isTerminal();
    auto shownAt = std::chrono::steady_clock::time_point{};
    QString position;
    int32_t word = 0;
    int unreadable = 0;
    for (;;) {
        if (Console::interrupted()) interrupt();
        // The state first: once it shows the motor standing, the position read after it is final.
        const QString reply = ask(MST);
        const auto read = StatusWord::read(reply);
        // Shown on the progress line and in messages: as plain output shows a reply.
        position = shown(ask(PX));
        if (!read) {
            if (++unreadable >= kMaxUnreadablePolls) {
                if (terminal) Console::endProgress();
                fail(
                    kRefused,
                    QStringLiteral("the controller answered ") + shownQuoted(reply) +
                        QStringLiteral(" to ") + QString::number(unreadable) +
                        QStringLiteral(" status requests in a row; the wait gave up at position ") +
                        position +
                        QStringLiteral(" and the motor may still be moving (zrctl stop stops it)"));
            }
            if (Console::interrupted()) interrupt();
            Console::pause(kPollMs);
            continue;
        }
        unreadable = 0;
        word = *read;
        const bool moving = BitAnd24(word, kMotionBits) != 0;
        const bool limit = BitAnd24(word, kLimitErrors - latchedBefore) != 0;
        const auto now = std::chrono::steady_clock::now();
        if (terminal && (!moving || limit || now - shownAt >= kProgressEvery)) {
            shownAt = now;
            Console::progress(QStringLiteral("position ") + position + QStringLiteral("  target ") +
                              target + QStringLiteral("  ") + stateText(word));
        }
        if (!moving || limit) break;
        if (Console::interrupted()) interrupt();
        Console::pause(kPollMs);
    }
    if (terminal) {
        Console::endProgress();
    } else {
        Console::line(position);
    }
    if (BitAnd24(word, kLimitErrors - latchedBefore) != 0) {
        fail(kRefused, stateText(word) +
                           QStringLiteral(": the motor stopped at a limit, position ") + position);
    }
}

// Only this bit of the polarity word changes; every other bit goes back as it was.
void polarityBit(int32_t bit, bool high) {
    const QString reply = ask(POL);
    const auto word = Numbers::word24(reply);
    if (!word) {
        // Writing a guess would overwrite the other polarity bit.
        fail(kRefused, QStringLiteral("the controller answered ") + shownQuoted(reply) +
                           QStringLiteral(" when asked for its polarity; the polarity was not "
                                          "changed"));
    }
    expectOK(polarityWith(*word, bit, high));
}

}  // namespace

namespace action {

void list(const Request& r) {
    const std::vector<Controller> found = findControllers();
    QJsonArray array;
    int listed = 0;
    for (const Controller& c : found) {
        if (!c.zr && !r.all) continue;
        ++listed;
        if (r.json) {
            array.append(QJsonObject{{"index", c.index}, {"product", c.product}, {"zr", c.zr}});
        } else {
            Console::line(QString::number(c.index) + QStringLiteral("  ") + shown(c.product));
        }
    }
    if (r.json) printJson(QJsonDocument(array));
    if (listed == 0) {
        fail(kNoDevice, r.all ? QStringLiteral("no controller is attached")
                              : QStringLiteral("no ZR controller is attached"));
    }
}

void status(const Request& r) {
    if (!r.watch) {
        const Reading s = readStatus();
        showStatus(s, r.json, Layout::Lines);
        // A script must not take an unknown state for an idle motor.
        if (!s.word) {
            fail(kRefused, QStringLiteral("the controller answered ") + shownQuoted(s.status) +
                               QStringLiteral(" when asked for its status word; the state is "
                                              "unknown"));
        }
        return;
    }
    Console::catchInterrupt();
    const Layout layout = Console::isTerminal() ? Layout::InPlace : Layout::Line;
    for (;;) {
        if (Console::interrupted()) interrupt();
        showStatus(readStatus(), r.json, layout);
        // Nobody reads on (a closed pipe, a full disk): the watch ends, and the tool says so.
        if (Console::outputLost()) return;
        Console::pause(100);
    }
}

void get(const Request& r) {
    const QString texts[] = {ID, VER, DN};
    const QString numbers[] = {MX, POL, EO, HSPD, LSPD, ACC, CUR, ACR};
    QJsonObject doc;
    auto show = [&](const QString& key, const QString& reply, const QJsonValue& value) {
        if (r.json) {
            doc.insert(key, value);
        } else {
            Console::line(key.leftJustified(5) + u' ' + shown(reply));
        }
    };
    for (const QString& c : texts) {
        const QString reply = ask(c);
        show(c, reply, reply);
    }
    for (const QString& c : numbers) {
        const QString reply = ask(c);
        show(c, reply, numberOrText(reply));
    }
    const QString tmp = ask(TMP);
    bool ok = false;
    const double degrees = tmp.trimmed().toDouble(&ok);
    show(TMP, tmp, ok ? QJsonValue(degrees) : QJsonValue(tmp));
    if (r.json) printJson(QJsonDocument(doc));
}

// Every command goes out, even when the reader of the replies has gone: what a batch sends
// does not depend on how much of its output was read.
void send(const Request& r) {
    for (const QString& c : r.commands) Console::line(shown(ask(c)));
}

void move(const Request& r) {
    const bool absolute = r.what == QLatin1String("abs");
    const int32_t n = r.number;
    QString target = Numbers::toText(n);
    const int32_t latched = r.wait ? latchedErrors() : 0;
    if (r.wait && !absolute) {
        // The target of a relative move is where it starts plus the distance.
        const auto start = Numbers::lenient(ask(PX));
        target = start ? QString::number(static_cast<qint64>(*start) + n) : QStringLiteral("?");
    }
    profile(r);
    const bool plus = n >= 0;
    const int32_t distance = plus ? n : -n;  // INT32_MIN was refused with the arguments
    const QString command = absolute                         ? moveTo(n)
                            : r.what == QLatin1String("inc") ? moveBy(plus, distance)
                                                             : moveByToHome(plus, distance);
    startMotion(command);
    if (r.wait) waitForStop(target, latched);
}

void jog(const Request& r) {
    profile(r);
    startMotion(CommandSet::jog(r.plus));
}

void home(const Request& r) {
    const int32_t latched = r.wait ? latchedErrors() : 0;
    profile(r);
    startMotion(CommandSet::home(r.plus));
    if (r.wait) waitForStop(QStringLiteral("home"), latched);
}

void stop(const Request& r) {
    const int32_t latched = r.wait ? latchedErrors() : 0;
    // Interrupted or not, a stop goes out: it is what Ctrl-C sends anyway.
    if (Console::interrupted()) interrupt();
    expectOK(STOP);
    if (r.wait) waitForStop(QStringLiteral("stop"), latched);
}

void abort(const Request&) { expectOK(ABORT); }
void setPosition(const Request& r) { expectOK(CommandSet::setPosition(r.number)); }
void clear(const Request&) { expectOK(CLR); }

void set(const Request& r) { findSetting(*findCommand(r.command), r.what)->apply(r); }

void microstep(const Request& r) { expectOK(CommandSet::microstep(r.number)); }
void power(const Request& r) { expectOK(motorPower(r.on)); }
void current(const Request& r) { expectOK(runCurrent(r.number)); }
void idleCurrent(const Request& r) { expectOK(CommandSet::idleCurrent(r.number)); }
void direction(const Request& r) { polarityBit(kDirectionPolarityBit, r.on); }
void limitPolarity(const Request& r) { polarityBit(kLimitPolarityBit, r.on); }
void deviceNumber(const Request& r) { expectOK(CommandSet::deviceNumber(r.text)); }

}  // namespace action

bool controllerOpen() { return opened; }
bool libraryLoaded() { return loaded; }

void run(const Request& r) {
    const Command& c = *findCommand(r.command);
    if (c.onController) {
        // From before the first exchange, so no Ctrl-C can leave a motion running unwatched.
        if (r.wait || r.watch) Console::catchInterrupt();
        open(r);
    }
    c.run(r);
}

}  // namespace zrctl
