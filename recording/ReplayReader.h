#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RecordLine.h"

// A session recording as the programs write it (docs/recording.md), read back for replay and
// for the transcript; the stand-in's exchange trace is one too. A session of a format later than
// kRecordingFormat is refused. A version 1 file holds one session; from 2 on a file holds several,
// each from its first line on; from 3 on their lines may interleave, told apart by their process.
namespace recording {

enum class RecordedFunction {
    GetNumDevices,
    GetProductString,
    SetTimeouts,
    Open,
    SendRecv,
    Close,
    Dropped,   // the marker where older lines were dropped to keep the file within its bound
    Diverged,  // the stand-in's replay met a command the recording does not have there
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
    std::optional<int64_t> simUs;  // the simulated controller's virtual clock, in its trace
    int64_t droppedLines = 0;
    std::optional<ReplayDivergence> divergence;
};

// One session: what its first line says, and its calls. A file holds one or more, one after
// the other as each program that recorded to it appended its own, or interleaved as the
// processes sharing a trace wrote theirs.
struct Recording {
    int version = 0;
    size_t line = 0;  // its first line, in the file, from 1
    std::optional<int64_t> process;
    std::string program, programVersion, platform, library, libraryVersion, started;
    std::vector<RecordedCall> calls;
};

// The sessions in `text`, in the order of their first lines, each with its own lines; or empty
// with `error` naming the line (from 1) and what is wrong.
std::optional<std::vector<Recording>> readSessions(const std::string& text, std::string& error);

// The session numbered `number` (from 1; null or empty text for the first) of those read, or
// empty with `error` saying why.
std::optional<Recording> chooseSession(std::vector<Recording> sessions, const char* number,
                                       std::string& error);

// The format version a session's first line gives, or empty when `line` is no such line. Only
// the line's form is checked, not whether this reader knows the version.
std::optional<int> sessionHeaderVersion(const std::string& line);

}  // namespace recording
