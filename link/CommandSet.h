#pragma once

#include <QString>
#include <cstdint>

#include "device/CommandLanguage.h"
#include "device/SettingTable.h"

// Every command the program composes, from the controller's command language (device/): numbers
// go in as Numbers::toText writes them, right after the verb; only the polarity word's command
// carries a blank before its number, as its verb in device/SettingTable.h says.
namespace CommandSet {

// A text of the controller's tables (device/) as a QString: ASCII commands, UTF-8 units.
QString text(std::string_view command);

// The queries of the controller's state.
inline const QString CCR = text(device::kDriveCurrent);
inline const QString PX = text(device::kPosition);
inline const QString MST = text(device::kStatus);
inline const QString TMP = text(device::kTemperature);

// A setting: the query that reads it, and the command that sets it to `value` (its verb and the
// number; for a text, the text as typed).
QString query(const device::Setting& setting);
QString set(const device::Setting& setting, int32_t value);
QString setText(const device::Setting& setting, const QString& typed);
// The command that writes back `word` (as Numbers::word24 reads the controller's) with the bit of
// `bit`'s setting set (high) or cleared (low); every other bit goes back as it was.
QString withBit(const device::Setting& bit, int32_t word, bool high);

// Acting at once.
QString setPosition(int32_t n);  // PX=n
inline const QString CLR = text(device::kClear);
inline const QString STOP = text(device::kStop);
inline const QString ABORT = text(device::kAbort);

// Motion.
QString moveTo(int32_t n);                   // Xn
QString moveBy(bool plus, int32_t n);        // +n, -n
QString moveByToHome(bool plus, int32_t n);  // >n, <n
QString jog(bool plus);                      // J+, J-
QString home(bool plus);                     // H+, H-

}  // namespace CommandSet
