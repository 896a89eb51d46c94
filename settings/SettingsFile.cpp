#include "SettingsFile.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <vector>

#include "device/CommandLanguage.h"
#include "link/CommandSet.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/StatusWord.h"
#include "link/modTravenoldDC.h"

namespace SettingsFile {

namespace {

using device::Kind;

const device::Setting& kDeviceNumber = device::named("deviceNumber");
const device::Setting& kIdentity = device::named("id");
const device::Setting& kVersion = device::named("version");

QString fromTable(std::string_view text) { return CommandSet::text(text); }

// Source keys: what the controller answered to ID, VER and DN, its product text and the time.
const QString kProduct = QStringLiteral("product");
const QString kId = fromTable(kIdentity.key);
const QString kVersionKey = fromTable(kVersion.key);
const QString kTime = QStringLiteral("time");
const QString kFormatKey = QStringLiteral("format");
const QString kSourceKey = QStringLiteral("source");
const QString kSettingsKey = QStringLiteral("settings");

QString deviceNumberKey() { return fromTable(kDeviceNumber.key); }

// A value as the refusal shows it: a text quoted as it stands, anything else as compact JSON.
// A text is not put in JSON's escapes: the program that shows the refusal escapes what it
// shows, once, as it does every text from outside.
QString shown(const QJsonValue& v) {
    if (v.isUndefined()) return QStringLiteral("(missing)");
    if (v.isArray()) return QStringLiteral("(a list)");
    if (v.isObject()) return QStringLiteral("(an object)");
    if (v.isString()) return quoted(v.toString());
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QString ruleText(const Field& f) {
    switch (f.kind()) {
        case Kind::OnOff:
            return QStringLiteral("\"on\" or \"off\"");
        case Kind::Bit:
            return QStringLiteral("\"high\" or \"low\"");
        default:
            break;
    }
    return QStringLiteral("a whole number, ") + fromTable(f.setting->rule.accepted);
}

// Thrown inside the reader to leave it with the first fault.
struct Refused {
    Refusal refusal;
};

[[noreturn]] void refuse(const QString& key, const QJsonValue& value, const QString& rule) {
    throw Refused{{key, shown(value), rule}};
}

// Every key present must be one of `known`, and every one of `known` must be present.
void exactKeys(const QJsonObject& o, const QString& where, const QStringList& known) {
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key())) {
            // An empty key is shown as one, so the message still says where.
            const QString key = it.key().isEmpty() ? QStringLiteral("\"\"") : it.key();
            refuse(where + key, it.value(),
                   QStringLiteral("not a key here; known: ") + known.join(QStringLiteral(", ")));
        }
    }
    for (const QString& k : known) {
        if (!o.contains(k)) refuse(where + k, QJsonValue::Undefined, QStringLiteral("required"));
    }
}

QJsonObject object(const QJsonValue& v, const QString& key) {
    if (!v.isObject()) refuse(key, v, QStringLiteral("an object"));
    return v.toObject();
}

QString text(const QJsonObject& o, const QString& where, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) refuse(where + key, v, QStringLiteral("a text"));
    return v.toString();
}

// A whole number in JSON: the reader keeps it as a double, which holds every 32-bit number
// exactly, so one with a fraction or beyond that range is no setting.
std::optional<int64_t> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<int64_t>(d);
}

int32_t value(const Field& f, const QJsonValue& v, const QString& key) {
    switch (f.kind()) {
        case Kind::OnOff:
            if (v == QJsonValue(QStringLiteral("on"))) return 1;
            if (v == QJsonValue(QStringLiteral("off"))) return 0;
            break;
        case Kind::Bit:
            if (v == QJsonValue(QStringLiteral("high"))) return 1;
            if (v == QJsonValue(QStringLiteral("low"))) return 0;
            break;
        default:
            if (const auto n = wholeNumber(v); n && f.setting->rule.accepts(*n)) {
                return static_cast<int32_t>(*n);
            }
            break;
    }
    refuse(key, v, ruleText(f));
}

// The reader keeps one value of a key an object gives twice and drops the other without a word,
// so which of them a file means would be the reader's guess. The bytes, JSON by then, are gone
// through once more for a key its object holds already; a string followed by a colon is a key.
class KeyScan {
  public:
    explicit KeyScan(const QByteArray& bytes) : b_(bytes) {}
    // The refusal of the first key given a second time, or empty.
    std::optional<Refusal> secondKey();

  private:
    struct Level {
        bool object = false;
        QString path;               // as a refusal names it: "settings", empty for the top
        QHash<QString, int> lines;  // an object's keys so far, each with its line
        int items = 0;              // a list's items so far
    };

    void blanks();
    QString string();
    static QString itemPath(const Level& list) {
        return list.path + u'[' + QString::number(list.items) + u']';
    }

    const QByteArray& b_;
    qsizetype at_ = 0;
    int line_ = 1;  // JSON has line feeds only between its tokens, so blanks() counts them all
};

void KeyScan::blanks() {
    for (; at_ < b_.size(); ++at_) {
        const char c = b_[at_];
        if (c == '\n') {
            ++line_;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return;
        }
    }
}

// The string that starts at `at_`, as JSON reads it (so "\u0061" is "a"); `at_` goes past it.
QString KeyScan::string() {
    const qsizetype start = at_++;
    bool escapes = false;
    for (; at_ < b_.size() && b_[at_] != '"'; ++at_) {
        if (b_[at_] == '\\') {
            escapes = true;
            ++at_;
        }
    }
    ++at_;
    if (!escapes) return QString::fromUtf8(b_.mid(start + 1, at_ - start - 2));
    const QByteArray list = '[' + b_.mid(start, at_ - start) + ']';
    return QJsonDocument::fromJson(list).array().at(0).toString();
}

std::optional<Refusal> KeyScan::secondKey() {
    std::vector<Level> levels;
    QString next;  // where the value that comes next stands
    if (b_.startsWith("\xEF\xBB\xBF")) at_ = 3;
    for (blanks(); at_ < b_.size(); blanks()) {
        const char c = b_[at_];
        if (c == '"') {
            const int line = line_;
            const QString text = string();
            blanks();
            if (at_ >= b_.size() || b_[at_] != ':' || levels.empty()) continue;
            ++at_;
            Level& object = levels.back();
            const QString key = text.isEmpty() ? QStringLiteral("\"\"") : text;
            next = object.path.isEmpty() ? key : object.path + u'.' + key;
            if (const auto first = object.lines.constFind(text); first != object.lines.cend()) {
                return Refusal{next,
                               QStringLiteral("again on line ") + QString::number(line) +
                                   QStringLiteral(" (first on line ") + QString::number(*first) +
                                   u')',
                               QStringLiteral("each key once")};
            }
            object.lines.insert(text, line);
            continue;
        }
        ++at_;
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', next, {}, 0});
            if (c == '[') next = itemPath(levels.back());
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty() && !levels.back().object) {
            ++levels.back().items;
            next = itemPath(levels.back());
        }
        // Anything else is a colon, a comma between keys, or a number, true, false or null.
    }
    return std::nullopt;
}

Contents readContents(const QByteArray& bytes) {
    if (bytes.size() > kMaxBytes) {
        throw Refused{{QStringLiteral("(file)"), QString::number(bytes.size()) + " bytes",
                       QStringLiteral("at most ") + QString::number(kMaxBytes) + " bytes"}};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw Refused{
            {QStringLiteral("(file)"),
             error.errorString() + QStringLiteral(" at byte ") + QString::number(error.offset),
             QStringLiteral("JSON")}};
    }
    if (auto twice = KeyScan(bytes).secondKey()) throw Refused{*twice};
    if (!doc.isObject()) {
        throw Refused{{QStringLiteral("(file)"), doc.isArray() ? "(a list)" : "(a value)",
                       QStringLiteral("one JSON object")}};
    }
    const QJsonObject top = doc.object();
    // The version first: a file of another version is refused as such, whatever else it holds.
    const QJsonValue format = top.value(kFormatKey);
    if (format.isUndefined()) {
        refuse(kFormatKey, format, QStringLiteral("required: ") + QString::number(kFormat));
    }
    if (wholeNumber(format) != kFormat) {
        refuse(kFormatKey, format,
               QStringLiteral("this program reads format ") + QString::number(kFormat));
    }
    exactKeys(top, QString(), {kFormatKey, kSourceKey, kSettingsKey});

    Contents c;
    const QString in = kSourceKey + u'.';
    const QJsonObject source = object(top.value(kSourceKey), kSourceKey);
    exactKeys(source, in, {kProduct, kId, kVersionKey, deviceNumberKey(), kTime});
    c.source.product = text(source, in, kProduct);
    c.source.id = text(source, in, kId);
    c.source.version = text(source, in, kVersionKey);
    c.source.time = text(source, in, kTime);
    // As the controller answered DN: it is held to the rule of the command that sets it only
    // when it is to be sent (unsendableDeviceNumber), so a file saved from a controller whose
    // answer breaks that rule is still one its settings are applied from.
    c.source.deviceNumber = text(source, in, deviceNumberKey());

    const QString at = kSettingsKey + u'.';
    const QJsonObject settings = object(top.value(kSettingsKey), kSettingsKey);
    QStringList keys;
    for (const Field& f : fields()) keys << f.key;
    exactKeys(settings, at, keys);
    for (const Field& f : fields()) c.values << value(f, settings.value(f.key), at + f.key);
    return c;
}

}  // namespace

const QList<Field>& fields() {
    static const QList<Field> all = [] {
        QList<Field> list;
        for (const device::Setting& s : device::kSettings) {
            if (s.inFile()) list.append({&s, fromTable(s.key), fromTable(s.query)});
        }
        return list;
    }();
    return all;
}

QString valueText(const Field& f, int32_t v) {
    switch (f.kind()) {
        case Kind::OnOff:
            return v ? QStringLiteral("on") : QStringLiteral("off");
        case Kind::Bit:
            return v ? QStringLiteral("high") : QStringLiteral("low");
        default:
            break;
    }
    return Numbers::toText(v);
}

QString Refusal::text() const {
    return key + QStringLiteral(": ") + value + QStringLiteral(" is refused (expected ") + rule +
           u')';
}

std::optional<Refusal> unsendableDeviceNumber(const Contents& c) {
    if (device::acceptsText(c.source.deviceNumber.toStdString())) return std::nullopt;
    return Refusal{kSourceKey + u'.' + deviceNumberKey(), quoted(c.source.deviceNumber),
                   fromTable(device::kTextAccepted)};
}

QString Unreadable::text() const {
    return QStringLiteral("the controller answered ") + reply + QStringLiteral(" to ") + query +
           QStringLiteral(", not ") + rule;
}

Parsed parse(const QByteArray& bytes) {
    try {
        return {readContents(bytes), {}};
    } catch (const Refused& r) {
        return {std::nullopt, r.refusal};
    }
}

QByteArray write(const Contents& c) {
    QJsonObject settings;
    for (qsizetype i = 0; i < fields().size(); ++i) {
        const Field& f = fields()[i];
        settings.insert(f.key, f.kind() == Kind::Number ? QJsonValue(c.values[i])
                                                        : QJsonValue(valueText(f, c.values[i])));
    }
    const QJsonObject source{{kProduct, c.source.product},
                             {kId, c.source.id},
                             {kVersionKey, c.source.version},
                             {deviceNumberKey(), c.source.deviceNumber},
                             {kTime, c.source.time}};
    return QJsonDocument(
               QJsonObject{{kFormatKey, kFormat}, {kSourceKey, source}, {kSettingsKey, settings}})
        .toJson(QJsonDocument::Indented);
}

namespace {

// The value a reply stands for, held to the field's rule; empty when it does not read.
std::optional<int32_t> replyValue(const Field& f, const QString& reply) {
    if (f.kind() == Kind::Bit) {
        const auto word = Numbers::word24(reply);
        if (!word) return std::nullopt;
        return BitAnd24(*word, f.setting->bit) == f.setting->bit ? 1 : 0;
    }
    const auto n = Numbers::strict32(reply);
    if (!n || !f.setting->rule.accepts(*n)) return std::nullopt;
    return *n;
}

QString replyRule(const Field& f) {
    if (f.kind() == Kind::Bit) return QStringLiteral("a word of 24 bits");
    return fromTable(f.setting->rule.accepted);
}

}  // namespace

Reading read(const Exchange& ask, const QString& product, const QString& time) {
    Reading r;
    Contents c;
    c.source.product = product;
    c.source.time = time;
    QString reply;
    // The identity is kept as the controller answered it, any text but a refusal: a "?ERR" kept as
    // the device number would go out as DN=?ERR when the file is applied with it.
    for (const auto& [setting, into] :
         {std::pair{&kIdentity, &c.source.id}, std::pair{&kVersion, &c.source.version},
          std::pair{&kDeviceNumber, &c.source.deviceNumber}}) {
        const QString query = CommandSet::query(*setting);
        if (!ask(query, *into)) return r;
        if (device::refused(query.toStdString(), into->toStdString())) {
            r.unreadable =
                Unreadable{query, *into,
                           QStringLiteral("an answer (a reply starting with \"?\" is a refusal)")};
            return r;
        }
    }
    // The polarity word is asked once for both of its bits.
    QString polarity;
    bool polarityAsked = false;
    for (const Field& f : fields()) {
        if (f.kind() == Kind::Bit && polarityAsked) {
            reply = polarity;
        } else {
            if (!ask(f.query, reply)) return r;
            if (f.kind() == Kind::Bit) {
                polarity = reply;
                polarityAsked = true;
            }
        }
        const auto v = replyValue(f, reply);
        if (!v) {
            r.unreadable = Unreadable{f.query, reply, replyRule(f)};
            return r;
        }
        c.values << *v;
    }
    r.contents = c;
    return r;
}

std::optional<bool> movingOrUnknown(const Exchange& ask, QString& reply) {
    if (!ask(CommandSet::MST, reply)) return std::nullopt;
    const auto word = StatusWord::read(reply);
    return !word || StatusWord::hasAny(*word, StatusWord::kMotionBits);
}

QString Change::key() const { return field < 0 ? deviceNumberKey() : fields()[field].key; }

QString Change::text() const {
    if (field < 0) {
        return fromTable(kDeviceNumber.query) + u' ' + u'"' + fromText + u'"' +
               QStringLiteral(" -> ") + u'"' + toText + u'"';
    }
    const Field& f = fields()[field];
    const QString label = f.kind() == Kind::Bit ? f.query + u' ' + f.key : f.query;
    return label + u' ' + valueText(f, from) + QStringLiteral(" -> ") + valueText(f, to);
}

QList<Change> differences(const Contents& now, const Contents& wanted, bool withDeviceNumber) {
    QList<Change> list;
    std::optional<Change> powerOn;
    for (qsizetype i = 0; i < fields().size(); ++i) {
        if (now.values[i] == wanted.values[i]) continue;
        const Change c{int(i), now.values[i], wanted.values[i], {}, {}};
        if (fields()[i].kind() == Kind::OnOff) {
            // Off before anything else changes; on only once everything else has.
            if (c.to) {
                powerOn = c;
            } else {
                list.prepend(c);
            }
            continue;
        }
        list << c;
    }
    if (withDeviceNumber && now.source.deviceNumber != wanted.source.deviceNumber) {
        list << Change{-1, 0, 0, now.source.deviceNumber, wanted.source.deviceNumber};
    }
    if (powerOn) list << *powerOn;
    return list;
}

Applied apply(const QList<Change>& changes, const Exchange& ask) {
    Applied a;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        QString reply;
        if (c.field < 0) {
            a.command = CommandSet::setText(kDeviceNumber, c.toText);
        } else if (const Field& f = fields()[c.field]; f.kind() == Kind::Bit) {
            // Only this bit changes; the others go back as the controller holds them now.
            if (!ask(f.query, reply)) {
                a.linkFailed = true;
                return a;
            }
            const auto word = Numbers::word24(reply);
            if (!word) {
                a.failed = c;
                a.command = f.query;
                a.reply = reply;
                a.refused = true;
                a.notSent = changes.mid(i + 1);
                return a;
            }
            a.command = CommandSet::withBit(*f.setting, *word, c.to != 0);
        } else {
            a.command = CommandSet::set(*f.setting, c.to);
        }
        if (!ask(a.command, a.reply)) {
            a.linkFailed = true;
            return a;
        }
        bool took = a.reply == CommandSet::text(device::kOK);
        a.refused = !took;
        if (took) {
            const QString query =
                c.field < 0 ? CommandSet::query(kDeviceNumber) : fields()[c.field].query;
            if (!ask(query, a.readBack)) {
                a.linkFailed = true;
                return a;
            }
            took = c.field < 0 ? a.readBack == c.toText
                               : replyValue(fields()[c.field], a.readBack) == c.to;
        }
        if (!took) {
            a.failed = c;
            a.notSent = changes.mid(i + 1);
            return a;
        }
        a.took << c;
    }
    a.command.clear();
    a.reply.clear();
    return a;
}

}  // namespace SettingsFile
