#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The three ways reply and field texts become numbers, and the one way numbers become text.
namespace Numbers {

// The whole text must be a number: surrounding blanks, optional sign, digits, optional decimal
// fraction. Rounded to the nearest integer, halves to even. Empty when the text is not such a
// number or the value lies outside the range.
std::optional<int32_t> strict32(const QString& text);
std::optional<int16_t> strict16(const QString& text);
// The same strict reading of a number with a fraction, scaled by 10^decimals before rounding:
// "25.35" with 1 decimal is 254 (tenths). Empty outside the 32-bit range after scaling.
std::optional<int32_t> strictScaled32(const QString& text, int decimals);

// After leading blanks, the longest prefix that reads as a number (sign, digits, fraction,
// exponent; blanks, tabs and line feeds inside it skipped), 0 when there is none; rounded
// halves to even. Empty only when the value lies outside the 32-bit range.
std::optional<int32_t> lenient(const QString& text);

// A controller word of 24 bits (the polarity word): the strict 32-bit value when it lies from 0
// to 2^24 - 1, empty otherwise. Beyond that range the 24-bit operations would not see the word
// the controller holds, so nothing may be written back from it.
std::optional<int32_t> word24(const QString& text);

// Decimal text as commands carry it: a minus sign when negative, no plus, no leading zeros.
QString toText(int32_t value);

}  // namespace Numbers
