#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "device/SettingTable.h"

// A controller's drive settings as a file: saved from one controller, checked strictly, applied
// to another. zrctl and the panel both go through here, so a file one of them writes the other
// reads, and both send the same commands in the same order. The names, rules and commands of
// the settings are the controller's own (device/SettingTable.h).
namespace SettingsFile {

// The version of the layout written; a file of any other version is refused, not guessed at.
inline constexpr int kFormat = 1;

// One setting the file carries (a number, "on" or "off", or a bit as "high" or "low"), in the
// order the file holds them.
struct Field {
    const device::Setting* setting;
    QString key;    // its name in the file
    QString query;  // what asks the controller for it
    device::Kind kind() const { return setting->kind; }
};
const QList<Field>& fields();

// A value as the file writes it: "on", "high", or the number.
QString valueText(const Field& f, int32_t value);

// What a file was read from.
struct Source {
    QString product, id, version, deviceNumber, time;
    bool operator==(const Source&) const = default;
};

struct Contents {
    Source source;
    QList<int32_t> values;  // one per field, as the controller holds it
    bool operator==(const Contents&) const = default;
};

// Why a file was refused: where (a key path such as "settings.current"), the value found there
// (a text quoted as it stands, not escaped: the one who shows it escapes it), and the rule it
// breaks.
struct Refusal {
    QString key, value, rule;
    QString text() const;
};

struct Parsed {
    std::optional<Contents> contents;
    Refusal refusal;  // when there are no contents
};

// The largest file taken: a settings file is a few hundred bytes.
inline constexpr qint64 kMaxBytes = 64 * 1024;

// A file is refused when it is no JSON object, gives a key twice in one object (the line of the
// second is named), is of another format, or breaks a rule of its keys or values. The device
// number in its source is any text, as the controller answered it.
Parsed parse(const QByteArray& bytes);
QByteArray write(const Contents& contents);

// Why the source's device number could not be sent (it breaks the rule of the command that sets
// it), or empty when it could. Asked only when it is to be sent: until then it only says which
// unit the file came from.
std::optional<Refusal> unsendableDeviceNumber(const Contents& contents);

// One exchange with the controller: false when the link failed and the caller must stop (the
// caller has dealt with the failure by then).
using Exchange = std::function<bool(const QString& command, QString& reply)>;

// A reply that does not read as the value it stands for.
struct Unreadable {
    QString query, reply, rule;
    QString text() const;
};

struct Reading {
    std::optional<Contents> contents;
    std::optional<Unreadable> unreadable;  // when there are no contents and the link held
};

// Asks the controller for its identity and every setting. `product` is its product text and
// `time` when it was read, as the file keeps them.
Reading read(const Exchange& ask, const QString& product, const QString& time);

// True while the motor moves, or when the status word cannot be read (a setting is then not
// safe to send). Empty when the link failed.
std::optional<bool> movingOrUnknown(const Exchange& ask, QString& reply);

// A setting that differs between the controller and the file. `field` is -1 for the device
// number, which changes only when asked for.
struct Change {
    int field;
    int32_t from = 0, to = 0;
    QString fromText, toText;  // the device number
    QString key() const;
    // "CUR 1000 -> 1200", "EO on -> off", "POL direction low -> high", "DN "1" -> "7"".
    QString text() const;
};

// What differs, in the order it may be sent without failing midway for an ordering reason:
// power first when it goes off, last when it goes on, so the motor is never driven with half
// the settings changed. `withDeviceNumber` is for a file whose device number can be sent
// (unsendableDeviceNumber).
QList<Change> differences(const Contents& now, const Contents& wanted, bool withDeviceNumber);

struct Applied {
    QList<Change> took;            // sent and read back as asked
    std::optional<Change> failed;  // refused, or read back otherwise
    QString command, reply;        // the failed one's command and its reply
    bool refused = false;          // the controller refused it (else it did not take)
    QString readBack;              // when it did not take: what the controller then held
    QList<Change> notSent;         // after the failed one
    bool linkFailed = false;
};

// Sends each change and reads it back; stops at the first that is refused or does not take.
Applied apply(const QList<Change>& changes, const Exchange& ask);

}  // namespace SettingsFile
