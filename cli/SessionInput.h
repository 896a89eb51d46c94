#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// zrctl session's input: standard input cut into lines, read on a thread of its own only as far
// as the session has room, so the session can answer Ctrl-C while no line comes and input faster
// than the controller answers stays in the pipe, not in memory.
namespace zrctl {

// A line of a session's input. Only a whole one runs: a line is one once its line feed came.
// Input that ends within a line, or a line longer than any command, is what a broken pipe or a
// wrong file gives, and running a part of it could move the motor somewhere nobody asked.
struct InputLine {
    enum Kind { Whole, Cut, TooLong, Unreadable };  // Unreadable: the input failed, text says how
    Kind kind = Whole;
    QString text;  // without its line feed; of a line too long, its first bytes up to the bound

    bool operator==(const InputLine&) const = default;
};

// A line no command comes near; a longer one is refused, not cut into pieces that would run.
constexpr qsizetype kLongestLine = 64 * 1024;

// Bytes as they are read, cut into lines; what the reader's thread does with the input, apart
// from the thread so any way of cutting the bytes into reads can be tried on it.
class LineCutter {
  public:
    explicit LineCutter(qsizetype longest = kLongestLine) : longest_(longest) {}
    void add(const char* bytes, qsizetype n) { pending_.append(bytes, n); }
    // The next line of what was added: a whole one (carriage returns before its line feed taken
    // off), or, once more than `longest` bytes wait without a line feed, the one too long,
    // after which nothing more is cut. None while a line is still coming.
    std::optional<InputLine> next();
    // At the input's end: the line it ended within, if any.
    std::optional<InputLine> end();
    // Whether a line too long was given: the input is to be read no further.
    bool stopped() const { return stopped_; }

  private:
    qsizetype longest_;
    QByteArray pending_;
    bool stopped_ = false;
};

struct Input;

// Starts reading standard input for a session.
std::shared_ptr<Input> readInput();
// The next line, or none once the input has ended or Ctrl-C came.
std::optional<InputLine> nextLine(Input& input);
// The session reads no more: a reader waiting for room goes.
void closeInput(Input& input);

}  // namespace zrctl
