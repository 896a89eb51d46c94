// The recorder's trim on any recording: for a file the reader takes, followed by incoming lines
// of its latest session without a process, what the trim leaves with the incoming lines after it
// is read again, counts every call it had (a marker standing for those it counts), keeps each
// session's times in order and the newest incoming line, and holds the bound once the incoming
// lines' first line and a marker fit in half of it. The same text trimmed twice gives the same.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "recording/ReplayReader.h"
#include "recording/Trim.h"

namespace {

int64_t callsOf(const std::vector<recording::Recording>& sessions) {
    int64_t n = 0;
    for (const auto& r : sessions) {
        for (const auto& c : r.calls) {
            n += c.function == recording::RecordedFunction::Dropped ? c.droppedLines : 1;
        }
    }
    return n;
}

// The latest session whose first line names no process, which lines without one go to.
const recording::Recording* latestOwn(const std::vector<recording::Recording>& sessions) {
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if (!it->process) return &*it;
    }
    return nullptr;
}

// Each session's calls in the order of their times.
bool inOrder(const std::vector<recording::Recording>& sessions) {
    for (const auto& r : sessions) {
        for (size_t i = 1; i < r.calls.size(); ++i) {
            if (r.calls[i].us < r.calls[i - 1].us) return false;
        }
    }
    return true;
}

// Line `n` (from 1) of `text`, without its line feed.
std::string lineOf(const std::string& text, size_t n) {
    size_t at = 0;
    for (size_t i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes of bound, then the file, then after a byte 0x01 the incoming lines.
    if (size < 3 || size > 64 * 1024) return -1;
    const int64_t limit = 64 + ((int64_t{data[0]} << 8) | data[1]) % 16384;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = text.find('\x01');
    if (split == std::string::npos) return 0;
    const std::string file = text.substr(0, split);
    const std::string incoming = text.substr(split + 1);
    if (file.empty() || file.back() != '\n' || incoming.empty() || incoming.back() != '\n')
        return 0;
    std::string error;
    const auto held = recording::readSessions(file, error);
    const auto before = recording::readSessions(file + incoming, error);
    if (!held || !before || held->size() != before->size()) return 0;
    const recording::Recording* own = latestOwn(*held);
    const recording::Recording* ownAfter = latestOwn(*before);
    const size_t incomingLines =
        static_cast<size_t>(std::count(incoming.begin(), incoming.end(), '\n'));
    // The incoming lines are all the latest own session's, as the recorder's are.
    if (!own || ownAfter->line != own->line ||
        ownAfter->calls.size() != own->calls.size() + incomingLines) {
        return 0;
    }

    std::string kept = incoming;
    const auto result = recording::trimmed(file, kept, limit);
    CHECK(result);
    std::string again = incoming;
    CHECK(recording::trimmed(file, again, limit) == result && again == kept);
    // The newest incoming line always stays, at the end.
    const size_t lastLine = incoming.rfind('\n', incoming.size() - 2);
    const std::string newest = incoming.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    CHECK(kept.size() >= newest.size() && kept.substr(kept.size() - newest.size()) == newest);
    const auto after = recording::readSessions(*result + kept, error);
    CHECK(after);
    CHECK(callsOf(*after) == callsOf(*before));
    if (inOrder(*before)) CHECK(inOrder(*after));
    // The bound, once the incoming session's first line and a marker (its time and count at
    // their longest) fit in half of it.
    const int64_t marker = 80;
    if (2 * (static_cast<int64_t>(lineOf(file, own->line).size()) + 1 + marker) <= limit) {
        CHECK(static_cast<int64_t>(result->size() + kept.size()) <= limit);
    }
    return 0;
}
