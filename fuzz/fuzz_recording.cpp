// The session recording's reader on arbitrary text: it never crashes, a refusal names its line,
// and a recording it accepts keeps every text within what the library's buffers hold and replays
// strictly, each exchange answered with its recorded reply.
#include <cstdint>
#include <string>

#include "Check.h"
#include "Replay.h"
#include "ReplayReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return -1;
    std::string error;
    auto recording =
        sim::readRecording(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!recording) {
        CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    CHECK(recording->version == sim::kRecordingFormat);
    for (const sim::RecordedCall& c : recording->calls) {
        CHECK(!c.command || c.command->size() <= 64);
        CHECK(!c.reply || c.reply->size() <= 64);
        CHECK(!c.product || c.product->size() <= 256);
    }
    const sim::Recording copy = *recording;
    sim::Replay replay(std::move(*recording), {});
    int32_t count = 0;
    replay.getNumDevices(count);
    for (const sim::RecordedCall& c : copy.calls) {
        if (c.function != sim::RecordedFunction::SendRecv) continue;
        int32_t result = -1;
        std::string divergence;
        const auto reply =
            replay.exchange(c.handle.value_or(0), c.command.value_or(""), result, divergence);
        if (!c.command) break;  // a recorded call without a command cannot be asked again
        CHECK(divergence.empty());
        CHECK(reply == c.reply);
        CHECK(result == c.result);
    }
    return 0;
}
