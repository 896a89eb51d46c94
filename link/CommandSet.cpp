/*
 * Builds the text of each command by putting a fixed verb before a number, a flag or typed text.
 * Nothing here checks a range or sends anything; callers get a string back.
 */
#include "CommandSet.h"

#include "Numbers.h"
#include "modTravenoldDC.h"

namespace CommandSet {

namespace {
QString joined(const char* verb, int32_t n) { return QLatin1String(verb) + Numbers::toText(n); }
const char* sign(bool plus) { return plus ? "+" : "-"; }
}  // namespace

QString highSpeed(int32_t n) { return joined("HSPD=", n); }
QString lowSpeed(int32_t n) { return joined("LSPD=", n); }
QString accel(int32_t n) { return joined("ACC=", n); }
QString runCurrent(int32_t n) { return joined("CUR=", n); }
QString idleCurrent(int32_t n) { return joined("ACR=", n); }
QString microstep(int divisor) { return joined("MX=", divisor); }
QString motorPower(bool on) { return joined("EO=", on ? 1 : 0); }
QString polarity(int32_t bits) { return joined("POL= ", bits); }
QString polarityWith(int32_t word, int32_t bit, bool high) {
    // Subtracting a single bit from the all-ones mask clears just that bit: for bit 2 the mask is
    // 16777215 - 2 = 16777213, so word 7 set low gives "POL= 5".
    constexpr int32_t kAll24Bits = (1 << 24) - 1;
    return polarity(high ? BitOr24(word, bit) : BitAnd24(word, kAll24Bits - bit));
}
// The text is not parsed, so leading zeros and blanks stay in the command.
QString deviceNumber(const QString& typed) { return QStringLiteral("DN=") + typed; }
QString setPosition(int32_t n) { return joined("PX=", n); }

QString moveTo(int32_t n) { return joined("X", n); }
// The direction comes from `plus` alone, so `n` must be a distance without a minus of its own.
QString moveBy(bool plus, int32_t n) { return joined(sign(plus), n); }
QString moveByToHome(bool plus, int32_t n) { return joined(plus ? ">" : "<", n); }
QString jog(bool plus) { return QStringLiteral("J") + QLatin1String(sign(plus)); }
QString home(bool plus) { return QStringLiteral("H") + QLatin1String(sign(plus)); }

}  // namespace CommandSet
