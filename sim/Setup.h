#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// A controller's settings as it keeps them. Speeds in steps/s, acceleration in steps/s^2,
// currents in mA.
struct Settings {
    std::string id = "ZR-SIM";
    std::string version = "V1.04";
    std::string deviceNumber = "1";
    int32_t microstep = 1;  // 1, 2, 4 or 8
    int32_t polarity = 1;   // bit 1: direction polarity High; bit 2: limit polarity High
    bool powered = true;
    int32_t highSpeed = 1000;
    int32_t lowSpeed = 100;
    int32_t accel = 1000;
    int32_t runCurrent = 1000;
    int32_t idleCurrent = 300;
};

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

// Validation ranges of the settings.
inline constexpr int32_t kMaxSpeed = 1000000;
inline constexpr int32_t kMaxAccel = 100000000;
inline constexpr int32_t kMaxCurrent = 3000;

// What a numeric setting accepts: one rule, whether a command sets it or a set-up file does, so
// a set-up can never put a controller in a state its own commands would refuse.
struct Rule {
    const char* accepted;  // the accepted values, for messages
    bool (*accepts)(int64_t value);
};
inline constexpr Rule kSpeedRule{"1 to 1000000",
                                 [](int64_t v) { return v >= 1 && v <= kMaxSpeed; }};
inline constexpr Rule kAccelRule{"1 to 100000000",
                                 [](int64_t v) { return v >= 1 && v <= kMaxAccel; }};
inline constexpr Rule kCurrentRule{"0 to 3000",
                                   [](int64_t v) { return v >= 0 && v <= kMaxCurrent; }};
inline constexpr Rule kPolarityRule{"0 to 16777215",
                                    [](int64_t v) { return v >= 0 && v < (int64_t{1} << 24); }};
inline constexpr Rule kMicrostepRule{
    "1, 2, 4 or 8", [](int64_t v) { return v == 1 || v == 2 || v == 4 || v == 8; }};
inline constexpr Rule kPowerRule{"0 or 1", [](int64_t v) { return v == 0 || v == 1; }};

// The device number and the texts a controller answers with: 1 to 32 printable ASCII
// characters, so every reply to them is a non-empty text that fits a frame.
inline constexpr const char* kTextAccepted = "1 to 32 printable ASCII characters";
bool acceptsText(const std::string& text);

}  // namespace sim
