// A controller's kept state, as another process or a damaged disk may leave it, taken up by the
// simulated controller: the decoder never crashes, a state it accepts encodes back to itself, and
// the controller that takes it up answers as a controller can. Its counter and temperature stay
// finite, its status word holds only its bits, and an axis that starts between its limits never
// runs through one, whatever the kept motion's plan says.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Check.h"
#include "sim/Clock.h"
#include "sim/Controller.h"
#include "sim/StateFile.h"

namespace {

// The answers that must hold at any time, and the axis between its limits when it began there.
void checkAnswers(sim::Controller& c, const sim::DeviceSetup& setup, bool startedInside) {
    const std::string status = c.execute("MST");
    CHECK(wholeNumber(status));
    CHECK((std::stoll(status) & ~0xFFLL) == 0);
    const std::string counter = c.execute("PX");
    CHECK(wholeNumber(counter) && counter.size() <= 20);
    const std::string temperature = c.execute("TMP");
    char* end = nullptr;
    const double t = std::strtod(temperature.c_str(), &end);
    CHECK(end != temperature.c_str() && *end == '\0' && std::isfinite(t) && std::fabs(t) < 1000);
    const double x = c.state().motion.position;
    CHECK(std::isfinite(x));
    if (startedInside) {
        // A limit input stops the axis where it meets it, to within the step it is counted in.
        CHECK(!setup.axis.minusLimit || x >= *setup.axis.minusLimit - 1);
        CHECK(!setup.axis.plusLimit || x <= *setup.axis.plusLimit + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto state = sim::decodeState(text, error);
    if (!state) {
        CHECK(!error.empty());
        return 0;
    }
    std::string again;
    const auto decodedAgain = sim::decodeState(sim::encodeState(*state), again);
    CHECK(decodedAgain && *decodedAgain == *state);

    const sim::DeviceSetup setup;
    auto* clock = new sim::VirtualClock(0);
    sim::Controller c(setup, std::unique_ptr<sim::Clock>(clock));
    c.restore(*state);
    const double x = state->motion.position;
    const bool inside = (!setup.axis.minusLimit || x >= *setup.axis.minusLimit) &&
                        (!setup.axis.plusLimit || x <= *setup.axis.plusLimit);
    checkAnswers(c, setup, inside);
    // The kept motion taken on from its start, through its ramps, to long after any plan ends.
    for (const int64_t us : {int64_t{1000}, int64_t{100000}, int64_t{10000000}, int64_t{1000000000},
                             int64_t{100000000000}}) {
        clock->advance(us);
        checkAnswers(c, setup, inside);
    }
    return 0;
}
