#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The session recording's lines (docs/recording.md), made in one place that needs no Qt, so that
// our stand-in library, which has none, can write them as the binding's recorder
// (link/Record.cpp) does. Every key is written in a fixed order, so a test may match a line as
// text.
namespace sim {

// The format the writers write and the reader reads; a reader refuses a later one. From 2 on, a
// file holds one session after another, each program adding its own.
inline constexpr int kRecordingFormat = 2;

// What a session's first line says.
struct SessionStart {
    std::string program;
    std::optional<std::string> programVersion;  // none when the writer cannot know it
    std::string platform;
    std::optional<std::string> library, libraryVersion;
    std::string started;  // the wall-clock time, UTC, as utcNow() gives it
};

// How every first line begins, and every other line.
inline constexpr std::string_view kSessionLineStart = "{\"format\":";
inline constexpr std::string_view kLineStart = "{\"us\":";

std::string sessionLine(const SessionStart& start);  // with its line feed

// A line of a session after its first: the time in µs from the session's start, then `keys`
// (those below, without braces), and a line feed.
std::string line(int64_t us, std::string_view keys);

// The keys of each of the library's six calls, "fn" first and "result" last, from the arguments
// and the buffers as they are when the call has returned.
std::string getNumDevicesKeys(const int32_t* count, int32_t result);
std::string getProductStringKeys(int32_t index, const char* buffer, int32_t options,
                                 int32_t result);
std::string setTimeoutsKeys(int32_t readTimeout, int32_t writeTimeout, int32_t result);
std::string openKeys(int32_t index, const int32_t* handle, int32_t result);
std::string sendRecvKeys(int32_t handle, const char* command, int32_t commandLength,
                         int32_t replyLength, const char* reply, int32_t result);
std::string closeKeys(int32_t handle, int32_t result);

// The marker where `calls` older calls were dropped to keep a file within its bound.
inline constexpr std::string_view kDroppedStart = "\"marker\":\"dropped\",\"lines\":";
std::string droppedKeys(int64_t calls);

}  // namespace sim
