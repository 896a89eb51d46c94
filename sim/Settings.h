#pragma once

#include <cstdint>
#include <string>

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

    bool operator==(const Settings&) const = default;
};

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
