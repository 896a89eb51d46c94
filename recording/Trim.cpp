#include "Trim.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "RecordLine.h"

namespace recording {

namespace {

// The whole number `text` starts with; read no further than `text`, which need not end in a zero.
int64_t numberAt(std::string_view text) {
    char digits[24] = {};
    text.copy(digits, sizeof digits - 1);
    return std::strtoll(digits, nullptr, 10);
}

// The time a call line starts with, or 0 for any other line.
int64_t timeOf(std::string_view line) {
    if (line.substr(0, kLineStart.size()) != kLineStart) return 0;
    return numberAt(line.substr(kLineStart.size()));
}

// How many calls a marker line stands for, or none for any other line.
std::optional<int64_t> markerCount(std::string_view line) {
    const size_t at = line.find(kDroppedStart);
    if (line.substr(0, kLineStart.size()) != kLineStart || at == std::string_view::npos)
        return std::nullopt;
    return numberAt(line.substr(at + kDroppedStart.size()));
}

bool isSessionStart(std::string_view line) {
    return line.substr(0, kSessionLineStart.size()) == kSessionLineStart;
}

// The recording is one program's while it records (it holds the file's lock), so its lines name
// no process.
std::string markerLine(int64_t us, int64_t calls) {
    return line(us, std::nullopt, droppedKeys(calls));
}

// The calls in whole lines of `lines`, those a marker stands for included.
int64_t callsIn(std::string_view lines) {
    int64_t calls = 0;
    while (!lines.empty()) {
        const size_t end = std::min(lines.find('\n'), lines.size() - 1);
        const auto marker = markerCount(lines.substr(0, end));
        calls += marker ? *marker : 1;
        lines.remove_prefix(end + 1);
    }
    return calls;
}

// Where the lines of `lines` that leave at most `room` bytes after them start.
size_t keptFrom(std::string_view lines, size_t room) {
    if (lines.size() <= room) return 0;
    const size_t end = lines.find('\n', lines.size() - room - 1);
    return end == std::string_view::npos ? lines.size() : end + 1;
}

// The line of `text` that starts at `at`, without its line feed.
std::string_view lineAt(std::string_view text, size_t at) {
    const size_t end = text.find('\n', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

}  // namespace

void dropOlderHalf(std::string& lines) {
    const size_t from = keptFrom(lines, lines.size() / 2);
    const int64_t gone = callsIn(std::string_view(lines).substr(0, from));
    lines.replace(0, from, markerLine(timeOf(std::string_view(lines).substr(from)), gone));
}

Trim::Trim(std::string firstLine, int64_t fileBytes, std::string& incoming, int64_t limitBytes)
    : session_(std::move(firstLine)) {
    const int64_t rest = fileBytes - static_cast<int64_t>(session_.size()) - 1;
    const size_t incomingFrom = keptFrom(incoming, static_cast<size_t>(limitBytes / 2));
    calls_ = callsIn(std::string_view(incoming).substr(0, incomingFrom));
    incoming.erase(0, incomingFrom);
    // Once the incoming lines lose calls of their own, every call in the file is older than
    // those: one kept would sit after the marker that counts them, so none is. The calls kept
    // are then always the newest, and one marker stands where all that went.
    const int64_t room = limitBytes / 2 - static_cast<int64_t>(incoming.size());
    const int64_t keep =
        incomingFrom > 0 ? 0 : std::max<int64_t>(0, std::min<int64_t>(rest / 2, room));
    drop_ = rest - keep;
}

void Trim::drop(std::string_view line) {
    dropped_ += static_cast<int64_t>(line.size()) + 1;
    if (isSessionStart(line)) {
        session_ = line;  // the calls after it are another session's
    } else {
        const auto marker = markerCount(line);
        calls_ += marker ? *marker : 1;
    }
}

std::string Trim::head(std::string_view firstKept) const {
    return session_ + "\n" + markerLine(timeOf(firstKept), calls_);
}

std::optional<std::string> trimmed(std::string_view file, std::string& incoming,
                                   int64_t limitBytes) {
    if (file.empty()) return std::nullopt;
    const std::string_view first = lineAt(file, 0);
    Trim trim(std::string(first), static_cast<int64_t>(file.size()), incoming, limitBytes);
    size_t at = std::min(first.size() + 1, file.size());
    while (trim.dropsMore() && at < file.size()) {
        const std::string_view line = lineAt(file, at);
        trim.drop(line);
        at = std::min(at + line.size() + 1, file.size());
    }
    const std::string_view kept = file.substr(at);
    return trim.head(kept.empty() ? std::string_view(incoming) : lineAt(kept, 0)) +
           std::string(kept);
}

}  // namespace recording
