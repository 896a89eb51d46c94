#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "recording/LineFile.h"
#include "recording/RecordLine.h"

namespace sim {

// The exchange trace: one line per library call in the session recording's format, appended to a
// file that several programs may write at once. Each process begins its own session in it with a
// first line that names the process, and every line after carries the process, so a reader tells
// the interleaved sessions apart.
class Trace {
  public:
    // Opens the file at `path` for appending: never through a link, kept from the programs the
    // caller starts, and readable by this user alone when created. Then begins this process's
    // session in it, described by `start` (its process and time filled in here). Empty with the
    // reason in `error` when it cannot be opened.
    static std::unique_ptr<Trace> open(const std::string& path, recording::SessionStart start,
                                       std::string& error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes one line of this process's session, `keys` after its time and process, in one
    // piece at the end of the file as it is then, so the lines of programs sharing the file
    // never mix or overwrite each other (recording/LineFile.h). Written through at once, so
    // nothing is lost when the program ends abruptly. A write that fails part way is cut back
    // off under the writers' lock (when that lock cannot be had, the line goes out in one write
    // and is left as the system took it); the failure itself is let be, and the next line tried
    // as if none had been.
    void write(std::string_view keys);

  private:
    Trace(recording::LineFile file, recording::SessionStart start)
        : file_(std::move(file)), start_(std::move(start)) {}
    // The first line of the session of the process as it is now.
    void begin();
    void writeLine(const std::string& line);

    recording::LineFile file_;
    recording::SessionStart start_;
    std::chrono::steady_clock::time_point begun_;
};

}  // namespace sim
