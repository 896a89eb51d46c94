#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the binding's recorder (link/Record.cpp) keeps of a recording at its bound, and of its
// buffer when the writing is held up (docs/recording.md): which lines go, the marker that stands
// where they were, and the session line kept before it. Text in, text out; the recorder does the
// file's reading, writing and renaming. No Qt.
namespace recording {

// The buffer of whole lines waiting to be written is full: its older half goes, and a marker in
// its place counts the calls gone there (with those of a marker that went with them), at the
// time of the first call kept.
void dropOlderHalf(std::string& lines);

// The trim of a recording that `incoming` lines would take past its bound, worked out line by
// line as the file is read from its start, so a file of any size is read once and never held
// whole. The newer half of the file's calls is kept, less room for the incoming lines so the
// bound holds after them too, behind the first line of the session they belong to and a marker
// counting the calls that went (those of earlier markers included). Incoming lines that would
// not fit in half the bound by themselves lose their older part too, and the file all its calls.
class Trim {
  public:
    // For a file of `fileBytes` whose first line is `firstLine` (without its line feed). The
    // older part of `incoming` that goes is taken out of it here.
    Trim(std::string firstLine, int64_t fileBytes, std::string& incoming, int64_t limitBytes);

    // Whether the file's next line goes too.
    bool dropsMore() const { return dropped_ < drop_; }
    // The file's next line (without its line feed) goes.
    void drop(std::string_view line);
    // What takes the place of the lines gone, with its line feed: the first line of the session
    // the lines kept belong to, and the marker. The marker takes the time of `firstKept`, the
    // first line kept (the incoming lines when the file keeps none), so the times never go back.
    std::string head(std::string_view firstKept) const;

  private:
    std::string session_;  // the first line of the session of the lines kept
    int64_t calls_ = 0;    // those gone so far
    int64_t drop_ = 0;     // the bytes of the file's lines after its first line that go
    int64_t dropped_ = 0;
};

// The recording `file` as its trim leaves it for `incoming` to follow within `limitBytes`, the
// incoming lines' older part taken out as the trim does it; none when the file has no first
// line. The whole trim at once, on text: what the recorder does to the file line by line.
std::optional<std::string> trimmed(std::string_view file, std::string& incoming,
                                   int64_t limitBytes);

}  // namespace recording
