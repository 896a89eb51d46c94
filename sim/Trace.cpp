#include "Trace.h"

#include "recording/SessionFacts.h"

namespace sim {

std::unique_ptr<Trace> Trace::open(const std::string& path, recording::SessionStart start,
                                   std::string& error) {
    // Several programs append to one trace at once, and none reads it back.
    std::optional<recording::LineFile> file =
        recording::LineFile::open(path, {.readable = false, .sharedAppends = true}, error);
    if (!file) return nullptr;
    std::unique_ptr<Trace> trace(new Trace(std::move(*file), std::move(start)));
    trace->begin();
    return trace;
}

Trace::~Trace() = default;

void Trace::begin() {
    start_.process = recording::processId();
    start_.started = recording::utcNow();
    begun_ = std::chrono::steady_clock::now();
    writeLine(recording::sessionLine(start_));
}

void Trace::write(std::string_view keys) {
    // The process is asked at each line: a child that goes on using the library after a fork
    // begins a session of its own, as its lines are its own.
    if (recording::processId() != start_.process) begin();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begun_)
                        .count();
    writeLine(recording::line(us, start_.process, keys));
}

void Trace::writeLine(const std::string& line) {
    std::string ignored;  // the trace is the library's courtesy: the calls go on without it
    file_.append(line, ignored);
}

}  // namespace sim
