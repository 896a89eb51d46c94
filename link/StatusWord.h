#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "device/CommandLanguage.h"

// The controller's motion status word ("MST"): its bits, how a reply becomes a word, and the
// word the panel and zrctl show for it. One place, so the window and the tool never disagree
// about what the motor is doing.
namespace StatusWord {

// Bit values (the controller's, device/CommandLanguage.h). A bit counts when BitAnd24(word, bit) ==
// bit.
using device::status::kAccel;
using device::status::kConstant;
using device::status::kDecel;
using device::status::kHome;
using device::status::kKnownBits;
using device::status::kLimitErrors;
using device::status::kMinusLimit;
using device::status::kMinusLimitError;
using device::status::kMotionBits;
using device::status::kPlusLimit;
using device::status::kPlusLimitError;

// The word as the panel's status display reads it: the lenient conversion, so a reply without
// a number shows as no bits set. Empty when the value lies beyond the 32-bit range; the display
// then keeps what it showed.
std::optional<int32_t> forDisplay(const QString& reply);

// The word a decision may rest on (a wait that ends, a state reported to a script): only a
// reply that is wholly a number within 32 bits. "BUSY" or "12abc" is no word at all, where the
// display reading would take it for an idle motor.
std::optional<int32_t> read(const QString& reply);

bool has(int32_t word, int32_t bit);
// Whether any of `bits` is set: one mark that stands for several bits, like both limit errors.
bool hasAny(int32_t word, int32_t bits);

// "+LIM ERR", "-LIM ERR", "DECEL", "ACCEL", "CONSTANT" in this order of precedence, "IDLE" when
// none of these bits is set.
QString stateText(int32_t word);

}  // namespace StatusWord
