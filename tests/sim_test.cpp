// The simulated controller: its command language, settings and their validation.
#include "Controller.h"
#include "Setup.h"

#include <gtest/gtest.h>

namespace {

using sim::Controller;
using sim::DeviceSetup;

DeviceSetup virtualSetup() {
    DeviceSetup s;
    s.virtualClockStepUs = 1000;
    return s;
}

TEST(SimController, AnswersEveryQueryFromItsSettings) {
    DeviceSetup s = virtualSetup();
    s.settings.id = "ZR-7";
    s.settings.version = "V2.01";
    s.settings.deviceNumber = "03";
    s.settings.microstep = 8;
    s.settings.polarity = 2;
    s.settings.powered = false;
    Controller c(s);
    const std::pair<const char*, const char*> cases[] = {
        {"ID", "ZR-7"}, {"VER", "V2.01"}, {"DN", "03"},  {"MX", "8"},     {"POL", "2"},
        {"EO", "0"},    {"HSPD", "1000"}, {"LSPD", "100"}, {"ACC", "1000"}, {"CUR", "1000"},
        {"ACR", "300"}, {"CCR", "0"},     {"PX", "0"},   {"MST", "0"},    {"TMP", "25.0"},
    };
    for (const auto& [query, reply] : cases) EXPECT_EQ(c.execute(query), reply) << query;
}

TEST(SimController, SettingsAreValidated) {
    Controller c(virtualSetup());
    const std::pair<const char*, const char*> cases[] = {
        {"MX=4", "OK"},        {"MX=3", "?VALUE"},     {"MX=", "?VALUE"},
        {"EO=0", "OK"},        {"EO=2", "?VALUE"},     {"EO=1", "OK"},
        {"CUR=3000", "OK"},    {"CUR=3001", "?VALUE"}, {"ACR=-1", "?VALUE"},
        {"HSPD=50", "?VALUE"},  // below LSPD 100
        {"LSPD=2000", "?VALUE"}, // above HSPD 1000
        {"LSPD=50", "OK"},     {"HSPD=50", "OK"},      {"ACC=0", "?VALUE"},
        {"ACC=5000", "OK"},    {"POL= 3", "OK"},       {"POL=16777216", "?VALUE"},
        {"DN=ZR01", "OK"},     {"DN=", "?VALUE"},      {"PX=-250", "OK"},
        {"PX=abc", "?VALUE"},  {"FOO=1", "?CMD"},      {"px", "?CMD"},
        {"X", "?CMD"},         {"X1.5", "?CMD"},       {"", "?CMD"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(c.execute(command), reply) << command;
    EXPECT_EQ(c.execute("MX"), "4");
    EXPECT_EQ(c.execute("POL"), "3");
    EXPECT_EQ(c.execute("DN"), "ZR01");
    EXPECT_EQ(c.execute("PX"), "-250");
    EXPECT_EQ(c.execute("HSPD"), "50");
    EXPECT_EQ(c.execute("LSPD"), "50");
}

}  // namespace
