#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/SettingTable.h"

namespace sim {

// What a simulated controller holds in each of its settings (device/SettingTable.h), by the table's
// rows: a number for a number, a word or an on/off setting, a text for a text. The bits of a
// word are read from the word. Speeds in steps/s, acceleration in steps/s^2, currents in mA.
class Settings {
  public:
    // As a controller comes from the factory.
    Settings();

    int32_t number(const device::Setting& s) const { return numbers_[device::indexOf(s)]; }
    void setNumber(const device::Setting& s, int32_t value) {
        numbers_[device::indexOf(s)] = value;
    }
    const std::string& text(const device::Setting& s) const { return texts_[device::indexOf(s)]; }
    void setText(const device::Setting& s, std::string value) {
        texts_[device::indexOf(s)] = std::move(value);
    }

    bool operator==(const Settings&) const = default;

  private:
    std::array<int32_t, device::kSettingCount> numbers_{};
    std::array<std::string, device::kSettingCount> texts_{};
};

}  // namespace sim
