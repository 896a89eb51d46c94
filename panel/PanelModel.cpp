#include "PanelModel.h"

#include "device/CommandLanguage.h"
#include "link/Numbers.h"
#include "link/Quote.h"
#include "link/StatusWord.h"
#include "link/modTravenoldDC.h"

namespace {

// The panel sends a few dozen kinds of command; console commands are the user's own and have
// their own box. Past this many kinds, the oldest reply goes.
constexpr qsizetype kMostKinds = 64;

// A number as the Status frame shows it: rewritten from its lenient value, or the reply as it
// came when the value lies beyond the 32-bit range.
QString shownNumber(const QString& reply) {
    const auto value = Numbers::lenient(reply);
    return value ? Numbers::toText(*value) : reply;
}

}  // namespace

void PanelModel::currentRead(const QString& reply) { status_.current = shownNumber(reply); }

void PanelModel::positionRead(const QString& reply) { status_.position = shownNumber(reply); }

bool PanelModel::statusRead(const QString& reply) {
    using namespace StatusWord;
    const auto word = forDisplay(reply);
    if (!word) return false;
    status_.word = *word;
    status_.state = stateText(*word);
    status_.plusLimit = has(*word, kPlusLimit);
    status_.home = has(*word, kHome);
    status_.minusLimit = has(*word, kMinusLimit);
    return true;
}

bool PanelModel::idle() const { return status_.word && status_.state == QLatin1String("IDLE"); }

bool PanelModel::moving() const {
    return status_.word && StatusWord::hasAny(*status_.word, StatusWord::kMotionBits);
}

QString PanelModel::kindOf(const QString& command) {
    if (const qsizetype eq = command.indexOf(u'='); eq >= 0) return command.left(eq + 1);
    // A verb and its number: the number's digits and its sign go.
    qsizetype end = command.size();
    while (end > 0 && command[end - 1].isDigit()) --end;
    if (end < command.size() && end > 1 && (command[end - 1] == u'-' || command[end - 1] == u'+'))
        --end;
    return end > 0 ? command.left(end) : command;
}

bool PanelModel::isRefusal(const QString& command, const QString& reply) {
    return device::refused(command.toStdString(), reply.toStdString());
}

bool PanelModel::replied(const QString& command, const QString& reply) {
    // A demonstration refused at every tick repeats itself a thousand times a second.
    if (!replies_.isEmpty() && replies_.first().command == command &&
        replies_.first().reply == reply) {
        return false;
    }
    const QString kind = kindOf(command);
    replies_.removeIf([&kind](const Exchange& e) { return kindOf(e.command) == kind; });
    replies_.prepend({command, reply, isRefusal(command, reply)});
    if (replies_.size() > kMostKinds) replies_.removeLast();
    return true;
}

std::optional<PanelModel::Exchange> PanelModel::lastReplyTo(const QString& command) const {
    const QString kind = kindOf(command);
    for (const Exchange& e : replies_) {
        if (kindOf(e.command) == kind) return e;
    }
    return std::nullopt;
}

QList<PanelModel::Exchange> PanelModel::refusals() const {
    QList<Exchange> refused;
    for (const Exchange& e : replies_) {
        if (e.refused) refused.append(e);
    }
    return refused;
}

QString PanelModel::describe(const Exchange& e) {
    QString line = printable(e.command) + QStringLiteral(" answered ") +
                   (e.reply.isEmpty() ? QStringLiteral("nothing") : printable(e.reply));
    const std::string reply = e.reply.toStdString();
    if (const std::string_view meaning = device::meaningOf(reply); !meaning.empty()) {
        line += QStringLiteral(": ") + QString::fromUtf8(meaning.data(), qsizetype(meaning.size()));
    } else if (device::acts(e.command.toStdString())) {
        line += QStringLiteral(": the controller did not accept it");
    }
    return line;
}

void PanelModel::demoReplied(int step, const QString& command, const QString& reply) {
    const bool refused = isRefusal(command, reply);
    demo_.refusedInARow = refused ? demo_.refusedInARow + 1 : 0;
    demo_.step = step;
    demo_.last = {command, reply, refused};
}
