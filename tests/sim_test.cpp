// The simulated controller: its command language, settings and their validation.
#include <gtest/gtest.h>

#include "Controller.h"
#include "Setup.h"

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
        {"ID", "ZR-7"}, {"VER", "V2.01"}, {"DN", "03"},    {"MX", "8"},     {"POL", "2"},
        {"EO", "0"},    {"HSPD", "1000"}, {"LSPD", "100"}, {"ACC", "1000"}, {"CUR", "1000"},
        {"ACR", "300"}, {"CCR", "0"},     {"PX", "0"},     {"MST", "0"},    {"TMP", "25.0"},
    };
    for (const auto& [query, reply] : cases) EXPECT_EQ(c.execute(query), reply) << query;
}

TEST(SimController, SettingsAreValidated) {
    Controller c(virtualSetup());
    const std::pair<const char*, const char*> cases[] = {
        {"MX=4", "OK"},          {"MX=3", "?VALUE"},     {"MX=", "?VALUE"},
        {"EO=0", "OK"},          {"EO=2", "?VALUE"},     {"EO=1", "OK"},
        {"CUR=3000", "OK"},      {"CUR=3001", "?VALUE"}, {"ACR=-1", "?VALUE"},
        {"HSPD=50", "?VALUE"},    // below LSPD 100
        {"LSPD=2000", "?VALUE"},  // above HSPD 1000
        {"LSPD=50", "OK"},       {"HSPD=50", "OK"},      {"ACC=0", "?VALUE"},
        {"ACC=5000", "OK"},      {"POL= 3", "OK"},       {"POL=16777216", "?VALUE"},
        {"DN=ZR01", "OK"},       {"DN=", "?VALUE"},      {"PX=-250", "OK"},
        {"PX=abc", "?VALUE"},    {"FOO=1", "?CMD"},      {"px", "?CMD"},
        {"X", "?CMD"},           {"X1.5", "?CMD"},       {"", "?CMD"},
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

namespace {

using sim::VirtualClock;

// A controller whose clock moves only when the test says.
struct Bench {
    VirtualClock* clock;
    Controller c;
    explicit Bench(DeviceSetup s = DeviceSetup{})
        : clock(new VirtualClock(0)), c(s, std::unique_ptr<sim::Clock>(clock)) {}
    void at(double seconds) {
        clock->advance(static_cast<int64_t>(seconds * 1e6) - clock->nowUs());
    }
    int32_t px() { return std::stoi(c.execute("PX")); }
    int32_t mst() { return std::stoi(c.execute("MST")); }
};

TEST(SimMotion, TrapezoidRampsCruisesAndStopsOnTheTarget) {
    Bench b;  // LSPD 100, HSPD 1000, ACC 1000 steps/s^2: 0.9 s ramps of 495 steps each
    ASSERT_EQ(b.c.execute("X1000"), "OK");
    EXPECT_EQ(b.mst(), 2);
    b.at(0.45);
    EXPECT_EQ(b.mst(), 2);
    EXPECT_EQ(b.px(), 146);  // 100*0.45 + 500*0.45^2 = 146.25
    b.at(0.9);
    EXPECT_EQ(b.px(), 495);
    b.at(0.905);
    EXPECT_EQ(b.mst(), 1);  // 10 steps at high speed
    b.at(1.0);
    EXPECT_EQ(b.mst(), 4);
    b.at(1.8099);
    EXPECT_EQ(b.mst(), 4);
    EXPECT_EQ(b.c.execute("CCR"), "1000");
    b.at(1.8101);
    EXPECT_EQ(b.mst(), 0);
    EXPECT_EQ(b.px(), 1000);
    EXPECT_EQ(b.c.execute("CCR"), "300");
}

TEST(SimMotion, ShortMoveIsATriangleThatNeverCruises) {
    Bench b;
    ASSERT_EQ(b.c.execute("X-200"), "OK");
    // Peak sqrt(1000*200 + 100^2) = 458.3 steps/s after 0.3583 s; the move takes twice that.
    bool cruised = false;
    for (double t = 0.001; t < 0.716; t += 0.001) {
        b.at(t);
        const int32_t s = b.mst();
        cruised = cruised || (s & 1);
        ASSERT_NE(s & 6, 0) << t;
    }
    EXPECT_FALSE(cruised);
    b.at(0.7166);
    EXPECT_EQ(b.mst(), 0);
    EXPECT_EQ(b.px(), -200);
}

TEST(SimMotion, EqualLowAndHighSpeedMovesAtConstantSpeed) {
    Bench b;
    b.c.execute("LSPD=1000");
    ASSERT_EQ(b.c.execute("X500"), "OK");
    EXPECT_EQ(b.mst(), 1);
    b.at(0.25);
    EXPECT_EQ(b.px(), 250);
    b.at(0.5001);
    EXPECT_EQ(b.mst(), 0);
    EXPECT_EQ(b.px(), 500);
}

TEST(SimMotion, JogRunsUntilStopDeceleratesOrAbortHalts) {
    Bench b;
    ASSERT_EQ(b.c.execute("J+"), "OK");
    b.at(5.0);
    EXPECT_EQ(b.mst(), 1);
    EXPECT_EQ(b.px(), 495 + 4100);  // ramp 0.9 s, then 4.1 s at 1000
    EXPECT_EQ(b.c.execute("X0"), "?BUSY");
    EXPECT_EQ(b.c.execute("PX=0"), "?BUSY");
    EXPECT_EQ(b.c.execute("STOP"), "OK");
    EXPECT_EQ(b.mst(), 4);
    b.at(5.9001);
    EXPECT_EQ(b.mst(), 0);
    EXPECT_EQ(b.px(), 495 + 4100 + 495);

    ASSERT_EQ(b.c.execute("J-"), "OK");
    b.at(6.5);
    const int32_t where = b.px();
    EXPECT_EQ(b.c.execute("ABORT"), "OK");
    EXPECT_EQ(b.mst(), 0);
    b.at(9.0);
    EXPECT_EQ(b.px(), where);
}

TEST(SimMotion, WithoutPowerNothingMovesAndNoCurrentFlows) {
    Bench b;
    ASSERT_EQ(b.c.execute("J-"), "OK");
    b.at(0.5);
    EXPECT_EQ(b.c.execute("EO=0"), "OK");  // the axis stops where it is
    const int32_t where = b.px();
    EXPECT_EQ(b.mst(), 0);
    EXPECT_EQ(b.c.execute("CCR"), "0");
    for (const char* move : {"X10", "+10", "-10", ">10", "<10", "J+", "H-"}) {
        EXPECT_EQ(b.c.execute(move), "?POWER OFF") << move;
    }
    b.at(2.0);
    EXPECT_EQ(b.px(), where);
    EXPECT_EQ(b.c.execute("EO=1"), "OK");
    EXPECT_EQ(b.c.execute("+10"), "OK");
}

TEST(SimMotion, HomingStopsOnTheHomeInputAndZeroesTheCounter) {
    Bench b;  // home input at -1500
    ASSERT_EQ(b.c.execute("H-"), "OK");
    b.at(3.0);
    EXPECT_EQ(b.mst(), 8);
    EXPECT_EQ(b.px(), 0);
    // The counter now counts from home: 200 on it is 200 steps the other way.
    ASSERT_EQ(b.c.execute("X200"), "OK");
    b.at(10.0);
    EXPECT_EQ(b.px(), 200);
    EXPECT_EQ(b.mst(), 0);

    // Homing away from the input runs on to the limit.
    DeviceSetup s;
    s.axis.plusLimit = 3000;
    Bench away(s);
    ASSERT_EQ(away.c.execute("H+"), "OK");
    away.at(10.0);
    EXPECT_EQ(away.mst(), 128 | 32);
    EXPECT_EQ(away.px(), 3000);
}

TEST(SimMotion, StopAtHomeMovesEndEarlyOnTheInput) {
    Bench b;
    ASSERT_EQ(b.c.execute("<2000"), "OK");
    b.at(10.0);
    EXPECT_EQ(b.px(), -1500);  // stopped on the input, the counter unchanged
    EXPECT_EQ(b.mst(), 8);
    ASSERT_EQ(b.c.execute(">-100"), "OK");  // a negative amount runs the other way
    b.at(20.0);
    EXPECT_EQ(b.px(), -1600);
    ASSERT_EQ(b.c.execute(">300"), "OK");  // meets the input on its way: stops there
    b.at(30.0);
    EXPECT_EQ(b.px(), -1500);
}

TEST(SimMotion, LimitsStopAtOnceAndLatchUntilCleared) {
    DeviceSetup s;
    s.axis.minusLimit = -1000;
    s.axis.plusLimit = 2000;
    s.axis.home.reset();
    Bench b(s);
    ASSERT_EQ(b.c.execute("X5000"), "OK");
    b.at(4.0);  // would be past 2000 by now
    EXPECT_EQ(b.px(), 2000);
    EXPECT_EQ(b.mst(), 128 | 32);
    EXPECT_EQ(b.c.execute("X2500"), "?LIMIT");
    EXPECT_EQ(b.c.execute("J+"), "?LIMIT");
    ASSERT_EQ(b.c.execute("-500"), "OK");  // away is allowed; the error stays latched
    b.at(6.0);
    EXPECT_EQ(b.px(), 1500);
    EXPECT_EQ(b.mst(), 128);
    EXPECT_EQ(b.c.execute("CLR"), "OK");
    EXPECT_EQ(b.mst(), 0);

    ASSERT_EQ(b.c.execute("J-"), "OK");
    b.at(12.0);
    EXPECT_EQ(b.px(), -1000);
    EXPECT_EQ(b.mst(), 64 | 16);
}

TEST(SimMotion, SetPositionRenamesWhereTheAxisIs) {
    Bench b;
    EXPECT_EQ(b.c.execute("PX=500"), "OK");
    EXPECT_EQ(b.px(), 500);
    ASSERT_EQ(b.c.execute("X600"), "OK");
    b.at(2.0);
    EXPECT_EQ(b.px(), 600);
    ASSERT_EQ(b.c.execute("+-250"), "OK");
    b.at(4.0);
    EXPECT_EQ(b.px(), 350);
    ASSERT_EQ(b.c.execute("--250"), "OK");
    b.at(6.0);
    EXPECT_EQ(b.px(), 600);
}

TEST(SimMotion, TemperatureRisesWithRunTimeAndCurrent) {
    const auto heatAfter = [](const char* current, double seconds) {
        Bench b;
        b.c.execute(current);
        b.c.execute("J+");
        b.at(seconds);
        return std::stod(b.c.execute("TMP"));
    };
    const double short1000 = heatAfter("CUR=1000", 60);
    const double long1000 = heatAfter("CUR=1000", 600);
    const double long2000 = heatAfter("CUR=2000", 600);
    EXPECT_GT(short1000, 25.5);
    EXPECT_LT(short1000, long1000);
    EXPECT_LT(long1000, long2000);
    EXPECT_LT(long2000, 25 + 15 * 2.0);
}

TEST(SimMotion, VirtualClockAdvancesByAStepPerExchange) {
    DeviceSetup s;
    s.virtualClockStepUs = 1000;
    Controller c(s);
    ASSERT_EQ(c.exchange("X1000"), "OK");
    int exchanges = 0;
    while (c.exchange("MST") != "0") ++exchanges;
    EXPECT_EQ(exchanges, 1809);  // 1.81 s of motion at 1 ms an exchange
    EXPECT_EQ(c.exchange("PX"), "1000");
}

TEST(SimSetupFile, ReadsTheAxisAndClockKeys) {
    std::string error;
    const auto s = sim::parseSetup(R"({"latencyUs": 250, "devices": [{
        "axis": {"position": 100, "home": null, "minusLimit": -50.5, "plusLimit": 900},
        "virtualClockStepUs": 500, "settings": {"EO": 0}}]})",
                                   error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->latencyUs, 250);
    const DeviceSetup& d = s->devices.at(0);
    EXPECT_EQ(d.axis.position, 100);
    EXPECT_FALSE(d.axis.home);
    EXPECT_EQ(d.axis.minusLimit, -50.5);
    EXPECT_EQ(d.virtualClockStepUs, 500);
    EXPECT_FALSE(d.settings.powered);

    const std::pair<const char*, const char*> bad[] = {
        {R"({"devices": [{"axis": {"minusLimit": 5, "plusLimit": 5}}]})", "minusLimit"},
        {R"({"devices": [{"axis": {"position": null}}]})", "position"},
        {R"({"devices": [{"virtualClockStepUs": -1}]})", "virtualClockStepUs"},
        {R"({"devices": [{"faults": {"noReplyFrom": "soon"}}]})", "noReplyFrom"},
        {R"({"devices": [{"faults": {"garbageTo": ["CCR"]}}]})", "garbageTo"},
        {R"({"devices": {}})", "devices"},
        {R"([1, 2])", "set-up"},
    };
    for (const auto& [json, where] : bad) {
        EXPECT_FALSE(sim::parseSetup(json, error)) << json;
        EXPECT_NE(error.find(where), std::string::npos) << error;
    }
}

}  // namespace
