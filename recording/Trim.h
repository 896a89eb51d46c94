#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the binding's recorder (link/Record.cpp) keeps of a recording at its bound, and of its
// buffer when the writing is held up (docs/recording.md): which lines go, the markers that stand
// where they were, and the sessions' first lines kept before them. Text in, text out, the same
// for the same text; the recorder does the file's reading, writing and renaming. No Qt.
//
// A recording may hold other writers' lines besides the recorder's own: a trace of the stand-in
// written to the same file adds sessions whose lines name their process, interleaved with the
// recorder's. Each line is read as the reader reads it (recording/ReplayReader.h): a line with a
// "format" begins a session, and every other line belongs to the latest session begun before it
// with the same process, or with none. So for a file the reader takes, followed by incoming lines
// of its latest session without a process, what the trim leaves is taken too.
namespace recording {

// The buffer of whole lines waiting to be written is full: its older half goes, and a marker in
// its place counts the calls gone there (with those of a marker that went with them), at the
// time of the first call kept.
void dropOlderHalf(std::string& lines);

// The trim of a recording that `incoming` lines would take past its bound, worked out line by
// line as the file is read from its start, so a file of any size is read once and never held
// whole. The newer half of the file's calls is kept, less room for the incoming lines so the
// bound holds after them too. In front of what is kept stands the first line of every session
// a kept line belongs to, each followed by a marker (with the session's process, if it has one)
// counting that session's calls that went; the first of these markers counts as well the calls
// of the sessions that went whole. The session the incoming lines follow (the latest without a
// process) always keeps its first line. Incoming lines that would not fit in half the bound by
// themselves lose their older part too, and the file all its calls; and so does the file when
// the first lines its kept lines need would take it past the bound (lines of very many sessions,
// each newly begun), so the bound always holds once the first line and a marker of the
// incoming lines' session fit in half of it.
class Trim {
  public:
    // For a file of `fileBytes` whose first line is `firstLine` (without its line feed). The
    // older part of `incoming` that goes is taken out of it here.
    Trim(std::string firstLine, int64_t fileBytes, std::string& incoming, int64_t limitBytes);

    // Whether the file's next line goes too.
    bool dropsMore() const { return dropped_ < drop_; }
    // The file's next line (without its line feed) goes.
    void drop(std::string_view line);

    // Then the lines kept are looked at in turn, from the first, for as long as this asks: which
    // sessions they belong to, and the time of each one's first line kept.
    bool looksFurther() const;
    // The file's next line kept (without its line feed).
    void look(std::string_view line);

    // Whether the file's lines after those dropped stay. When not, they go as well, and only
    // the first line of the incoming lines' session stays, with a marker counting every call.
    bool keepsTheRest() const;
    // What takes the place of the lines gone, with its line feed, before the lines kept (the
    // incoming ones when the file keeps none). Each marker takes the time of its session's
    // first line kept, so the times in a session never go back.
    std::string head() const;

  private:
    using Process = std::optional<int64_t>;  // none: the recording's own, as the recorder's
    enum class Kept { Unknown, Yes, No };    // whether a line kept is the session's
    struct Session {
        std::string first;  // its first line, without the line feed
        size_t order = 0;   // of its first line, among those dropped
        int64_t calls = 0;  // its calls gone
        Kept kept = Kept::Unknown;
        int64_t us = 0;  // the time of its first line kept
    };

    void begin(std::string_view first, Process process);
    int64_t keptBytes() const;
    int64_t headMost() const;
    std::string keptHead() const;
    std::string wholeHead() const;

    // The latest session of each process (and the latest without one) begun in the lines gone.
    std::map<Process, Session> sessions_;
    size_t begun_ = 0;
    int64_t wholeCalls_ = 0;  // of sessions gone whole
    int64_t rest_ = 0;        // the bytes of the file's lines after its first line
    int64_t drop_ = 0;        // of those, the bytes that go
    int64_t dropped_ = 0;
    int64_t limit_ = 0;
    int64_t incomingBytes_ = 0;
    int64_t incomingUs_ = 0;    // the time of the first incoming line kept
    int64_t incomingGone_ = 0;  // the incoming calls that go
    // While looking: the sessions not yet known to have a line kept or not, and the most the
    // first lines and markers of those with a process that have one may take.
    size_t unknown_ = 0;
    int64_t headMost_ = 0;
    // For a trim that keeps none of the file: every call in it, and the latest first line
    // without a process.
    int64_t allCalls_ = 0;
    std::string lastOwn_;
};

// The recording `file` as its trim leaves it for `incoming` to follow within `limitBytes`, the
// incoming lines' older part taken out as the trim does it; none when the file has no first
// line. The whole trim at once, on text: what the recorder does to the file line by line.
std::optional<std::string> trimmed(std::string_view file, std::string& incoming,
                                   int64_t limitBytes);

}  // namespace recording
