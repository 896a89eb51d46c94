#include "PanelModel.h"

#include "link/Numbers.h"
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

QString PanelModel::kindOf(const QString& command) {
    if (const qsizetype eq = command.indexOf(u'='); eq >= 0) return command.left(eq + 1);
    // A verb and its number: the number's digits and its sign go.
    qsizetype end = command.size();
    while (end > 0 && command[end - 1].isDigit()) --end;
    if (end < command.size() && end > 1 && (command[end - 1] == u'-' || command[end - 1] == u'+'))
        --end;
    return end > 0 ? command.left(end) : command;
}

void PanelModel::replied(const QString& command, const QString& reply) {
    const QString kind = kindOf(command);
    replies_.removeIf([&kind](const Exchange& e) { return kindOf(e.command) == kind; });
    replies_.prepend({command, reply});
    if (replies_.size() > kMostKinds) replies_.removeLast();
}

std::optional<PanelModel::Exchange> PanelModel::lastReplyTo(const QString& command) const {
    const QString kind = kindOf(command);
    for (const Exchange& e : replies_) {
        if (kindOf(e.command) == kind) return e;
    }
    return std::nullopt;
}
