/*
 * Reads replies as status words and picks the one text that names the motion. Both bit tests go
 * through BitAnd24, so a negative word shows no bits and reads as "IDLE".
 */
#include "StatusWord.h"

#include <utility>

#include "Numbers.h"
#include "modTravenoldDC.h"

namespace StatusWord {

std::optional<int32_t> forDisplay(const QString& reply) { return Numbers::lenient(reply); }

std::optional<int32_t> read(const QString& reply) { return Numbers::strict32(reply); }

bool has(int32_t word, int32_t bit) { return BitAnd24(word, bit) == bit; }

bool hasAny(int32_t word, int32_t bits) { return BitAnd24(word, bits) != 0; }

QString stateText(int32_t word) {
    // Errors first, then the phase of the motion.
    static const std::pair<int32_t, const char*> precedence[] = {{kPlusLimitError, "+LIM ERR"},
                                                                 {kMinusLimitError, "-LIM ERR"},
                                                                 {kDecel, "DECEL"},
                                                                 {kAccel, "ACCEL"},
                                                                 {kConstant, "CONSTANT"}};
    // The first match wins, so the array's order is the precedence: 130 (128 + 2) gives "+LIM ERR"
    // although kAccel is set too.
    for (const auto& [bit, text] : precedence) {
        if (has(word, bit)) return QLatin1String(text);
    }
    return QStringLiteral("IDLE");
}

}  // namespace StatusWord
