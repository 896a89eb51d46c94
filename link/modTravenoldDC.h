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

// What became of an exchange, as SendCommand returns it.
inline constexpr int16_t kNotSent = -1;   // nothing went out
inline constexpr int16_t kLostReply = 0;  // it went out and nothing came back
inline constexpr int16_t kReplied = 1;

// Sends `command` in a 64-byte frame and puts the reply, cut at its first zero byte, in `reply`.
// Returns kNotSent, sending nothing and leaving `reply` alone, for a command that
// cannot go out (over 64 characters, or a character with no single-byte code); kReplied after a
// reply; kLostReply, with `reply` empty, when none came (the library leaves its buffer zero-filled
// when the cable or the power is gone). The link stays open: what follows a lost reply is the
// calling program's to decide (the panel tells the user, closes and ends; zrctl closes and
// exits with its status).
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
