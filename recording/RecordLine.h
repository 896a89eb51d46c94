#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The session recording's lines (docs/recording.md), made in one place for both of its writers:
// the binding's recorder (link/Record.cpp), whichever library answers, and our stand-in's
// exchange trace (sim/Trace.cpp). No Qt, as the stand-in has none. Every key is written in a
// fixed order, so a test may match a line as text.
namespace recording {

// The format the writers write and the reader reads; a reader refuses a later one. Version 2 let
// a file hold several sessions one after the other; 3 lets their lines interleave, each line of
// a session that names its process carrying that process.
inline constexpr int kRecordingFormat = 3;

// What a session's first line says.
struct SessionStart {
    std::string program;
    std::optional<std::string> programVersion;  // none when the writer cannot know it
    std::string platform;
    std::optional<std::string> library, libraryVersion;
    std::string started;  // the wall-clock time, UTC, as utcNow() gives it
    // The process whose lines follow, for a file several processes write at once; none for a
    // file one program has to itself while it records.
    std::optional<int64_t> process;
};

// How every first line begins, and every other line.
inline constexpr std::string_view kSessionLineStart = "{\"format\":";
inline constexpr std::string_view kLineStart = "{\"us\":";

std::string sessionLine(const SessionStart& start);  // with its line feed

// A line of a session after its first: the time in µs from the session's start, the process
// when its first line names one, then `keys` (those below, without braces), and a line feed.
std::string line(int64_t us, std::optional<int64_t> process, std::string_view keys);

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

// After a call's keys, the time on the simulated controller's virtual clock, in µs.
std::string simUsKey(int64_t simUs);

// The marker where `calls` older calls were dropped to keep a file within its bound.
inline constexpr std::string_view kDroppedStart = "\"marker\":\"dropped\",\"lines\":";
std::string droppedKeys(int64_t calls);

// The stand-in's replay meeting a command the recording does not have at that point.
struct ReplayDivergence {
    int64_t exchange = 0;                  // counted from 1 over the replaying run's exchanges
    std::optional<int64_t> recordingLine;  // the recorded exchange's line; none past the end
    std::optional<std::string> expected;   // its command's bytes, when it had one
    std::string got;                       // the command that came instead
    bool operator==(const ReplayDivergence&) const = default;
};
std::string divergenceKeys(const ReplayDivergence& divergence);
// As a person reads it: `exchange 2 (line 7 of the recording): expected "X100", got "X200"`,
// every byte outside printable ASCII as \xHH.
std::string describe(const ReplayDivergence& divergence);

}  // namespace recording
