/*
 * Composes command strings and sends nothing: a verb or query from the device tables becomes a
 * QString through `text`, and `joined` appends the number where there is one. Values are not
 * range-checked here.
 */
#include "CommandSet.h"

#include "Numbers.h"
#include "modTravenoldDC.h"

namespace CommandSet {

namespace {
QString joined(std::string_view verb, int32_t n) { return text(verb) + Numbers::toText(n); }
}  // namespace

QString text(std::string_view command) {
    // The length is passed because a string_view need not end in a zero byte.
    return QString::fromUtf8(command.data(), static_cast<qsizetype>(command.size()));
}

QString query(const device::Setting& setting) { return text(setting.query); }

QString set(const device::Setting& setting, int32_t value) { return joined(setting.set, value); }

QString setText(const device::Setting& setting, const QString& typed) {
    return text(setting.set) + typed;
}

QString withBit(const device::Setting& bit, int32_t word, bool high) {
    // Subtracting a single bit from the full mask clears just that bit: for 4, 0xFFFFFF - 4 =
    // 0xFFFFFB, so word 7 goes back as 3.
    constexpr int32_t kAll24Bits = (1 << 24) - 1;
    // The result of `registerOf` is dereferenced unchecked, so `bit` must belong to a register.
    return set(*device::registerOf(bit.query),
               high ? BitOr24(word, bit.bit) : BitAnd24(word, kAll24Bits - bit.bit));
}

QString setPosition(int32_t n) { return joined(device::kSetPosition, n); }

QString moveTo(int32_t n) { return joined(device::kMoveTo, n); }
// The verb carries the direction, so `n` is the distance alone.
QString moveBy(bool plus, int32_t n) {
    return joined(plus ? device::kMoveUp : device::kMoveDown, n);
}
QString moveByToHome(bool plus, int32_t n) {
    return joined(plus ? device::kMoveUpToHome : device::kMoveDownToHome, n);
}
QString jog(bool plus) { return text(plus ? device::kJogUp : device::kJogDown); }
QString home(bool plus) { return text(plus ? device::kHomeUp : device::kHomeDown); }

}  // namespace CommandSet
