// The simulated controller fed arbitrary command sequences on a virtual clock: it never crashes
// or hangs, every reply fits a frame, the status word holds only its documented bits, and the
// position stays a finite whole number. Sequences are short so millions of them run quickly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Check.h"
#include "sim/Clock.h"
#include "sim/Controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: the axis layout. Then records: one byte of time to let pass (its square, in
    // milliseconds, up to about 65 s), then a command up to the next line feed.
    if (size < 1 || size > 1024) return -1;
    sim::DeviceSetup setup;
    setup.axis.position = static_cast<double>(static_cast<int8_t>(data[0])) * 100;
    if (data[0] & 1) setup.axis.home.reset();
    if (data[0] & 2) setup.axis.minusLimit.reset();
    if (data[0] & 4) setup.axis.plusLimit = 500;
    auto* clock = new sim::VirtualClock(0);
    sim::Controller c(setup, std::unique_ptr<sim::Clock>(clock));

    size_t i = 1;
    int commands = 0;
    while (i < size && commands < 32) {
        const int64_t pause = int64_t{data[i]} * data[i];
        clock->advance(pause * 1000);
        ++i;
        size_t end = i;
        while (end < size && data[end] != '\n' && end - i < 64) ++end;
        const std::string command(reinterpret_cast<const char*>(data + i), end - i);
        i = end + 1;
        ++commands;

        const auto reply = c.exchange(command);
        CHECK(!reply || reply->size() <= 64);
        const std::string status = c.execute("MST");
        CHECK(wholeNumber(status));
        const long long bits = std::stoll(status);
        CHECK(bits >= 0 && (bits & ~0xFFLL) == 0);
        const std::string position = c.execute("PX");
        CHECK(wholeNumber(position) && position.size() <= 20);
        const std::string temperature = c.execute("TMP");
        CHECK(std::isfinite(std::stod(temperature)));
    }
    return 0;
}
