#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "recording/ByteEscape.h"
#include "recording/ReplayReader.h"
#include "recording/SessionFacts.h"

namespace sim {

namespace {

// Several programs append to one trace at once; what it ends in is read before a session begins.
constexpr recording::LineFile::Options kTraceFile{.readable = true, .sharedAppends = true};

}  // namespace

std::unique_ptr<Trace> Trace::open(const std::filesystem::path& path, recording::SessionStart start,
                                   std::string& error) {
    std::optional<recording::LineFile> file = recording::LineFile::open(path, kTraceFile, error);
    if (!file) return nullptr;
    std::unique_ptr<Trace> trace(new Trace(std::move(*file), path, std::move(start)));
    // Named from the working folder of now, which the program may leave.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    trace->where_ = ec ? path : absolute;
    trace->begin();
    return trace;
}

Trace::~Trace() = default;

// A program that crashed while it wrote a line left a part of it at the end, and the next line
// would be joined onto it, to be read as neither. It is cut off before a session's first line,
// under the writers' short lock and only while nothing came after it, and only in a file that
// begins as a recording does: another file named by mistake keeps all it holds.
void Trace::cutPartLine() {
    const std::optional<int64_t> size = file_.settledSize();
    if (!size || *size == 0) return;
    const int64_t whole = file_.wholeLinesIn(*size);
    if (whole == 0 || whole == *size) return;
    const std::string head =
        file_.readAt(0, static_cast<size_t>(std::min<int64_t>(whole, recording::kLongestLine + 1)));
    const size_t end = head.find('\n');
    if (end == std::string::npos || !recording::sessionHeaderVersion(head.substr(0, end))) return;
    std::string ignored;  // a file that changed since is left to its writers
    file_.cutBack(whole, *size, ignored);
}

void Trace::begin() {
    cutPartLine();
    start_.process = recording::processId();
    start_.started = recording::utcNow();
    begun_ = std::chrono::steady_clock::now();
    writeLine(recording::sessionLine(start_), true);
}

void Trace::write(std::string_view keys) {
    if (stopped_) return;
    // The process is asked at each line: a child that goes on using the library after a fork
    // begins a session of its own, as its lines are its own.
    if (recording::processId() != start_.process) begin();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begun_)
                        .count();
    writeLine(recording::line(us, start_.process, keys), false);
}

void Trace::writeLine(const std::string& line, bool first) {
    // Lines written to a file no name leads to any more are lost to every reader: a recording
    // named alike is trimmed by a copy that takes its place, and the trace may be removed to
    // start afresh. The file the name leads to then is opened, and the session goes on in it
    // from its first line again (the same line: the same start, the same clock).
    std::string text = line;
    for (int tries = 0; !stopped_; ++tries) {
        std::string error;
        bool moved = false;
        if (file_.appendWhileNamed(text, where_, moved, error)) return;
        if (!moved || tries == 3) {
            stop(error);
            return;
        }
        std::optional<recording::LineFile> file =
            recording::LineFile::open(where_, kTraceFile, error);
        if (!file) {
            stop(error);
            return;
        }
        file_ = std::move(*file);
        if (!first) text = recording::sessionLine(start_) + line;
    }
}

void Trace::stop(const std::string& error) {
    // The trace is the library's courtesy: the calls go on without it. The name is the
    // caller's bytes, shown as a terminal can take them.
    stopped_ = true;
    std::fprintf(stderr, "TravenoldCom: cannot write trace file \"%s\": %s; the trace stops here\n",
                 recording::shownPath(path_).c_str(), error.c_str());
}

}  // namespace sim
