#pragma once

#include <QString>
#include <cstdint>

// Every command the program composes, in one place. Numbers go in as Numbers::toText writes
// them; only the polarity word carries a blank before its number.
namespace CommandSet {

// Queries.
inline const QString ID = QStringLiteral("ID");
inline const QString VER = QStringLiteral("VER");
inline const QString DN = QStringLiteral("DN");
inline const QString MX = QStringLiteral("MX");
inline const QString POL = QStringLiteral("POL");
inline const QString EO = QStringLiteral("EO");
inline const QString HSPD = QStringLiteral("HSPD");
inline const QString LSPD = QStringLiteral("LSPD");
inline const QString ACC = QStringLiteral("ACC");
inline const QString CUR = QStringLiteral("CUR");
inline const QString ACR = QStringLiteral("ACR");
inline const QString TMP = QStringLiteral("TMP");
inline const QString CCR = QStringLiteral("CCR");
inline const QString PX = QStringLiteral("PX");
inline const QString MST = QStringLiteral("MST");

// The bits of the polarity word.
inline constexpr int32_t kDirectionPolarityBit = 1;
inline constexpr int32_t kLimitPolarityBit = 2;

// Settings.
QString highSpeed(int32_t n);                // HSPD=n
QString lowSpeed(int32_t n);                 // LSPD=n
QString accel(int32_t n);                    // ACC=n
QString runCurrent(int32_t n);               // CUR=n
QString idleCurrent(int32_t n);              // ACR=n
QString microstep(int divisor);              // MX=1, 2, 4, 8
QString motorPower(bool on);                 // EO=1, EO=0
QString polarity(int32_t bits);              // "POL= " n
QString deviceNumber(const QString& typed);  // DN= and the text as typed
QString setPosition(int32_t n);              // PX=n
inline const QString CLR = QStringLiteral("CLR");
// "POL= " with one bit of the controller's polarity word (as Numbers::word24 reads it) set
// (high) or cleared (low); every other bit goes back as it was.
QString polarityWith(int32_t word, int32_t bit, bool high);

// Motion.
QString moveTo(int32_t n);                   // Xn
QString moveBy(bool plus, int32_t n);        // +n, -n
QString moveByToHome(bool plus, int32_t n);  // >n, <n
QString jog(bool plus);                      // J+, J-
QString home(bool plus);                     // H+, H-
inline const QString STOP = QStringLiteral("STOP");
inline const QString ABORT = QStringLiteral("ABORT");

}  // namespace CommandSet
