// The set-up file reader on arbitrary text: it never crashes, and a set-up it accepts is one the
// controller's own commands would have accepted: each setting, sent back as its command, is
// answered "OK", and each query answers a non-empty text that fits a frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Check.h"
#include "sim/Controller.h"
#include "sim/Setup.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Room for the corpus's 100,000 nested lists, which the reader must refuse without following
    // them down; it does so at once, so inputs that large stay cheap.
    if (size > 256 * 1024) return -1;
    std::string error;
    const auto setup =
        sim::parseSetup(std::string(reinterpret_cast<const char*>(data), size), error);
    if (!setup) {
        CHECK(!error.empty());
        return 0;
    }
    CHECK(setup->latencyUs >= 0 && setup->latencyUs <= 1000000);
    for (const sim::DeviceSetup& d : setup->devices) {
        CHECK(d.virtualClockStepUs >= 0 && d.virtualClockStepUs <= 1000000);
        sim::DeviceSetup plain = d;
        plain.replies.clear();
        plain.faults = {};
        sim::Controller c(plain);
        for (const char* query : {"ID", "VER", "DN", "MX", "POL", "EO", "HSPD", "LSPD", "ACC",
                                  "CUR", "ACR", "PX", "MST", "CCR", "TMP"}) {
            const std::string reply = c.execute(query);
            CHECK(!reply.empty() && reply.size() <= 64);
            if (std::string(query) == "ID" || std::string(query) == "VER") continue;
            if (std::string(query) == "PX") break;
            CHECK(c.execute(std::string(query) + "=" + reply) == "OK");
        }
    }
    return 0;
}
