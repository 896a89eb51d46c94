#include "RecordLine.h"

#include <algorithm>

#include "ByteEscape.h"
#include "include/TravenoldCom.h"

namespace recording {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

std::string json(std::string_view text) {
    return quotedBytes(text.data(), text.size(), ByteEscape::Json);
}

std::string jsonOrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : std::string("null");
}

std::string numOrNull(const std::optional<int64_t>& v) { return v ? num(*v) : "null"; }

// The bytes of a buffer of `room` bytes up to its first zero byte.
std::string bytesOf(const char* buffer, size_t room) {
    size_t n = 0;
    while (n < room && buffer[n] != 0) ++n;
    return json(std::string_view(buffer, n));
}

// A command is read as far as the length given, and only a length a frame carries: a call with
// any other sends nothing, and its buffer may be no longer than that.
size_t commandRoom(int32_t length) {
    return length >= 1 && length <= TRAVENOLDCOM_FRAME_SIZE ? static_cast<size_t>(length) : 0;
}

// A reply fills at most a frame, however much room the call offers.
size_t replyRoom(int32_t length) {
    return static_cast<size_t>(std::clamp<int32_t>(length, 0, TRAVENOLDCOM_FRAME_SIZE));
}

std::string result(int32_t r) { return ",\"result\":" + num(r); }

}  // namespace

std::string sessionLine(const SessionStart& s) {
    std::string out =
        std::string(kSessionLineStart) +
        "\"travenoldzr-record\",\"version\":" + num(kRecordingFormat) +
        ",\"program\":" + json(s.program.empty() ? "?" : s.program) +
        ",\"programVersion\":" + jsonOrNull(s.programVersion) +
        ",\"platform\":" + json(s.platform) + ",\"library\":" + jsonOrNull(s.library) +
        ",\"libraryVersion\":" + jsonOrNull(s.libraryVersion) + ",\"started\":" + json(s.started);
    if (s.process) out += ",\"process\":" + num(*s.process);
    return out + "}\n";
}

std::string line(int64_t us, std::optional<int64_t> process, std::string_view keys) {
    std::string out = std::string(kLineStart) + num(us) + ",";
    if (process) out += "\"process\":" + num(*process) + ",";
    out += keys;
    return out + "}\n";
}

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

std::string sendRecvKeys(int32_t handle, const char* command, int32_t commandLength,
                         int32_t replyLength, const char* reply, int32_t r) {
    // A failed call brought no reply; a call that succeeded with nothing in the buffer brought
    // an empty one, and the two are told apart.
    return "\"fn\":\"fnTravenoldComSendRecv\",\"handle\":" + num(handle) +
           ",\"commandLength\":" + num(commandLength) + ",\"replyLength\":" + num(replyLength) +
           ",\"command\":" +
           (command ? bytesOf(command, commandRoom(commandLength)) : std::string("null")) +
           ",\"reply\":" +
           (r && reply ? bytesOf(reply, replyRoom(replyLength)) : std::string("null")) + result(r);
}

std::string closeKeys(int32_t handle, int32_t r) {
    return "\"fn\":\"fnTravenoldComClose\",\"handle\":" + num(handle) + result(r);
}

std::string simUsKey(int64_t simUs) { return ",\"simUs\":" + num(simUs); }

std::string droppedKeys(int64_t calls) { return std::string(kDroppedStart) + num(calls); }

std::string divergenceKeys(const ReplayDivergence& d) {
    return "\"replay\":\"diverged\",\"exchange\":" + num(d.exchange) +
           ",\"recordingLine\":" + numOrNull(d.recordingLine) +
           ",\"expected\":" + jsonOrNull(d.expected) + ",\"got\":" + json(d.got);
}

std::string describe(const ReplayDivergence& d) {
    const auto shown = [](const std::optional<std::string>& bytes) {
        return bytes ? quotedBytes(bytes->data(), bytes->size(), ByteEscape::Hex)
                     : std::string("nothing");
    };
    std::string out = "exchange " + num(d.exchange);
    if (!d.recordingLine) return out + ": expected the end of the recording, got " + shown(d.got);
    return out + " (line " + num(*d.recordingLine) + " of the recording): expected " +
           shown(d.expected) + ", got " + shown(d.got);
}

}  // namespace recording
