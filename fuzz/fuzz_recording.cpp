// The session recording's reader on arbitrary text: it never crashes, a refusal names its line,
// and a recording it accepts keeps every text within what the library's buffers hold, gives each
// line of the file to one session after that session's first line (its sessions interleaved as
// several processes' in one trace), and each of its sessions replays strictly, each exchange
// answered with its recorded reply.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Check.h"
#include "recording/ReplayReader.h"
#include "sim/Replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return -1;
    std::string error;
    auto sessions =
        recording::readSessions(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!sessions) {
        CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    CHECK(!sessions->empty());
    size_t lines = 0, first = 0;
    for (const recording::Recording& session : *sessions) {
        CHECK(session.version >= 1 && session.version <= recording::kRecordingFormat);
        CHECK(session.line > first);  // in the order of their first lines
        first = session.line;
        CHECK(!session.process || *session.process >= 1);
        size_t line = session.line;
        ++lines;
        for (const recording::RecordedCall& c : session.calls) {
            CHECK(!c.command || c.command->size() <= 64);
            CHECK(!c.reply || c.reply->size() <= 64);
            CHECK(!c.product || c.product->size() <= 256);
            CHECK((c.function == recording::RecordedFunction::Diverged) ==
                  c.divergence.has_value());
            if (c.divergence) {
                CHECK(c.divergence->exchange >= 1 && c.divergence->got.size() <= 64);
                CHECK(!c.divergence->expected || c.divergence->expected->size() <= 64);
            }
            CHECK(c.line > line);  // the file's order, within the session
            line = c.line;
            ++lines;
        }
    }
    // Every line of the file is one session's, none twice (each is later than the one before).
    size_t inFile = static_cast<size_t>(std::count(data, data + size, '\n'));
    if (size > 0 && data[size - 1] != '\n') ++inFile;
    CHECK(lines == inFile);
    // Each session replays strictly on its own.
    for (const recording::Recording& copy : *sessions) {
        sim::Replay replay(copy, {});
        int32_t count = 0;
        replay.getNumDevices(count);
        for (const recording::RecordedCall& c : copy.calls) {
            if (c.function != recording::RecordedFunction::SendRecv) continue;
            int32_t result = -1;
            std::optional<recording::ReplayDivergence> divergence;
            const auto reply =
                replay.exchange(c.handle.value_or(0), c.command.value_or(""), result, divergence);
            if (!c.command) break;  // a recorded call without a command cannot be asked again
            CHECK(!divergence);
            CHECK(reply == c.reply);
            CHECK(result == c.result);
        }
    }
    return 0;
}
