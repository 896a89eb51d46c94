#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
    static std::unique_ptr<Trace> open(const std::filesystem::path& path,
                                       recording::SessionStart start, std::string& error);
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes one line of this process's session, `keys` after its time and process, in one
    // piece at the end of the file as it is then, so the lines of programs sharing the file
    // never mix or overwrite each other (recording/LineFile.h). Written through at once, so
    // nothing is lost when the program ends abruptly. A write that fails part way is cut back
    // off (recording/LineFile.h says when it cannot be), so the file keeps whole lines. The
    // first failure (a full disk, a file size limit) is said on standard error, once, and the
    // trace stops there for the rest of the process: a later line that fitted would leave a
    // gap nobody sees, and the library's calls go on as they do without a trace. When the name
    // leads to another file than the one open (the trace removed, or a recording named alike
    // trimmed and put back), the trace goes on in that one, from its session's first line.
    void write(std::string_view keys);

  private:
    Trace(recording::LineFile file, std::filesystem::path path, recording::SessionStart start)
        : file_(std::move(file)), path_(std::move(path)), start_(std::move(start)) {}
    // The first line of the session of the process as it is now.
    void begin();
    void cutPartLine();
    // `first`: the session's first line, which goes alone.
    void writeLine(const std::string& line, bool first);
    // Says why the trace stops, once, and stops it.
    void stop(const std::string& error);

    recording::LineFile file_;
    std::filesystem::path path_;  // as the caller named it, for the message
    std::filesystem::path
        where_;  // the same, from the folder the program was in when it was opened
    bool stopped_ = false;
    recording::SessionStart start_;
    std::chrono::steady_clock::time_point begun_;
};

}  // namespace sim
