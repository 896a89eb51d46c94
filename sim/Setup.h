#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Settings.h"

namespace sim {

// The axis a controller drives: where it starts and where its inputs are, in steps.
struct Axis {
    double position = 0;
    std::optional<double> home = -1500;
    std::optional<double> minusLimit = -20000;
    std::optional<double> plusLimit = 20000;
};

// How a controller misbehaves, for trying the program's failure paths.
struct Faults {
    std::set<std::string> noReplyTo;               // these commands get no reply
    std::map<std::string, std::string> garbageTo;  // these commands get this reply instead
    std::set<std::string> unterminatedTo;          // 64 reply bytes with no zero byte
    int64_t noReplyFrom = 0;  // from this exchange on (1-based), nothing answers; 0: never
};

// The texts (product, replies, the commands faults answer to) are held in the code page the caller
// reads, as the library hands them on (AnsiText.h).
struct DeviceSetup {
    std::string product = "Travenold ZR Stepper Controller (simulated)";
    bool failOpen = false;
    Settings settings;
    Axis axis;
    std::map<std::string, std::string> replies;  // fixed replies that stand in for the model's
    Faults faults;
    int64_t virtualClockStepUs = 0;  // > 0: time moves only by this much per exchange
};

struct SimSetup {
    bool failCount = false;
    int64_t latencyUs = 0;  // each exchange takes this long, like a USB round trip
    std::vector<DeviceSetup> devices;
};

// One ZR controller, ready to open.
SimSetup defaultSetup();

// Reads a set-up from JSON text; on failure returns nothing and says why in `error`.
std::optional<SimSetup> parseSetup(const std::string& json, std::string& error);

}  // namespace sim
