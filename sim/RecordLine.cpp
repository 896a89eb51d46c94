/*
 * Builds the text of a session recording, one JSON object per line. sessionLine() makes a
 * session's opening line, while the per-call functions make bare key lists that line() wraps with
 * a time and braces. The functions keep no state and write nothing themselves; they return strings
 * for the caller to store.
 */
#include "RecordLine.h"

#include <TravenoldCom.h>

#include <algorithm>

#include "ByteEscape.h"

namespace sim {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

std::string json(std::string_view text) {
    return quotedBytes(text.data(), text.size(), ByteEscape::Json);
}

// An absent text becomes a bare null, which stays distinct from a present but empty string.
std::string jsonOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : std::string("null");
}

// The bytes of a buffer of `room` bytes up to its first zero byte.
std::string bytesOf(const char* buffer, size_t room) {
    // The bound keeps the scan inside a buffer that has no terminator; a room of 0 gives an empty
    // string.
    size_t n = 0;
    while (n < room && buffer[n] != 0) ++n;
    return json(std::string_view(buffer, n));
}

// A negative length has to become 0 before the cast, since -1 as size_t would be enormous. Lengths
// above the frame size are cut to it.
size_t frameRoom(int32_t length) {
    return static_cast<size_t>(std::clamp<int32_t>(length, 0, TRAVENOLDCOM_FRAME_SIZE));
}

// Brings its own leading comma, so it must follow at least one other key.
std::string result(int32_t r) { return ",\"result\":" + num(r); }

}  // namespace

std::string sessionLine(const SessionStart& s) {
    return std::string(kSessionLineStart) +
           "\"travenoldzr-record\",\"version\":" + num(kRecordingFormat) +
           ",\"program\":" + json(s.program.empty() ? "?" : s.program) +
           ",\"programVersion\":" + jsonOrNull(s.programVersion) +
           ",\"platform\":" + json(s.platform) + ",\"library\":" + jsonOrNull(s.library) +
           ",\"libraryVersion\":" + jsonOrNull(s.libraryVersion) +
           ",\"started\":" + json(s.started) + "}\n";
}

// The keys go in unescaped and must already be valid JSON members: 1500 with closeKeys(3, 1) gives
// {"us":1500,"fn":"fnTravenoldComClose","handle":3,"result":1}.
std::string line(int64_t us, std::string_view keys) {
    return std::string(kLineStart) + num(us) + "," + std::string(keys) + "}\n";
}

// The count is read through the pointer only when the call succeeded (nonzero result); otherwise
// null is recorded in place of whatever the variable holds.
std::string getNumDevicesKeys(const int32_t* count, int32_t r) {
    return "\"fn\":\"fnTravenoldComGetNumDevices\",\"count\":" +
           (r && count ? num(*count) : std::string("null")) + result(r);
}

std::string getProductStringKeys(int32_t index, const char* buffer, int32_t options, int32_t r) {
    return "\"fn\":\"fnTravenoldComGetProductString\",\"index\":" + num(index) +
           ",\"options\":" + num(options) + ",\"product\":" +
           (r && buffer ? bytesOf(buffer, TRAVENOLDCOM_PRODUCT_BUFFER_SIZE) : std::string("null")) +
           result(r);
}

std::string setTimeoutsKeys(int32_t readTimeout, int32_t writeTimeout, int32_t r) {
    return "\"fn\":\"fnTravenoldComSetTimeouts\",\"read\":" + num(readTimeout) +
           ",\"write\":" + num(writeTimeout) + result(r);
}

std::string openKeys(int32_t index, const int32_t* handle, int32_t r) {
    return "\"fn\":\"fnTravenoldComOpen\",\"index\":" + num(index) +
           ",\"handle\":" + (r && handle ? num(*handle) : std::string("null")) + result(r);
}

// The lengths are recorded as passed, while the texts end at the first zero byte: "PX" padded with
// zeros to 64 bytes gives a commandLength of 64 and the command "PX". The command is kept even
// when the call failed.
std::string sendRecvKeys(int32_t handle, const char* command, int32_t commandLength,
                         int32_t replyLength, const char* reply, int32_t r) {
    // A failed call brought no reply; a call that succeeded with nothing in the buffer brought
    // an empty one, and the two are told apart.
    return "\"fn\":\"fnTravenoldComSendRecv\",\"handle\":" + num(handle) +
           ",\"commandLength\":" + num(commandLength) + ",\"replyLength\":" + num(replyLength) +
           ",\"command\":" +
           (command ? bytesOf(command, frameRoom(commandLength)) : std::string("null")) +
           ",\"reply\":" +
           (r && reply ? bytesOf(reply, frameRoom(replyLength)) : std::string("null")) + result(r);
}

std::string closeKeys(int32_t handle, int32_t r) {
    return "\"fn\":\"fnTravenoldComClose\",\"handle\":" + num(handle) + result(r);
}

// Carries no "fn" or "result", so the marker can't be mistaken for a call; 12 gives
// "marker":"dropped","lines":12.
std::string droppedKeys(int64_t calls) { return std::string(kDroppedStart) + num(calls); }

}  // namespace sim
