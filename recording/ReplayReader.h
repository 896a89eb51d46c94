#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "InputFile.h"
#include "RecordLine.h"

// A session recording as the programs write it (docs/recording.md), read back for replay and
// for the transcript; the stand-in's exchange trace is one too. A session of a format later than
// kRecordingFormat is refused. A version 1 file holds one session; from 2 on a file holds several,
// each from its first line on; from 3 on their lines may interleave, told apart by their process.
//
// A file is read a line at a time and never held whole, so what a reader keeps does not grow with
// the file. The reading stops at the first line that is not a recording's (cut short by a crash,
// not JSON, a wrong field, a session of a later format): what comes after it is never guessed at,
// and every line before it stands.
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

// The longest line a recording can hold, its line feed not counted: a first line whose texts are
// each as long as the longest name the system gives the writers (a path, 4096 bytes), every byte
// written as a six-character escape. Every call line is far shorter (a product text at its
// longest, the longest of them, under 2 KB). A longer line is no recording's.
extern const size_t kLongestLine;

// The line where a file stops being a recording, and what is wrong with it.
struct Break {
    size_t line = 0;  // from 1
    std::string reason;
    std::string text() const { return "line " + std::to_string(line) + ": " + reason; }
};

// Where one session's lines lie in its file: from its first line to its last, with other
// sessions' lines among them where sessions interleave.
struct SessionSpan {
    size_t line = 0;      // its first line
    size_t lastLine = 0;  // its last line (its first, until another comes)
    int64_t begin = 0;    // where its first line begins in the file
    int64_t end = 0;      // where the line after its last begins
    std::optional<int64_t> process;
};

// A file's lines taken one at a time, in order, each given to its session ("Whose line is
// whose"): it keeps, for each session, where it lies, and for each process its latest session,
// never the lines themselves.
class SessionReader {
  public:
    struct Line {
        size_t session = 0;  // from 0, in the order of the first lines
        bool first = false;  // the session's first line: `facts` says what it says
        Recording facts;     // a first line's, without calls
        RecordedCall call;   // any other line's
    };

    // The next line, without its line feed (`cutShort` when the file ends inside it), which
    // begins `offset` bytes into the file and ends `length` bytes on (its line feed included).
    // False with `broken` when it is no line of a recording, or comes after one that was not.
    bool take(const std::string& text, bool cutShort, int64_t offset, int64_t length, Line& line,
              Break& broken);
    // A line that could not be taken at all (too long, or the file could not be read): the
    // reading ends there.
    Break refuse(std::string reason);

    const std::vector<SessionSpan>& sessions() const { return spans_; }
    std::vector<SessionSpan> takeSessions() { return std::move(spans_); }
    size_t lines() const { return lines_; }

  private:
    std::vector<SessionSpan> spans_;
    std::map<int64_t, size_t> byProcess_;  // each process's latest session
    std::optional<size_t> unnamed_;        // the latest session whose first line names no process
    size_t lines_ = 0;
    bool broken_ = false;
};

// A file read from its start to its end or its break, a line at a time.
struct FileReading {
    std::vector<SessionSpan> sessions;  // every session begun before the break
    std::optional<Break> broken;        // none when every line was read, or the reading stopped
};

// Gives every line of `file` from its start to `each`, until the file ends, it breaks, or `each`
// returns false (the rest is left unread and no break is found in it).
FileReading readLines(InputFile& file, const std::function<bool(const SessionReader::Line&)>& each);

// The first break in the first `size` bytes of a file read through `readAt(offset, n)` (which
// gives fewer bytes only at the end), a piece at a time: what a writer checks before it adds to
// a file, holding one line and a piece whatever the file's length. None when every line reads.
std::optional<Break> firstBreak(const std::function<std::string(int64_t, size_t)>& readAt,
                                int64_t size);

// One session's calls read forward from its file, from its first line to its last, other
// sessions' lines passed over: what a session holds is read as it is needed, never kept. Several
// may read one file in turn.
class SessionCursor {
  public:
    SessionCursor(InputFile& file, const SessionSpan& span);

    // What the session's first line says, read before any call; false with `error` saying why.
    bool first(Recording& facts, std::string& error);
    // The session's next call, or false at its end. A line that no longer reads as it did when
    // the span was found (the file changed since) ends the session there, with `error` saying why.
    bool next(RecordedCall& call, std::string& error);

  private:
    LineReader lines_;
    SessionSpan span_;
};

// The sessions in `text`, in the order of their first lines, each with its own lines; or empty
// with `error` naming the line (from 1) and what is wrong. For a text held in memory already.
std::optional<std::vector<Recording>> readSessions(const std::string& text, std::string& error);

// The sessions in `text` before its break, and the break, if any.
struct Sessions {
    std::vector<Recording> sessions;
    std::optional<Break> broken;
};
Sessions readSessionsBefore(const std::string& text);

// The number of the session `number` names (from 1; null or empty for the first), or empty with
// `error` saying why.
std::optional<size_t> sessionNumber(const char* number, std::string& error);

// The session numbered `number` (from 1; null or empty text for the first) of those read, or
// empty with `error` saying why.
std::optional<Recording> chooseSession(std::vector<Recording> sessions, const char* number,
                                       std::string& error);

// The format version a session's first line gives, or empty when `line` is no such line. Only
// the line's form is checked, not whether this reader knows the version.
std::optional<int> sessionHeaderVersion(const std::string& line);

}  // namespace recording
