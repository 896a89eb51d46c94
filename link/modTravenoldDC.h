#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The open link to the controller and the single road by which text reaches it.

// Handle of the opened controller: 1 until the selection window opens one.
extern int32_t DeviceHandle;
// Low 16 bits of the most recent library result other than Close's.
extern int16_t LastResult;

inline constexpr int kMaxCommandLength = 64;

// Why a text cannot go out as a command, if it cannot.
struct CommandProblem {
    enum Kind { None, TooLong, Unencodable } kind = None;
    QString character;  // the first character with no single-byte code, for Unencodable
};
CommandProblem checkCommand(const QString& command);

// Sends `command` in a 64-byte frame and puts the reply, cut at its first zero byte, in `reply`.
// Returns -1, sending nothing and leaving `reply` alone, for a command that cannot go out (over
// 64 characters, or a character with no single-byte code). Returns 1 after a reply. With no
// reply the user is told, the controller closed and the program ended; only a test's Host lets
// that return, and then the result is 0.
int16_t SendCommand(const QString& command, QString& reply);

// The text of a zero-terminated 8-bit buffer, at most 256 characters.
QString ByteArrayToString(const QByteArray& buffer);

// True for the product text of a controller of the ZR line: it holds "ZR" in any letter case.
bool IsZRProduct(const QString& productText);

// Bitwise AND and OR over bit positions 23..0, as rebuilt by integer division: a position counts
// only where its quotient is exactly 1, so a negative operand counts no bit and one from 2^24 up
// counts only its bits 0 to 22.
int32_t BitAnd24(int32_t a, int32_t b);
int32_t BitOr24(int32_t a, int32_t b);
