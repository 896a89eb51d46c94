#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A session recording as the programs write it (docs/recording.md), read back for replay and
// for the transcript.
namespace sim {

// The recording format this reader knows; a file of a later one is refused.
inline constexpr int kRecordingFormat = 1;

enum class RecordedFunction {
    GetNumDevices,
    GetProductString,
    SetTimeouts,
    Open,
    SendRecv,
    Close,
    Dropped,  // the marker where older lines were dropped to keep the file within its bound
};

const char* functionName(RecordedFunction f);

struct RecordedCall {
    size_t line = 0;  // in the file, from 1
    int64_t us = 0;   // since the recording started
    RecordedFunction function = RecordedFunction::GetNumDevices;
    int32_t result = 0;
    // The arguments and what came back; empty where the function has none or it was null.
    std::optional<int32_t> count, index, options, handle, readTimeout, writeTimeout, commandLength,
        replyLength;
    std::optional<std::string> product, command, reply;  // bytes
    int64_t droppedLines = 0;
};

struct Recording {
    int version = 0;
    std::string program, programVersion, platform, library, libraryVersion, started;
    std::vector<RecordedCall> calls;
};

// The recording in `text`, or empty with `error` naming the line (from 1) and what is wrong.
std::optional<Recording> readRecording(const std::string& text, std::string& error);

}  // namespace sim
