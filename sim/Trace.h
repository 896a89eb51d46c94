#pragma once

#include <memory>
#include <string>

namespace sim {

// The exchange trace: one line per library call, appended to a file that several programs may
// write at once. Each line starts with the time in microseconds on the monotonic clock and, after a
// colon, the process that wrote it.
class Trace {
  public:
    // Opens the file at `path` for appending: never through a link, kept from the programs the
    // caller starts, and readable by this user alone when created. Empty with the reason in
    // `error` when it cannot be.
    static std::unique_ptr<Trace> open(const std::string& path, std::string& error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes the line for one call in one piece, at the end of the file as it is then, so the
    // lines of programs sharing the file never mix or overwrite each other. Written through at
    // once, so nothing is lost when the program ends abruptly.
    void write(const std::string& call);

  private:
    explicit Trace(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace sim
