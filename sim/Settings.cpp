#include "Settings.h"

namespace sim {

namespace {

using device::named;

// A fresh unit's values. Every setting of its own has one (sim_test holds them to the rules).
struct FactoryValue {
    const device::Setting& setting;
    int32_t number;
    const char* text;
};
constexpr FactoryValue kFactory[] = {
    {named("id"), 0, "ZR-SIM"},        {named("version"), 0, "V1.04"},
    {named("deviceNumber"), 0, "1"},   {named("microstep"), 1, nullptr},
    {named("polarity"), 1, nullptr},  // direction polarity high, limit polarity low
    {named("power"), 1, nullptr},      {named("highSpeed"), 1000, nullptr},
    {named("lowSpeed"), 100, nullptr}, {named("accel"), 1000, nullptr},
    {named("current"), 1000, nullptr}, {named("idleCurrent"), 300, nullptr},
};

}  // namespace

Settings::Settings() {
    for (const FactoryValue& f : kFactory) {
        if (f.text) {
            setText(f.setting, f.text);
        } else {
            setNumber(f.setting, f.number);
        }
    }
}

}  // namespace sim
