#include "Commands.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "Console.h"
#include "SessionInput.h"
#include "device/CommandLanguage.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/Record.h"
#include "link/StatusWord.h"
#include "link/TravenoldComBinding.h"
#include "link/modTravenoldDC.h"
#include "settings/SettingsDisk.h"
#include "settings/SettingsFile.h"

namespace zrctl {

namespace {

using namespace CommandSet;
using namespace StatusWord;
using Clock = std::chrono::steady_clock;

// The settings zrctl asks for by name: a controller picked by what it answers, and the power
// a status reports.
const QString ID = query(device::named("id"));
const QString DN = query(device::named("deviceNumber"));
const QString EO = query(device::named("power"));

// How often a wait asks, and how often a person needs to see it.
constexpr int kPollMs = 10;
// A wait skips a poll whose status word it cannot read; this many in a row (100 ms and more of
// nothing but unreadable replies) is a controller the wait cannot follow, and it gives up.
constexpr int kMaxUnreadablePolls = 10;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// How often an Open is tried again while another program holds the controller.
constexpr int kLockRetryMs = 200;

// Text from the controller or the command line as plain output and messages show it; JSON
// escapes its own.
QString shown(const QString& text) { return Console::escaped(text); }
QString shownQuoted(const QString& text) { return Console::escaped(quoted(text)); }

// One JSON value as compact text.
QString jsonText(const QJsonValue& v) {
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// A JSON object written in the order its keys are added, so every line of a kind reads alike;
// a number may go in as its text, to keep a decimal the value alone would lose.
class JsonObject {
  public:
    JsonObject& add(const QString& key, const QJsonValue& value) {
        return addText(key, jsonText(value));
    }
    JsonObject& addText(const QString& key, const QString& json) {
        body_ += (body_.isEmpty() ? QString() : QStringLiteral(",")) + jsonText(key) + u':' + json;
        return *this;
    }
    QString text() const { return u'{' + body_ + u'}'; }

  private:
    QString body_;
};

void printJson(Tool& t, const QString& text) {
    if (t.inSession) {
        t.sessionResult = text;
    } else {
        Console::jsonLine(text);
    }
}

[[noreturn]] void fail(int status, const QString& why, const QString* command = nullptr,
                       const QString* reply = nullptr) {
    throw Exit{status, why, command ? std::optional(*command) : std::nullopt,
               reply ? std::optional(*reply) : std::nullopt};
}

// No reply came: the cable or the power is gone. The controller is closed, as nothing sensible
// can be sent to it any more, and the tool ends with the status that tells a script whether a
// motion had gone out.
[[noreturn]] void lostReply(Tool& t) {
    TravenoldCom::Close(DeviceHandle);
    // What a recording holds goes out now, the close included, and a problem with it is told
    // before the lost reply, as the tool's own messages are.
    Record::flush();
    t.opened = false;
    t.linkLost = true;
    QString why =
        QStringLiteral("No Reply Error.  Check communication cable or power! No reply to ") +
        shownQuoted(t.lastCommand);
    // In a session, a motion an earlier line sent may be running still.
    const bool afterMotion = t.afterMotion();
    why += afterMotion ? QStringLiteral(" after a motion went out: the motor may still be moving")
                       : QStringLiteral("; the controller was closed");
    fail(afterMotion ? kNoReplyAfterMotion : kNoReply, why, &t.lastCommand);
}

// The status a refusal ends with: the ones a rig acts on in their own way have their own.
int refusalStatus(const QString& reply) {
    if (reply == QLatin1String("?BUSY")) return kBusy;
    if (reply == QLatin1String("?LIMIT")) return kLimit;
    return kRefused;
}

// One exchange; a lost reply ends the tool from here.
QString ask(Tool& t, const QString& command) {
    t.lastCommand = command;
    QString reply;
    if (SendCommand(command, reply) == kLostReply) lostReply(t);
    return reply;
}

void expectOK(Tool& t, const QString& command) {
    const QString reply = ask(t, command);
    if (reply != QLatin1String("OK")) {
        fail(refusalStatus(reply),
             QStringLiteral("the controller refused ") + shownQuoted(command) +
                 QStringLiteral(": ") + shown(reply),
             &command, &reply);
    }
}

// A reply that must be a number, read by the same strict rule as the status word: "12abc" is
// no 12.
struct Value {
    QString reply;
    std::optional<int32_t> n;
};

Value askNumber(Tool& t, const QString& command) {
    const QString reply = ask(t, command);
    return {reply, Numbers::strict32(reply)};
}

QJsonValue numberOrNull(const std::optional<int32_t>& n) {
    return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null);
}

// The value under its key; when it cannot be read, null and the reply beside it.
void addValue(JsonObject& o, const QString& key, const QJsonValue& value, const QString& reply) {
    o.add(key, value);
    if (value.isNull()) o.add(key + QStringLiteral("Reply"), reply);
}

// A value for plain output: as it came when it reads, otherwise saying so.
QString plainValue(bool readable, const QString& text, const QString& reply) {
    return readable ? text : QStringLiteral("unreadable: ") + shownQuoted(reply);
}

[[noreturn]] void unreadable(const QString& command, const QString& reply, const QString& what) {
    fail(kRefused,
         QStringLiteral("the controller answered ") + shownQuoted(reply) + QStringLiteral(" to ") +
             command + QStringLiteral(": ") + what + QStringLiteral(" is unreadable"),
         &command, &reply);
}

std::optional<QString> onOffOf(const std::optional<int32_t>& n) {
    if (n == 1) return QStringLiteral("on");
    if (n == 0) return QStringLiteral("off");
    return std::nullopt;
}

// A raw command that sets the motor going, as `send` may carry one.
bool isMotion(const QString& command) {
    const QString c = command.trimmed().toUpper();
    if (c.isEmpty()) return false;
    return QStringLiteral("X+-<>").contains(c[0]) || c.startsWith(QLatin1String("J+")) ||
           c.startsWith(QLatin1String("J-")) || c.startsWith(QLatin1String("H+")) ||
           c.startsWith(QLatin1String("H-"));
}

struct Controller {
    int32_t index;
    QString product;
    bool zr;
};

std::vector<Controller> findControllers() {
    int32_t count = 0;
    const int32_t result = TravenoldCom::GetNumDevices(&count);
    if (const QString notLoaded = TravenoldCom::loadError(); !notLoaded.isEmpty()) {
        fail(kNoLibrary, notLoaded);
    }
    if (result != 1) fail(kNoDevice, QStringLiteral("the library could not count the controllers"));
    if (count > device::kMaxControllers) {
        fail(kNoDevice, QStringLiteral("the library counts %1 controllers, more than the %2 zrctl "
                                       "lists; such a count is not to be trusted")
                            .arg(count)
                            .arg(device::kMaxControllers));
    }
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

QString secondsText(int32_t ms) { return QString::number(ms / 1000.0) + QStringLiteral(" s"); }

Clock::time_point deadlineAfter(const std::optional<int32_t>& ms) {
    return ms ? Clock::now() + std::chrono::milliseconds(*ms) : Clock::time_point::max();
}

[[noreturn]] void interruptedBeforeAnything(const QString& during) {
    fail(kInterrupted, QStringLiteral("interrupted (") + Console::interruptName() +
                           QStringLiteral(") ") + during + QStringLiteral("; nothing was sent"));
}

// Opens the controller; while another program holds it, tries again until --lock-wait runs
// out. The library's Open says only that it failed, not why.
void openIndex(Tool& t, int32_t index, const std::optional<int32_t>& lockWaitMs) {
    TravenoldCom::SetTimeouts(1000, 1000);
    const auto deadline = deadlineAfter(lockWaitMs.value_or(0));
    for (;;) {
        if (TravenoldCom::Open(index, &DeviceHandle) != 0) {
            t.opened = true;
            return;
        }
        if (Console::interrupted()) {
            interruptedBeforeAnything(QStringLiteral("waiting for the controller"));
        }
        if (Clock::now() >= deadline) {
            fail(kCannotOpen,
                 QStringLiteral("cannot open controller %1: it is in use by another program, or "
                                "it failed")
                         .arg(index) +
                     (lockWaitMs ? QStringLiteral(" (tried for ") + secondsText(*lockWaitMs) + u')'
                                 : QString()));
        }
        Console::pause(kLockRetryMs);
    }
}

// The controller that answers ID (or DN) with the text given: each ZR controller is opened and
// asked in turn. One that is in use cannot be asked; --lock-wait asks again until it can.
int32_t pickByAnswer(Tool& t, const std::vector<Controller>& found, const Request& r) {
    const QString& query = r.id ? ID : DN;
    const QString& want = r.id ? *r.id : *r.deviceNumber;
    const auto deadline = deadlineAfter(r.lockWaitMs.value_or(0));
    for (;;) {
        std::vector<int32_t> matches;
        bool inUse = false;
        for (const Controller& c : found) {
            if (!c.zr) continue;
            if (TravenoldCom::Open(c.index, &DeviceHandle) == 0) {
                inUse = true;
                continue;
            }
            t.opened = true;
            const QString reply = ask(t, query);
            TravenoldCom::Close(DeviceHandle);
            t.opened = false;
            if (reply == want) matches.push_back(c.index);
        }
        const QString asked = query + QStringLiteral(" ") + shownQuoted(want);
        if (matches.size() == 1) return matches.front();
        if (matches.size() > 1) {
            fail(kNoDevice, QStringLiteral("several controllers answer ") + asked +
                                QStringLiteral("; attached:") + listing(found));
        }
        if (Console::interrupted()) {
            interruptedBeforeAnything(QStringLiteral("looking for the controller"));
        }
        if (!inUse) {
            fail(kNoDevice, QStringLiteral("no controller answers ") + asked +
                                QStringLiteral("; attached:") + listing(found));
        }
        if (Clock::now() >= deadline) {
            fail(kCannotOpen, QStringLiteral("no controller that could be opened answers ") +
                                  asked +
                                  QStringLiteral("; one or more are in use by another program"));
        }
        Console::pause(kLockRetryMs);
    }
}

void open(Tool& t, const Request& r) {
    const std::vector<Controller> found = findControllers();
    int32_t index = 0;
    if (r.device) {
        index = *r.device;
        if (index < 0 || static_cast<size_t>(index) >= found.size()) {
            fail(kNoDevice, QStringLiteral("there is no controller ") + QString::number(index) +
                                QStringLiteral("; attached:") + listing(found));
        }
    } else if (r.id || r.deviceNumber) {
        index = pickByAnswer(t, found, r);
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
                                                      "choose one with -d INDEX, --id or "
                                                      "--device-number"),
                          listing(found)));
        }
        index = zr.front();
    }
    t.openProduct = found[static_cast<size_t>(index)].product;
    openIndex(t, index, r.lockWaitMs);
}

struct Reading {
    Value current, position, power;
    QString status;
    std::optional<int32_t> word;  // empty when the status reply is not a number
    qint64 timeMs = 0;            // monotonic, when the reading began
};

Reading readStatus(Tool& t) {
    Reading s;
    s.timeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    s.current = askNumber(t, CCR);
    s.position = askNumber(t, PX);
    s.status = ask(t, MST);
    s.word = StatusWord::read(s.status);
    s.power = askNumber(t, EO);
    return s;
}

// The first value of a reading that cannot be read: its command, reply and name.
struct Unreadable {
    QString command, reply, what;
};

std::optional<Unreadable> firstUnreadable(const Reading& s) {
    if (!s.word) return Unreadable{MST, s.status, QStringLiteral("the status word")};
    if (!s.position.n) return Unreadable{PX, s.position.reply, QStringLiteral("the position")};
    if (!s.current.n) return Unreadable{CCR, s.current.reply, QStringLiteral("the current")};
    if (!onOffOf(s.power.n)) return Unreadable{EO, s.power.reply, QStringLiteral("the power")};
    return std::nullopt;
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// How a reading is shown: a line per value, one line per reading, or one line rewritten.
enum class Layout { Lines, Line, InPlace };

// The panel keeps its display when it cannot read a status word; a reading shown once has no
// display to keep, so the state and the inputs show as unknown and the reply as it came.
void showStatus(Tool& t, const Reading& s, bool json, Layout layout, bool withTime) {
    const auto power = onOffOf(s.power.n);
    if (json) {
        auto bit = [&s](int32_t b) {
            return s.word ? QJsonValue(has(*s.word, b)) : QJsonValue(QJsonValue::Null);
        };
        JsonObject o;
        if (withTime) o.add(QStringLiteral("timeMs"), s.timeMs);
        addValue(o, QStringLiteral("position"), numberOrNull(s.position.n), s.position.reply);
        addValue(o, QStringLiteral("current"), numberOrNull(s.current.n), s.current.reply);
        addValue(o, QStringLiteral("power"), power ? QJsonValue(*power) : QJsonValue(),
                 s.power.reply);
        o.add(QStringLiteral("state"), s.word ? QJsonValue(stateText(*s.word)) : QJsonValue());
        o.add(QStringLiteral("moving"),
              s.word ? QJsonValue(BitAnd24(*s.word, kMotionBits) != 0) : QJsonValue());
        o.add(QStringLiteral("home"), bit(kHome));
        o.add(QStringLiteral("minusLimit"), bit(kMinusLimit));
        o.add(QStringLiteral("plusLimit"), bit(kPlusLimit));
        o.add(QStringLiteral("minusLimitError"), bit(kMinusLimitError));
        o.add(QStringLiteral("plusLimitError"), bit(kPlusLimitError));
        o.add(QStringLiteral("status"), numberOrNull(s.word));
        o.add(QStringLiteral("statusReply"), s.status);
        printJson(t, o.text());
        return;
    }
    const QString unknown = QStringLiteral("unknown");
    const QString position =
        plainValue(bool(s.position.n), shown(s.position.reply).trimmed(), s.position.reply);
    const QString current =
        plainValue(bool(s.current.n), shown(s.current.reply).trimmed(), s.current.reply);
    const QString powerText = plainValue(bool(power), power.value_or(QString()), s.power.reply);
    const QString state = s.word ? stateText(*s.word) : unknown;
    auto input = [&](int32_t bit) { return s.word ? onOff(has(*s.word, bit)) : unknown; };
    const QString word = s.word ? QString::number(*s.word) : shown(s.status);
    if (layout != Layout::Lines) {
        const QStringList parts = {QStringLiteral("position ") + position,
                                   QStringLiteral("current ") + current,
                                   QStringLiteral("power ") + powerText,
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
    Console::line(QStringLiteral("position  ") + position);
    Console::line(QStringLiteral("current   ") + current);
    Console::line(QStringLiteral("power     ") + powerText);
    Console::line(QStringLiteral("state     ") + state);
    Console::line(QStringLiteral("home      ") + input(kHome));
    Console::line(QStringLiteral("-limit    ") + input(kMinusLimit));
    Console::line(QStringLiteral("+limit    ") + input(kPlusLimit));
    Console::line(QStringLiteral("status    ") + word);
}

// Sends STOP for a motion this tool started, and says how the controller took it.
QString stopping(Tool& t, QString why) {
    const QString reply = ask(t, STOP);
    if (reply == QLatin1String("OK")) return why + QStringLiteral(": STOP sent");
    return why + QStringLiteral(": STOP sent, and the controller answered ") + shownQuoted(reply) +
           QStringLiteral("; the motor may still be moving");
}

// Ctrl-C, SIGTERM, SIGHUP or SIGQUIT while a motion this tool started may be running: stop it
// before leaving. A watch or a wait for someone else's motion leaves the motor alone.
[[noreturn]] void interrupt(Tool& t, bool own) {
    const QString why = QStringLiteral("interrupted (") + Console::interruptName() + u')';
    if (!own) fail(kInterrupted, why + QStringLiteral("; nothing was sent"));
    fail(kInterrupted, stopping(t, why), &STOP);
}

// Sends a motion command, unless Ctrl-C came during the exchanges before it (the profile, the
// status and position reads): then the motor is left as it was and the tool ends.
void startMotion(Tool& t, const QString& command) {
    if (Console::interrupted()) {
        fail(kInterrupted, QStringLiteral("interrupted (") + Console::interruptName() +
                               QStringLiteral("): ") + shownQuoted(command) +
                               QStringLiteral(" was not sent"));
    }
    t.motionSent = true;
    if (t.inSession) t.sessionMotion = true;
    expectOK(t, command);
}

void profile(Tool& t, const Request& r) {
    if (r.high) expectOK(t, CommandSet::set(device::named("highSpeed"), *r.high));
    if (r.low) expectOK(t, CommandSet::set(device::named("lowSpeed"), *r.low));
    if (r.accel) expectOK(t, CommandSet::set(device::named("accel"), *r.accel));
}

// The limit errors latched before a motion starts: they are not the motion's, and a move away
// from a limit is allowed with its error still latched. An unreadable word counts as none
// latched: a latched error then ends the wait as a limit hit, never as a success.
int32_t latchedErrors(Tool& t) {
    const auto word = StatusWord::read(ask(t, MST));
    return word ? BitAnd24(*word, kLimitErrors) : 0;
}

// Where a wait ended: the last status word and position.
struct End {
    int32_t word = 0;
    QString status;
    Value position;
};

struct Wait {
    QString target;                  // as the progress line shows it
    int32_t latched = 0;             // limit errors that were there before
    bool own = true;                 // a motion this tool started: stopped on the way out
    std::optional<int32_t> limitMs;  // --timeout
};

[[noreturn]] void timedOut(Tool& t, const Wait& w, const Value& position) {
    const QString why = QStringLiteral("timed out after ") + secondsText(*w.limitMs) +
                        QStringLiteral(" at position ") + shown(position.reply);
    if (w.own) {
        const QString message = stopping(t, why);
        fail(kTimeout, message, &STOP);
    }
    fail(kTimeout, why + QStringLiteral("; the motor is still moving and nothing was sent"));
}

// Polls until the motion ends. A poll whose status word cannot be read decides nothing; too
// many in a row end the wait with status 1, saying the motor may still be moving.
End waitForStop(Tool& t, const Wait& w, bool json) {
    Console::catchInterrupt();
    const bool terminal = Console::isTerminal() && !json && !t.inSession;
    const auto deadline = deadlineAfter(w.limitMs);
    auto shownAt = Clock::time_point{};
    End end;
    int unreadablePolls = 0;
    for (;;) {
        if (Console::interrupted()) interrupt(t, w.own);
        // The state first: once it shows the motor standing, the position read after it is final.
        end.status = ask(t, MST);
        const auto read = StatusWord::read(end.status);
        end.position = askNumber(t, PX);
        const QString position = shown(end.position.reply);
        if (!read) {
            if (++unreadablePolls >= kMaxUnreadablePolls) {
                if (terminal) Console::endProgress();
                fail(
                    kRefused,
                    QStringLiteral("the controller answered ") + shownQuoted(end.status) +
                        QStringLiteral(" to ") + QString::number(unreadablePolls) +
                        QStringLiteral(" status requests in a row; the wait gave up at position ") +
                        position +
                        QStringLiteral(" and the motor may still be moving (zrctl stop stops it)"),
                    &MST, &end.status);
            }
        } else {
            unreadablePolls = 0;
            end.word = *read;
            const bool moving = BitAnd24(end.word, kMotionBits) != 0;
            const bool limit = BitAnd24(end.word, kLimitErrors - w.latched) != 0;
            const auto now = Clock::now();
            if (terminal && (!moving || limit || now - shownAt >= kProgressEvery)) {
                shownAt = now;
                Console::progress(QStringLiteral("position ") + position +
                                  QStringLiteral("  target ") + w.target + QStringLiteral("  ") +
                                  stateText(end.word));
            }
            if (!moving || limit) break;
        }
        if (Clock::now() >= deadline) {
            if (terminal) Console::endProgress();
            timedOut(t, w, end.position);
        }
        if (Console::interrupted()) interrupt(t, w.own);
        Console::pause(kPollMs);
    }
    if (terminal) Console::endProgress();
    return end;
}

// Where the wait ended, as the command's output; a limit hit on the way is status 7.
void showEnd(Tool& t, const End& e, bool json, const std::optional<qint64>& target,
             int32_t latched) {
    if (json) {
        JsonObject o;
        addValue(o, QStringLiteral("position"), numberOrNull(e.position.n), e.position.reply);
        o.add(QStringLiteral("target"), target ? QJsonValue(*target) : QJsonValue());
        o.add(QStringLiteral("state"), stateText(e.word));
        printJson(t, o.text());
    } else if (!Console::isTerminal()) {
        Console::line(shown(e.position.reply));
    }
    if (BitAnd24(e.word, kLimitErrors - latched) != 0) {
        fail(kLimit,
             stateText(e.word) + QStringLiteral(": the motor stopped at a limit, position ") +
                 shown(e.position.reply),
             &MST, &e.status);
    }
    if (!e.position.n) unreadable(PX, e.position.reply, QStringLiteral("where it stopped"));
}

// Only this bit of its word changes; every other bit goes back as it was.
void setBit(Tool& t, const Setting& bit, bool high) {
    const QString query = CommandSet::query(bit);
    const QString reply = ask(t, query);
    const auto word = Numbers::word24(reply);
    if (!word) {
        // Writing a guess would overwrite the other polarity bit.
        fail(kRefused,
             QStringLiteral("the controller answered ") + shownQuoted(reply) +
                 QStringLiteral(" when asked for its polarity; the polarity was not changed"),
             &query, &reply);
    }
    expectOK(t, CommandSet::withBit(bit, *word, high));
}

SettingsFile::Exchange settingsExchange(Tool& t) {
    return [&t](const QString& command, QString& reply) {
        reply = ask(t, command);
        return true;
    };
}

// Every setting and the identity; a reply that does not read ends the tool, nothing sent.
SettingsFile::Contents readSettings(Tool& t) {
    const SettingsFile::Reading reading = SettingsFile::read(
        settingsExchange(t), t.openProduct, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!reading.contents) {
        const SettingsFile::Unreadable& u = *reading.unreadable;
        fail(kRefused,
             QStringLiteral("the controller answered ") + shownQuoted(u.reply) +
                 QStringLiteral(" to ") + u.query + QStringLiteral(", not ") + u.rule +
                 QStringLiteral("; nothing was sent"),
             &u.query, &u.reply);
    }
    return *reading.contents;
}

void saveSettings(Tool& t, const Request& r) {
    const QByteArray text = SettingsFile::write(readSettings(t));
    if (r.file.isEmpty()) {
        // A session's answer is one line.
        printJson(t, t.inSession ? QString::fromUtf8(
                                       QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact))
                                 : QString::fromUtf8(text).trimmed());
        return;
    }
    if (const QString why = SettingsFile::save(r.file, text, r.force); !why.isEmpty()) {
        fail(kRefused, QStringLiteral("cannot write ") + Console::shownPath(r.file) +
                           QStringLiteral(": ") + shown(forceHint(why)));
    }
    if (r.json) printJson(t, JsonObject().add(QStringLiteral("file"), r.file).text());
}

// A value as the file writes it.
QJsonValue fileValue(const SettingsFile::Change& c, bool to) {
    if (c.field < 0) return to ? c.toText : c.fromText;
    const SettingsFile::Field& f = SettingsFile::fields()[c.field];
    const int32_t v = to ? c.to : c.from;
    if (f.kind() == device::Kind::Number) return v;
    return SettingsFile::valueText(f, v);
}

QJsonObject changeJson(const SettingsFile::Change& c) {
    return {{"key", c.key()}, {"from", fileValue(c, false)}, {"to", fileValue(c, true)}};
}

QJsonArray keys(const QList<SettingsFile::Change>& changes) {
    QJsonArray a;
    for (const SettingsFile::Change& c : changes) a.append(c.key());
    return a;
}

QString texts(const QList<SettingsFile::Change>& changes) {
    QStringList list;
    for (const SettingsFile::Change& c : changes) list << shown(c.text());
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

void applySettings(Tool& t, const Request& r, const QList<SettingsFile::Change>& changes,
                   const QJsonArray& differences) {
    auto result = [&](const SettingsFile::Applied& a) {
        if (!r.json) return;
        QJsonValue failed;
        if (a.failed) {
            failed = QJsonObject{{"key", a.failed->key()},
                                 {"command", a.command},
                                 {"reply", a.reply},
                                 {"readBack", a.refused ? QJsonValue() : QJsonValue(a.readBack)}};
        }
        printJson(t, JsonObject()
                         .add(QStringLiteral("differences"), differences)
                         .add(QStringLiteral("dryRun"), r.dryRun)
                         .add(QStringLiteral("sent"), keys(a.took))
                         .add(QStringLiteral("failed"), failed)
                         .add(QStringLiteral("notSent"), keys(a.notSent))
                         .text());
    };
    if (r.dryRun || changes.isEmpty()) {
        SettingsFile::Applied none;
        if (r.dryRun) none.notSent = changes;
        result(none);
        if (!r.json) {
            Console::line(changes.isEmpty() ? QStringLiteral("the controller matches the file")
                                            : QStringLiteral("dry run: nothing was sent"));
        }
        return;
    }
    // Changing the microstep or a current under a moving motor is not what a rig means.
    const QString status = ask(t, MST);
    if (const auto word = StatusWord::read(status); !word || hasAny(*word, kMotionBits)) {
        SettingsFile::Applied none;
        none.notSent = changes;
        result(none);
        fail(kRefused,
             (word ? QStringLiteral("the motor is moving")
                   : QStringLiteral("the status word is unreadable (") + shownQuoted(status) +
                         u')') +
                 QStringLiteral("; no setting was sent"),
             &MST, &status);
    }
    const SettingsFile::Applied a = SettingsFile::apply(changes, settingsExchange(t));
    result(a);
    if (a.failed) {
        const QString what = shown(a.failed->text());
        const QString why =
            a.refused ? what + QStringLiteral(" was refused: ") + shownQuoted(a.command) +
                            QStringLiteral(" answered ") + shownQuoted(a.reply)
                      : what + QStringLiteral(" did not take: ") + shownQuoted(a.command) +
                            QStringLiteral(" answered OK but the controller then holds ") +
                            shownQuoted(a.readBack);
        fail(a.refused ? refusalStatus(a.reply) : kRefused,
             why + QStringLiteral("; sent before it: ") + texts(a.took) +
                 QStringLiteral("; not sent: ") + texts(a.notSent),
             &a.command, &a.reply);
    }
    if (!r.json) {
        Console::line(QString::number(a.took.size()) +
                      QStringLiteral(" setting(s) sent and read back"));
    }
}

void printSessionLine(Tool& t, int status) {
    JsonObject o;
    o.add(QStringLiteral("input"), t.sessionInput).add(QStringLiteral("exit"), status);
    if (status == kDone) {
        o.addText(QStringLiteral("result"), t.sessionResult.value_or(QStringLiteral("null")));
    } else {
        // A command that printed its result and then failed on it (diff: the controller differs)
        // answers both, as it prints both outside a session: the differences are the point.
        if (t.sessionResult) o.addText(QStringLiteral("result"), *t.sessionResult);
        o.addText(QStringLiteral("error"), t.sessionError.value_or(QStringLiteral("null")));
    }
    Console::jsonLine(o.text());
}

// A watch's reading, answered as it comes: the line's answers are its readings.
void answerNow(Tool& t) {
    printSessionLine(t, kDone);
    t.sessionResult.reset();
    t.sessionAnswered = true;
}

// A line nothing is to run for: blank, or a comment.
bool skipped(const InputLine& line) {
    const QString text = line.text.trimmed();
    return line.kind == InputLine::Whole && (text.isEmpty() || text.startsWith(u'#'));
}

// A session's line read as a request; what a line may not hold is refused before anything goes.
Request lineRequest(const InputLine& line, const Request& session) {
    if (line.kind == InputLine::Cut) {
        fail(kUsage, QStringLiteral("the input ended within a line, before its line feed: the "
                                    "line was not run, and the session ends"));
    }
    if (line.kind == InputLine::Unreadable) {
        fail(kRefused, QStringLiteral("the input could not be read (") + line.text +
                           QStringLiteral("): the session ends"));
    }
    if (line.kind == InputLine::TooLong) {
        fail(kUsage, QStringLiteral("a line over %1 bytes: it was not run, and the session ends")
                         .arg(kLongestLine));
    }
    // The library takes a command as a C string: a frame would end at the NUL, while the
    // answer showed the whole text as sent.
    if (line.text.contains(QChar(u'\0'))) {
        fail(kUsage, QStringLiteral("the line holds a NUL character, which no command can carry"));
    }
    Request r = parseLine(splitLine(line.text));
    // The library is recorded from the start of the program or not at all.
    if (r.record) {
        fail(kUsage, QStringLiteral("a session's line takes no --record; 'zrctl --record FILE "
                                    "session' records the whole session"));
    }
    // The library is loaded once, before the session's first line, and stays.
    if (r.library) {
        fail(kUsage, QStringLiteral("a session's line takes no --library; 'zrctl --library PATH "
                                    "session' loads it for the whole session"));
    }
    r.json = true;
    if (!r.timeoutMs && (r.wait || r.watch || r.command == QLatin1String("wait"))) {
        r.timeoutMs = session.timeoutMs;
    }
    return r;
}

// A session's line, as a command of its own on the session's controller.
int runLine(Tool& t, const InputLine& line, const Request& session) {
    t.sessionInput = line.text;
    t.sessionResult.reset();
    t.sessionError.reset();
    t.sessionAnswered = false;
    t.motionSent = false;
    int status = kDone;
    try {
        const Request r = lineRequest(line, session);
        findCommand(r.command)->run(t, r);
    } catch (const Exit& e) {
        t.report(e);
        status = e.status;
    }
    if (status != kDone || !t.sessionAnswered) printSessionLine(t, status);
    return status;
}

// The session's way out: a motion it started is stopped unless it may run on.
void endSession(Tool& t, const Request& r, const QString& how) {
    t.inSession = false;
    bool stopSent = false;
    QJsonValue reply;
    if (t.sessionMotion && !r.leaveRunning && t.opened) {
        const auto word = StatusWord::read(ask(t, MST));
        if (!word || BitAnd24(*word, kMotionBits) != 0) {
            reply = ask(t, STOP);
            stopSent = true;
        }
    }
    Console::jsonLine(JsonObject()
                          .add(QStringLiteral("end"), how)
                          .add(QStringLiteral("stopSent"), stopSent)
                          .add(QStringLiteral("reply"), reply)
                          .text());
}

}  // namespace

QString forceHint(const QString& why) {
    return why == SettingsFile::kExists ? why + QStringLiteral("; --force writes over it") : why;
}

void Tool::report(const Exit& e) {
    if (e.status == kDone || e.told) return;
    if (inSession || jsonErrors) {
        const QString text =
            JsonObject()
                .add(QStringLiteral("kind"), QLatin1String(kindOf(e.status)))
                .add(QStringLiteral("command"), e.command ? QJsonValue(*e.command) : QJsonValue())
                .add(QStringLiteral("reply"), e.reply ? QJsonValue(*e.reply) : QJsonValue())
                .add(QStringLiteral("motionSent"), afterMotion())
                .add(QStringLiteral("message"), e.why)
                .text();
        if (inSession) {
            sessionError = text;
        } else {
            Console::errorLine(text);
        }
        return;
    }
    Console::error(e.why);
    if (e.status == kUsage) std::fputs("Try 'zrctl --help'.\n", stderr);
}

namespace action {

void list(Tool& t, const Request& r) {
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
    if (r.json) printJson(t, jsonText(array));
    if (listed == 0) {
        fail(kNoDevice, r.all ? QStringLiteral("no controller is attached")
                              : QStringLiteral("no ZR controller is attached"));
    }
}

void status(Tool& t, const Request& r) {
    if (!r.watch) {
        const Reading s = readStatus(t);
        showStatus(t, s, r.json, Layout::Lines, false);
        // A script must not take an unknown value for a known one.
        if (const auto u = firstUnreadable(s)) unreadable(u->command, u->reply, u->what);
        return;
    }
    // Only a watch: whatever ends it, the motor is left as it is.
    Console::catchInterrupt();
    const Layout layout = Console::isTerminal() ? Layout::InPlace : Layout::Line;
    const auto deadline = deadlineAfter(r.timeoutMs);
    for (int32_t readings = 1;; ++readings) {
        if (Console::interrupted()) interrupt(t, false);
        const Reading s = readStatus(t);
        showStatus(t, s, r.json, layout, true);
        // A session's watch answers each reading as it comes, as a watch on its own prints it.
        if (t.inSession) answerNow(t);
        // Nobody reads on (a closed pipe, a full disk): the watch ends, and the tool says so.
        if (Console::outputLost()) return;
        if ((r.count && readings >= *r.count) ||
            (r.untilIdle && s.word && BitAnd24(*s.word, kMotionBits) == 0)) {
            break;
        }
        if (Clock::now() >= deadline) {
            if (layout == Layout::InPlace) Console::endProgress();
            fail(kTimeout, QStringLiteral("the watch timed out after ") +
                               secondsText(*r.timeoutMs) + QStringLiteral("; nothing was sent"));
        }
        Console::pause(100);
    }
    if (layout == Layout::InPlace) Console::endProgress();
}

void get(Tool& t, const Request& r) {
    JsonObject doc;
    std::optional<Unreadable> bad;
    auto show = [&](const Setting& s, const QString& reply, bool readable) {
        const QString query = CommandSet::query(s);
        if (!r.json) {
            Console::line(query.leftJustified(5) + u' ' + shown(reply) +
                          (readable ? QString() : QStringLiteral("  (unreadable)")));
        }
        if (!readable && !bad) bad = Unreadable{query, reply, CommandSet::text(s.key)};
    };
    for (const std::string_view query : device::kReadBackOrder) {
        const Setting& s = *device::registerOf(query);
        const QString key = CommandSet::text(s.key);
        const Value v = askNumber(t, CommandSet::query(s));
        switch (s.kind) {
            case device::Kind::Text:
                show(s, v.reply, true);
                doc.add(key, v.reply);
                break;
            case device::Kind::Word: {
                // The word, then each of its bits under its own key.
                const auto word = Numbers::word24(v.reply);
                show(s, v.reply, bool(word));
                addValue(doc, key, numberOrNull(word), v.reply);
                for (const Setting& bit : device::kSettings) {
                    if (bit.kind != device::Kind::Bit || bit.query != query) continue;
                    doc.add(CommandSet::text(bit.key),
                            word ? QJsonValue(has(*word, bit.bit) ? QStringLiteral("high")
                                                                  : QStringLiteral("low"))
                                 : QJsonValue());
                }
                break;
            }
            case device::Kind::OnOff: {
                const auto power = onOffOf(v.n);
                show(s, v.reply, bool(power));
                addValue(doc, key, power ? QJsonValue(*power) : QJsonValue(), v.reply);
                break;
            }
            default:
                show(s, v.reply, bool(v.n));
                addValue(doc, key, numberOrNull(v.n), v.reply);
        }
    }
    {
        const QString reply = ask(t, TMP);
        const auto tenths = Numbers::strictScaled32(reply, 1);
        if (!r.json) {
            Console::line(TMP.leftJustified(5) + u' ' + shown(reply) +
                          (tenths ? QString() : QStringLiteral("  (unreadable)")));
        }
        const QString key = QStringLiteral("temperature");
        if (!tenths && !bad) bad = Unreadable{TMP, reply, TMP};
        if (tenths) {
            // Always with its one decimal: 25 °C is 25.0, as the controller means it.
            const int32_t t = *tenths;
            doc.addText(key, (t < 0 ? QStringLiteral("-") : QString()) +
                                 QString::number(qAbs(qint64{t}) / 10) + u'.' +
                                 QString::number(qAbs(qint64{t}) % 10));
        } else {
            addValue(doc, key, QJsonValue(), reply);
        }
    }
    if (r.json) printJson(t, doc.text());
    if (bad) unreadable(bad->command, bad->reply, bad->what);
}

// Every command goes out, even when one is refused or the reader of the replies has gone: what
// a batch sends does not depend on its replies or on how much of its output was read.
void send(Tool& t, const Request& r) {
    QJsonArray replies;
    std::optional<std::pair<QString, QString>> refused;
    for (const QString& c : r.commands) {
        if (isMotion(c)) {
            t.motionSent = true;
            // Raw or not, it is the session's motion: stopped at its end, and counted after.
            if (t.inSession) t.sessionMotion = true;
        }
        const QString reply = ask(t, c);
        if (r.json) {
            replies.append(QJsonObject{{"command", c}, {"reply", reply}});
        } else {
            Console::line(shown(reply));
        }
        if (!refused && reply.startsWith(u'?')) refused = {c, reply};
    }
    if (r.json) printJson(t, jsonText(replies));
    if (refused) {
        fail(refusalStatus(refused->second),
             QStringLiteral("the controller refused ") + shownQuoted(refused->first) +
                 QStringLiteral(": ") + shown(refused->second),
             &refused->first, &refused->second);
    }
}

void move(Tool& t, const Request& r) {
    const bool absolute = r.what == QLatin1String("abs");
    const int32_t n = r.number;
    std::optional<qint64> target = n;
    const int32_t latched = r.wait ? latchedErrors(t) : 0;
    if (r.wait && !absolute) {
        // The target of a relative move is where it starts plus the distance: unknown when the
        // start cannot be read, and then no move goes out that could not be checked.
        const Value start = askNumber(t, PX);
        if (!start.n) {
            fail(kRefused,
                 QStringLiteral("the controller answered ") + shownQuoted(start.reply) +
                     QStringLiteral(" to PX: the start, and so the target, is unknown; the move "
                                    "was not sent"),
                 &PX, &start.reply);
        }
        target = qint64{*start.n} + n;
    }
    profile(t, r);
    const bool plus = n >= 0;
    // A relative move's INT32_MIN was refused with the arguments; an absolute move to it has no
    // distance to negate.
    const int32_t distance = absolute ? 0 : (plus ? n : -n);
    const QString command = absolute                         ? moveTo(n)
                            : r.what == QLatin1String("inc") ? moveBy(plus, distance)
                                                             : moveByToHome(plus, distance);
    startMotion(t, command);
    if (!r.wait) return;
    const End e = waitForStop(t, {QString::number(*target), latched, true, r.timeoutMs}, r.json);
    showEnd(t, e, r.json, target, latched);
    const bool onHome = r.what == QLatin1String("inc-home") && has(e.word, kHome);
    if (*e.position.n != *target && !onHome) {
        fail(kRefused,
             QStringLiteral("stopped at ") + QString::number(*e.position.n) +
                 QStringLiteral(", not ") + QString::number(*target),
             &PX, &e.position.reply);
    }
}

void jog(Tool& t, const Request& r) {
    const int32_t latched = r.timeoutMs ? latchedErrors(t) : 0;
    profile(t, r);
    startMotion(t, CommandSet::jog(r.plus));
    if (!r.timeoutMs) return;
    // Watched until its time runs out (STOP, status 8), unless it stops first.
    const End e = waitForStop(t, {QStringLiteral("jog"), latched, true, r.timeoutMs}, r.json);
    showEnd(t, e, r.json, std::nullopt, latched);
}

void home(Tool& t, const Request& r) {
    const int32_t latched = r.wait ? latchedErrors(t) : 0;
    profile(t, r);
    startMotion(t, CommandSet::home(r.plus));
    if (!r.wait) return;
    const End e = waitForStop(t, {QStringLiteral("home"), latched, true, r.timeoutMs}, r.json);
    showEnd(t, e, r.json, std::nullopt, latched);
    if (!has(e.word, kHome)) {
        fail(kRefused,
             QStringLiteral("stopped at ") + QString::number(*e.position.n) +
                 QStringLiteral(" with the home input off"),
             &MST, &e.status);
    }
}

void stop(Tool& t, const Request& r) {
    const int32_t latched = r.wait ? latchedErrors(t) : 0;
    // Interrupted or not, a stop goes out: it is what Ctrl-C sends anyway.
    expectOK(t, STOP);
    if (!r.wait) return;
    const End e = waitForStop(t, {QStringLiteral("stop"), latched, true, r.timeoutMs}, r.json);
    showEnd(t, e, r.json, std::nullopt, latched);
}

void wait(Tool& t, const Request& r) {
    const int32_t latched = latchedErrors(t);
    const End e = waitForStop(t, {QStringLiteral("idle"), latched, false, r.timeoutMs}, r.json);
    showEnd(t, e, r.json, std::nullopt, latched);
}

void abort(Tool& t, const Request&) { expectOK(t, ABORT); }
void setPosition(Tool& t, const Request& r) { expectOK(t, CommandSet::setPosition(r.number)); }
void clear(Tool& t, const Request&) { expectOK(t, CLR); }

void set(Tool& t, const Request& r) {
    const Setting& s = *findSetting(*findCommand(r.command), r.what);
    switch (s.kind) {
        case device::Kind::Bit:
            setBit(t, s, r.on);
            return;
        case device::Kind::Text:
            expectOK(t, CommandSet::setText(s, r.text));
            return;
        case device::Kind::OnOff:
            expectOK(t, CommandSet::set(s, r.on ? 1 : 0));
            return;
        default:
            expectOK(t, CommandSet::set(s, r.number));
    }
}

void settings(Tool& t, const Request& r) {
    if (r.what == QLatin1String("save")) {
        saveSettings(t, r);
        return;
    }
    const SettingsFile::Contents now = readSettings(t);
    const QList<SettingsFile::Change> changes =
        SettingsFile::differences(now, *r.contents, r.withDeviceNumber);
    QJsonArray differences;
    for (const SettingsFile::Change& c : changes) {
        if (r.json) {
            differences.append(changeJson(c));
        } else {
            Console::line(shown(c.text()));
        }
    }
    if (r.what == QLatin1String("diff")) {
        if (r.json) {
            printJson(t, JsonObject()
                             .add(QStringLiteral("match"), changes.isEmpty())
                             .add(QStringLiteral("differences"), differences)
                             .text());
        }
        if (!changes.isEmpty()) {
            fail(kRefused, QString::number(changes.size()) +
                               QStringLiteral(" setting(s) differ from ") +
                               Console::shownPath(r.file));
        }
        return;
    }
    applySettings(t, r, changes, differences);
}

void session(Tool& t, const Request& r) {
    t.inSession = true;
    const std::shared_ptr<Input> input = readInput();
    int broken = kDone;  // the status of a line that was not whole: the session ends with it
    while (const std::optional<InputLine> line = nextLine(*input)) {
        if (skipped(*line)) continue;
        const int status = runLine(t, *line, r);
        // The controller is closed: the session ends with its line's status, and nothing more.
        if (t.linkLost) throw Exit{status, {}, {}, {}, true};
        if (status == kInterrupted) break;
        if (line->kind != InputLine::Whole) {
            broken = status;
            break;
        }
    }
    closeInput(*input);
    const bool interruptedNow = Console::interrupted();
    endSession(t, r, interruptedNow ? Console::interruptName() : QStringLiteral("input"));
    if (interruptedNow) {
        fail(kInterrupted, QStringLiteral("interrupted (") + Console::interruptName() +
                               QStringLiteral("): the session ended"));
    }
    if (broken != kDone) throw Exit{broken, {}, {}, {}, true};
}

}  // namespace action

void Tool::run(const Request& r) {
    const Command& c = *findCommand(r.command);
    if (c.onController) {
        // From before the first exchange, so no Ctrl-C can leave a motion running unwatched.
        if (r.wait || r.watch || r.timeoutMs || r.lockWaitMs || c.run == action::session ||
            c.run == action::wait) {
            Console::catchInterrupt();
        }
        open(*this, r);
    }
    c.run(*this, r);
}

}  // namespace zrctl
