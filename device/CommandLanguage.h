#pragma once

#include <cstdint>
#include <string_view>

// The controller's command language beyond its settings (device/SettingTable.h): the queries of
// its state, the commands that move the motor or act at once, and the replies it gives besides
// values. A command carries its number right after its verb ("X1000", "+-5"); the controller
// reads no line ends, one command a frame. No Qt: the stand-in library has none.
namespace device {

// The state, asked on every tick of the panel and by zrctl's waits.
inline constexpr std::string_view kDriveCurrent = "CCR";  // the current flowing now, mA
inline constexpr std::string_view kPosition = "PX";       // the position counter, steps
inline constexpr std::string_view kStatus = "MST";        // the motion status word (below)
inline constexpr std::string_view kTemperature = "TMP";   // the winding's, °C with one decimal

// Acting at once.
inline constexpr std::string_view kSetPosition = "PX=";  // the counter to the number after it
inline constexpr std::string_view kClear = "CLR";        // the latched limit errors
inline constexpr std::string_view kStop = "STOP";        // decelerate and stop
inline constexpr std::string_view kAbort = "ABORT";      // stop at once

// Motion: a verb and, for a move, its number.
inline constexpr std::string_view kMoveTo = "X";          // to the absolute position
inline constexpr std::string_view kMoveUp = "+";          // by the distance, up
inline constexpr std::string_view kMoveDown = "-";        // by the distance, down
inline constexpr std::string_view kMoveUpToHome = ">";    // as "+", stopping on the home input
inline constexpr std::string_view kMoveDownToHome = "<";  // as "-", stopping on the home input
inline constexpr std::string_view kJogUp = "J+";          // at high speed until stopped
inline constexpr std::string_view kJogDown = "J-";
inline constexpr std::string_view kHomeUp = "H+";  // toward the home input, stopping on it
inline constexpr std::string_view kHomeDown = "H-";

// The most controllers the programs list. The selection window reads the chosen index back from
// its entry as a 16-bit number, so every listed index must fit one; no machine has anywhere near
// this many controllers plugged in, so a library that counts more (a broken one, or a recording
// made up) is reported, never listed for as long as its count would take.
inline constexpr int32_t kMaxControllers = 1024;
static_assert(kMaxControllers - 1 <= INT16_MAX);

// Replies besides values.
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kUnknownCommand = "?CMD";
inline constexpr std::string_view kBadValue = "?VALUE";
inline constexpr std::string_view kBusy = "?BUSY";
inline constexpr std::string_view kPowerOff = "?POWER OFF";
inline constexpr std::string_view kAtLimit = "?LIMIT";

// What each refusal means, in words a user reads beside it.
struct RefusalMeaning {
    std::string_view reply, meaning;
};
inline constexpr RefusalMeaning kRefusalMeanings[] = {
    {kBadValue, "the controller refused this value"},
    {kBusy, "refused while the motor moves"},
    {kPowerOff, "the motor power is off"},
    {kAtLimit, "a limit stops motion this way"},
    {kUnknownCommand, "a command the controller does not know"},
};
constexpr std::string_view meaningOf(std::string_view reply) {
    for (const RefusalMeaning& m : kRefusalMeanings) {
        if (m.reply == reply) return m.meaning;
    }
    return {};
}

// Whether a command changes something (a setting, the position counter, the motion) rather than
// only asking: the controller accepts such a command by answering OK.
constexpr bool acts(std::string_view command) {
    if (command.find('=') != std::string_view::npos) return true;
    if (command == kStop || command == kAbort || command == kClear) return true;
    if (command == kJogUp || command == kJogDown || command == kHomeUp || command == kHomeDown)
        return true;
    // A move is its verb and a number: no query starts with one of these.
    if (command.empty()) return false;
    const std::string_view verb = command.substr(0, 1);
    return verb == kMoveTo || verb == kMoveUp || verb == kMoveDown || verb == kMoveUpToHome ||
           verb == kMoveDownToHome;
}

// The controller did not do what the command asked: a reply starting with "?" to any command,
// and anything but OK to one that acts.
constexpr bool refused(std::string_view command, std::string_view reply) {
    if (!reply.empty() && reply.front() == '?') return true;
    return acts(command) && reply != kOK;
}

// The motion status word's bits (the reply to kStatus).
namespace status {
inline constexpr int32_t kConstant = 1;
inline constexpr int32_t kAccel = 2;
inline constexpr int32_t kDecel = 4;
inline constexpr int32_t kHome = 8;
inline constexpr int32_t kMinusLimit = 16;
inline constexpr int32_t kPlusLimit = 32;
inline constexpr int32_t kMinusLimitError = 64;
inline constexpr int32_t kPlusLimitError = 128;
inline constexpr int32_t kMotionBits = kConstant | kAccel | kDecel;
inline constexpr int32_t kLimitErrors = kPlusLimitError | kMinusLimitError;
// Every bit the word defines; the rest of its 24 bits mean nothing.
inline constexpr int32_t kKnownBits = kMotionBits | kHome | kMinusLimit | kPlusLimit | kLimitErrors;
}  // namespace status

}  // namespace device
