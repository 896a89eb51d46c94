// The simulated controller: its command language, settings and their validation.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/AnsiText.h"
#include "sim/Controller.h"
#include "sim/Replay.h"
#include "sim/Setup.h"
#include "sim/StateFile.h"
#include "sim/StateFolder.h"
#include "sim/StateStore.h"
#include "sim/Trace.h"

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
    using device::named;
    s.settings.setText(named("id"), "ZR-7");
    s.settings.setText(named("version"), "V2.01");
    s.settings.setText(named("deviceNumber"), "03");
    s.settings.setNumber(named("microstep"), 8);
    s.settings.setNumber(named("polarity"), 2);
    s.settings.setNumber(named("power"), 0);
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
        {"MX=4", "OK"},       {"MX=3", "?VALUE"},         {"MX=", "?VALUE"},
        {"EO=0", "OK"},       {"EO=2", "?VALUE"},         {"EO=1", "OK"},
        {"CUR=3000", "OK"},   {"CUR=3001", "?VALUE"},     {"ACR=-1", "?VALUE"},
        {"HSPD=0", "?VALUE"}, {"HSPD=1000001", "?VALUE"}, {"LSPD=0", "?VALUE"},
        {"LSPD=2000", "OK"},  // above HSPD 1000: each speed is held to its own range only
        {"LSPD=50", "OK"},    {"HSPD=50", "OK"},          {"ACC=0", "?VALUE"},
        {"ACC=5000", "OK"},   {"POL= 3", "OK"},           {"POL=16777216", "?VALUE"},
        {"DN=ZR01", "OK"},    {"DN=", "?VALUE"},          {"PX=-250", "OK"},
        {"PX=abc", "?VALUE"}, {"FOO=1", "?CMD"},          {"px", "?CMD"},
        {"X", "?CMD"},        {"X1.5", "?CMD"},           {"", "?CMD"},
    };
    for (const auto& [command, reply] : cases) EXPECT_EQ(c.execute(command), reply) << command;
    EXPECT_EQ(c.execute("MX"), "4");
    EXPECT_EQ(c.execute("POL"), "3");
    EXPECT_EQ(c.execute("DN"), "ZR01");
    EXPECT_EQ(c.execute("PX"), "-250");
    EXPECT_EQ(c.execute("HSPD"), "50");
    EXPECT_EQ(c.execute("LSPD"), "50");
}

// Every setting of the controller's table, whatever it is: a fresh unit holds a value its own
// command would take, answers its query with it, takes the ends of its rule and refuses what
// lies past them. A row added to the table is held to this with no test of its own.
TEST(SimController, EverySettingOfTheTableKeepsItsRule) {
    for (const device::Setting& s : device::kSettings) {
        if (!s.isRegister()) continue;
        Controller c(virtualSetup());
        const std::string query(s.query);
        const sim::Settings fresh;
        if (s.kind == device::Kind::Text) {
            EXPECT_TRUE(device::acceptsText(fresh.text(s))) << query;
            EXPECT_EQ(c.execute(query), fresh.text(s)) << query;
            if (s.set.empty()) continue;
            EXPECT_EQ(c.execute(std::string(s.set) + std::string(32, 'A')), "OK") << query;
            EXPECT_EQ(c.execute(std::string(s.set) + std::string(33, 'A')), "?VALUE") << query;
            EXPECT_EQ(c.execute(query), std::string(32, 'A')) << query;
            continue;
        }
        EXPECT_TRUE(s.rule.accepts(fresh.number(s))) << query;
        EXPECT_EQ(c.execute(query), std::to_string(fresh.number(s))) << query;
        ASSERT_FALSE(s.set.empty()) << query;
        const std::string set(s.set);
        const auto lowest = s.rule.only.empty() ? s.rule.low : s.rule.only.front();
        const auto highest = s.rule.only.empty() ? s.rule.high : s.rule.only.back();
        EXPECT_EQ(c.execute(set + std::to_string(lowest)), "OK") << query;
        EXPECT_EQ(c.execute(query), std::to_string(lowest)) << query;
        EXPECT_EQ(c.execute(set + std::to_string(highest)), "OK") << query;
        EXPECT_EQ(c.execute(set + std::to_string(lowest - 1)), "?VALUE") << query;
        EXPECT_EQ(c.execute(set + std::to_string(highest + 1)), "?VALUE") << query;
        EXPECT_EQ(c.execute(query), std::to_string(highest)) << query;
    }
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

// The two speeds may be set in either order; whichever order, the move made afterwards is the
// same, and a low speed left above the high speed starts and ends the move at the high speed.
TEST(SimMotion, SpeedsSetInEitherOrderGiveTheSameMove) {
    const auto course = [](std::initializer_list<const char*> settings) {
        Bench b;  // HSPD 1000, LSPD 100
        for (const char* setting : settings) EXPECT_EQ(b.c.execute(setting), "OK") << setting;
        EXPECT_EQ(b.c.execute("X100"), "OK");
        std::vector<std::pair<int32_t, int32_t>> samples;  // position and status every 0.1 s
        for (int i = 1; i <= 30; ++i) {
            b.at(i * 0.1);
            samples.emplace_back(b.px(), b.mst());
        }
        return samples;
    };
    // Lowering both from 1000 / 100 to 50 / 20: high first, then low, or low first.
    const auto highFirst = course({"HSPD=50", "LSPD=20"});
    EXPECT_EQ(highFirst, course({"LSPD=20", "HSPD=50"}));
    // Ramps of (50^2 - 20^2) / 2000 = 1.05 steps, then 50 steps/s: 100 steps in about 2 s.
    EXPECT_EQ(highFirst[9].first, 50);
    EXPECT_EQ(highFirst[29], std::make_pair(100, 0));

    // Low left above high: the move runs at the high speed from start to end, no ramps.
    Bench b;
    ASSERT_EQ(b.c.execute("HSPD=50"), "OK");
    ASSERT_EQ(b.c.execute("HSPD"), "50");
    ASSERT_EQ(b.c.execute("LSPD"), "100");
    ASSERT_EQ(b.c.execute("X100"), "OK");
    EXPECT_EQ(b.mst(), 1);
    b.at(1.0);
    EXPECT_EQ(b.px(), 50);
    EXPECT_EQ(b.mst(), 1);
    b.at(2.0001);
    EXPECT_EQ(b.px(), 100);
    EXPECT_EQ(b.mst(), 0);
    // A jog, and STOP, keep to the high speed too: STOP ends it at once, with nothing to shed.
    ASSERT_EQ(b.c.execute("J+"), "OK");
    b.at(3.0001);
    EXPECT_EQ(b.mst(), 1);
    EXPECT_EQ(b.px(), 150);
    EXPECT_EQ(b.c.execute("STOP"), "OK");
    EXPECT_EQ(b.mst(), 0);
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
    EXPECT_EQ(d.settings.number(device::named("power")), 0);

    const std::pair<const char*, const char*> bad[] = {
        {R"({"devices": [{"axis": {"minusLimit": 5, "plusLimit": 5}}]})", "minusLimit"},
        {R"({"devices": [{"axis": {"position": null}}]})", "position"},
        {R"({"devices": [{"virtualClockStepUs": -1}]})", "virtualClockStepUs"},
        {R"({"devices": [{"axis": {"plusLimit": 3e9}}]})",
         "plusLimit: 3000000000.0 is out of range"},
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

// A set-up never puts a controller in a state its own commands would refuse, and a number too
// large for its key is refused before any conversion could wrap it. Each error names the key
// and the value.
TEST(SimSetupFile, SettingsAreHeldToTheCommandsRules) {
    const std::pair<const char*, const char*> bad[] = {
        {R"({"settings": {"MX": 18446744073709551615}})", "settings.MX: 18446744073709551615"},
        {R"({"settings": {"MX": 2147483648}})", "settings.MX: 2147483648"},
        {R"({"settings": {"HSPD": -9223372036854775808}})", "settings.HSPD: -9223372036854775808"},
        {R"({"settings": {"DN": ""}})", "settings.DN: \"\""},
        {R"({"settings": {"DN": "\u0001"}})", "settings.DN: \"\\u0001\""},
        {R"({"settings": {"ID": ""}})", "settings.ID: \"\""},
        {R"({"settings": {"VER": "a very long version text of more than 32 characters"}})",
         "settings.VER"},
        {R"({"settings": {"MX": 3}})", "settings.MX: 3 "},
        {R"({"settings": {"EO": 7}})", "settings.EO: 7 "},
        {R"({"settings": {"CUR": -5}})", "settings.CUR: -5 "},
        {R"({"settings": {"ACR": 3001}})", "settings.ACR: 3001 "},
        {R"({"settings": {"POL": -1}})", "settings.POL: -1 "},
        {R"({"settings": {"POL": 16777216}})", "settings.POL: 16777216 "},
        {R"({"settings": {"HSPD": 0}})", "settings.HSPD: 0 "},
        {R"({"settings": {"LSPD": 1000001}})", "settings.LSPD: 1000001 "},
        {R"({"settings": {"ACC": 0}})", "settings.ACC: 0 "},
        {R"({"settings": {"MX": 2.0}})", "settings.MX: expected a whole number, not 2.0"},
        {R"({"virtualClockStepUs": 18446744073709551615})", "virtualClockStepUs: 1844674"},
        {R"({"virtualClockStepUs": 9223372036854775807})", "virtualClockStepUs: 9223372036"},
        {R"({"faults": {"noReplyFrom": 18446744073709551615}})", "faults.noReplyFrom: 1844674"},
    };
    for (const auto& [device, message] : bad) {
        std::string error;
        const std::string json = std::string(R"({"devices": [)") + device + "]}";
        EXPECT_FALSE(sim::parseSetup(json, error)) << json;
        EXPECT_NE(error.find(std::string("set-up.devices[0].") + message), std::string::npos)
            << json << " gave: " << error;
    }
    std::string error;
    EXPECT_FALSE(sim::parseSetup(R"({"latencyUs": 18446744073709551615, "devices": []})", error));
    EXPECT_NE(error.find("set-up.latencyUs: 18446744073709551615 is out of range"),
              std::string::npos)
        << error;

    // Every value the commands accept, and the speeds in either relation, are accepted.
    const auto s = sim::parseSetup(R"({"devices": [{"settings": {"ID": "Z", "DN": "~ 32 ~",
        "MX": 8, "EO": 0, "CUR": 0, "ACR": 3000, "POL": 16777215, "HSPD": 20, "LSPD": 50,
        "ACC": 100000000}}]})",
                                   error);
    ASSERT_TRUE(s) << error;
    Controller c(s->devices.at(0));
    for (const char* setting : {"DN=~ 32 ~", "MX=8", "EO=0", "CUR=0", "ACR=3000", "POL=16777215",
                                "HSPD=20", "LSPD=50", "ACC=100000000"}) {
        EXPECT_EQ(c.execute(setting), "OK") << setting;
    }
    EXPECT_EQ(c.execute("LSPD"), "50");
}

// A paced replay's exchange waits for its recorded time, but never longer than the read and
// write time-outs together (the program's, else the recording's up to the library's own), as an
// exchange with a controller never does: a recorded time far ahead neither holds the program nor
// keeps its Ctrl-C from being seen. The exchanges after it keep their recorded gaps from it.
TEST(SimReplay, APacedWaitNeverOutlastsTheTimeouts) {
    using std::chrono::milliseconds;
    const auto exchangeAt = [](size_t line, int64_t us, const char* command) {
        recording::RecordedCall c;
        c.line = line;
        c.us = us;
        c.function = recording::RecordedFunction::SendRecv;
        c.command = command;
        c.reply = "0";
        c.result = 1;
        return c;
    };
    // Far past any time-out (a recording may hold up to a year ahead, which a test cannot wait
    // out when the bound is missing; this one can, and then fails).
    constexpr int64_t kFarAhead = 5000000;
    recording::Recording r;
    recording::RecordedCall timeouts;
    timeouts.line = 2;
    timeouts.function = recording::RecordedFunction::SetTimeouts;
    timeouts.readTimeout = 100;
    timeouts.writeTimeout = 50;
    timeouts.result = 1;
    r.calls = {timeouts, exchangeAt(3, 0, "PX"), exchangeAt(4, kFarAhead, "MST"),
               exchangeAt(5, kFarAhead + 100000, "PX"), exchangeAt(6, 2 * kFarAhead, "MST")};
    const struct {
        const char* name;
        std::optional<std::pair<int32_t, int32_t>> programs;  // the time-outs the program sets
        milliseconds bound;
        bool highest = false;  // the recording's time-outs at their highest
    } cases[] = {
        {"the recording's time-outs", std::nullopt, milliseconds(150)},
        {"the program's time-outs", std::pair{200, 200}, milliseconds(400)},
        {"the recording's, at their highest", std::nullopt, milliseconds(2000), true},
    };
    // Time-outs recorded at their highest stand for no longer than the library's own (1000 ms
    // each).
    recording::Recording highest = r;
    highest.calls[0].readTimeout = highest.calls[0].writeTimeout = 2147483647;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Replay replay(c.highest ? highest : r, {.pace = true});
        if (c.programs) {
            EXPECT_EQ(replay.setTimeouts(c.programs->first, c.programs->second), 1);
        }
        int32_t result = 0;
        std::optional<recording::ReplayDivergence> divergence;
        const auto timed = [&](const char* command) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(replay.exchange(100, command, result, divergence), "0") << command;
            return std::chrono::steady_clock::now() - start;
        };
        EXPECT_LT(timed("PX"), milliseconds(100));
        // Far ahead: as long as the time-outs allow, and no longer.
        const auto far = timed("MST");
        EXPECT_GE(far, c.bound);
        EXPECT_LT(far, c.bound + milliseconds(1500));
        // Its recorded 100 ms after the one cut short, not seconds.
        const auto after = timed("PX");
        EXPECT_GE(far + after, c.bound + milliseconds(100));
        EXPECT_LT(after, milliseconds(1100));
        EXPECT_GE(timed("MST"), c.bound);
        EXPECT_FALSE(divergence);
    }
}

// The program reads the library's texts in the system's 8-bit code page; the set-up file is
// UTF-8. Each text is handed on in that code page, or, when a character has no code there,
// refused with that character named, never garbled or replaced by a look-alike.
TEST(SimAnsiText, ConvertsToTheCodePageTheProgramReadsOrNamesWhatItCannotHold) {
#if defined(_WIN32)
    // A Western code page, the one ISO-8859-1 is a part of, so both builds meet the same table.
    const auto convert = [](const std::string& text, std::string* bad) {
        return sim::toCodePage(1252, text, bad);
    };
#else
    const auto convert = [](const std::string& text, std::string* bad) {
        return sim::toAnsi(text, bad);
    };
#endif
    const struct {
        const char* utf8;
        std::optional<std::string> ansi;
        const char* bad;
    } cases[] = {
        {"", "", ""},
        {"Travenold ZR-1 #A", "Travenold ZR-1 #A", ""},
        {"Contr\u00f4leur pr\u00e9cis (simul\u00e9)",
         "Contr\xF4leur pr\xE9"
         "cis (simul\xE9)",
         ""},
        {"\u00a0\u00ff", "\xA0\xFF", ""},
        {"Travenold \u03a9", std::nullopt, "U+03A9"},                // Greek
        {"ZR \u63a7\u5236\u5668", std::nullopt, "U+63A7"},           // CJK
        {"ZR \U0001F600", std::nullopt, "U+1F600"},                  // beyond 16 bits
        {"ZR \u0105", std::nullopt, "U+0105"},                       // best fit: "a"
        {"\u00e9\xC3", std::nullopt, "a byte that is not UTF-8"},    // cut short
        {"\xC0\xAF", std::nullopt, "a byte that is not UTF-8"},      // overlong "/"
        {"\xED\xA0\x80", std::nullopt, "a byte that is not UTF-8"},  // a surrogate
#if defined(_WIN32)
        {"\u20ac 5", "\x80 5", ""},  // the euro sign is in code page 1252
#else
        {"\u20ac 5", std::nullopt, "U+20AC"},  // and not in ISO-8859-1
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string bad;
        EXPECT_EQ(convert(c.utf8, &bad), c.ansi);
        if (!c.ansi) {
            EXPECT_EQ(bad, c.bad);
        }
    }
#if defined(_WIN32)
    // Other kinds of code page: Greek, a double-byte one, and a system set to UTF-8.
    std::string bad;
    EXPECT_EQ(sim::toCodePage(1253, "\u03a9 1", &bad), "\xD9 1");
    EXPECT_EQ(sim::toCodePage(1253, "\u00f4", &bad), std::nullopt);
    EXPECT_EQ(bad, "U+00F4");
    const auto cjk = sim::toCodePage(932, "ZR\u63a7\u5236", &bad);
    ASSERT_TRUE(cjk) << bad;
    EXPECT_EQ(cjk->size(), 6u);
    EXPECT_EQ(sim::toCodePage(65001, "ZR \U0001F600", &bad), "ZR \U0001F600");
    // A product cut to its buffer never ends on half a character.
    EXPECT_EQ(sim::codePagePrefix(932, *cjk, 5), cjk->substr(0, 4));
    EXPECT_EQ(sim::codePagePrefix(932, *cjk, 4), cjk->substr(0, 4));
    EXPECT_EQ(sim::codePagePrefix(932, *cjk, 3), "ZR");
    EXPECT_EQ(sim::codePagePrefix(65001, "Z\u00e9", 2), "Z");
    EXPECT_EQ(sim::codePagePrefix(1252, "Z\xE9", 2), "Z\xE9");
#endif
}

// The set-up's texts reach the controller in the code page; a text it cannot hold stops the
// reading with a message that names the text and where it stands.
TEST(SimSetupFile, TextsAreHandedOnInTheCodePageOrRefused) {
    std::string bad;
    if (sim::toAnsi("\u03a9", &bad)) GTEST_SKIP() << "this system's code page holds Greek";
    std::string error;
    const auto s = sim::parseSetup(R"js({"devices": [{
        "product": "Travenold ZR Contr\u00f4leur pr\u00e9cis (simul\u00e9)",
        "replies": {"VER": "R\u00e9v. 2", "\u00c9TAT": "pr\u00eat"},
        "faults": {"garbageTo": {"CCR": "\u00e0 peu pr\u00e8s"}, "noReplyTo": ["\u00c9"]}}]})js",
                                   error);
    ASSERT_TRUE(s) << error;
    const DeviceSetup& d = s->devices.at(0);
    EXPECT_EQ(d.product,
              "Travenold ZR Contr\xF4leur pr\xE9"
              "cis (simul\xE9)");
    Controller c(d);
    EXPECT_EQ(c.exchange("VER"), "R\xE9v. 2");
    EXPECT_EQ(c.exchange("\xC9TAT"), "pr\xEAt");  // the command as the caller sends it
    EXPECT_EQ(c.exchange("CCR"), "\xE0 peu pr\xE8s");
    EXPECT_EQ(c.exchange("\xC9"), std::nullopt);

    const std::pair<const char*, const char*> refused[] = {
        {R"({"product": "Travenold \u03a9 \u00e9"})", R"(product: "Travenold \u03a9 \u00e9")"},
        {R"({"replies": {"VER": "\u03a9"}})", R"(replies.VER: "\u03a9")"},
        {R"({"replies": {"\u03a9": "OK"}})", R"(replies: "\u03a9")"},
        {R"({"faults": {"garbageTo": {"CCR": "\u03a9"}}})", R"(faults.garbageTo.CCR: "\u03a9")"},
        {R"({"faults": {"noReplyTo": ["TMP", "\u03a9"]}})", R"(faults.noReplyTo[1]: "\u03a9")"},
        {R"({"faults": {"unterminatedTo": ["\u03a9"]}})", R"(faults.unterminatedTo[0]: "\u03a9")"},
    };
    for (const auto& [device, message] : refused) {
        const std::string json = std::string(R"({"devices": [)") + device + "]}";
        EXPECT_FALSE(sim::parseSetup(json, error)) << json;
        EXPECT_EQ(error, std::string("set-up.devices[0].") + message +
                             " is not accepted: U+03A9 is not in " + sim::ansiName());
    }
}

}  // namespace

namespace {

using nlohmann::json;

// A state as the library writes it, with `change` applied to its JSON; a value "DEEP" stands for
// `deep` nested lists, written in by text since building them as JSON would recurse.
std::string editedState(const std::function<void(json&)>& change, const std::string& deep = {}) {
    json doc = json::parse(sim::encodeState(Controller(virtualSetup()).state()));
    change(doc);
    std::string text = doc.dump();
    if (const size_t at = text.find("\"DEEP\""); at != std::string::npos) {
        text.replace(at, 6, deep);
    }
    return text;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A nested value where a plain one belongs is refused by both readers with a message that names
// its kind, kept short, and a nesting deeper than any file of ours is refused while parsing: in
// neither may the reader follow the nesting down, however deep a hand-made file goes.
TEST(SimFiles, NestedValuesAreRefusedByBothReadersWithoutFollowingThem) {
    const std::pair<std::string, const char*> setups[] = {
        {R"({"devices": [{"settings": {"MX": DEEP}}]})",
         "set-up.devices[0].settings.MX: expected a whole number, not a list"},
        {R"({"devices": [{"product": DEEP}]})",
         "set-up.devices[0].product: expected a text, not a list"},
        {R"({"devices": [{"failOpen": DEEP}]})",
         "set-up.devices[0].failOpen: expected true or false, not a list"},
        {R"({"devices": [{"axis": {"home": DEEP}}]})",
         "set-up.devices[0].axis.home: expected a number or null, not a list"},
        {R"({"latencyUs": DEEP, "devices": []})",
         "set-up.latencyUs: expected a whole number, not a list"},
        {R"({"devices": [{"faults": {"noReplyTo": DEEP}}]})",
         "set-up.devices[0].faults.noReplyTo: expected a list of commands"},
    };
    const std::pair<std::function<void(json&)>, const char*> states[] = {
        {[](json& d) { d["settings"]["MX"] = "DEEP"; },
         "settings.MX: not an integer in range: a list"},
        {[](json& d) { d["clockUs"] = "DEEP"; }, "clockUs: not an integer in range: a list"},
        {[](json& d) { d["motion"]["errors"] = "DEEP"; },
         "motion.errors: not an integer in range: a list"},
        {[](json& d) { d["motion"]["position"] = "DEEP"; },
         "motion.position: expected a number, not a list"},
        {[](json& d) { d["motion"]["phases"] = json::array({"DEEP"}); },
         "motion.phases[0]: expected a list of four numbers"},
        {[](json& d) { d["format"] = "DEEP"; }, "format: not an integer in range: a list"},
        {[](json& d) { d["exchanges"] = "DEEP"; }, "exchanges: not an integer in range: a list"},
    };
    // Within the bound a value's kind is named; past it, and far past it, the nesting is.
    for (const int depth : {20, 40, 100000}) {
        const std::string value = nested(depth);
        for (const auto& [text, message] : setups) {
            std::string setup = text;
            setup.replace(setup.find("DEEP"), 4, value);
            std::string error;
            EXPECT_FALSE(sim::parseSetup(setup, error)) << message;
            const std::string expected =
                depth < 32 ? message : "set-up: nested deeper than 32 levels";
            EXPECT_EQ(error, expected) << depth;
        }
        for (const auto& [change, message] : states) {
            std::string error;
            EXPECT_FALSE(sim::decodeState(editedState(change, value), error)) << message;
            EXPECT_EQ(error.substr(0, 200), depth < 32 ? message : "nested deeper than 32 levels")
                << depth;
        }
    }
    // The bound counts every level of the text, the outermost included.
    std::string error;
    EXPECT_FALSE(sim::parseSetup(nested(32), error));
    EXPECT_EQ(error, "set-up: expected an object");
    EXPECT_FALSE(sim::parseSetup(nested(33), error));
    EXPECT_EQ(error, "set-up: nested deeper than 32 levels");
    // A long text is cut short in a message.
    EXPECT_FALSE(sim::parseSetup(
        R"({"devices": [{"settings": {"DN": ")" + std::string(1000, 'x') + R"("}}]})", error));
    EXPECT_EQ(error, "set-up.devices[0].settings.DN: \"" + std::string(39, 'x') +
                         "... is not accepted: 1 to 32 printable ASCII characters");
}

// A hand-edited state is held to the rules the controller's commands and set-up file follow, and
// its numbers to ranges the model computes safely in; each refusal names the key.
TEST(SimFiles, KeptStateIsHeldToTheControllersRules) {
    std::string error;
    const auto plain = sim::decodeState(editedState([](json&) {}), error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(*plain, Controller(virtualSetup()).state());

    using Edit = std::function<void(json&)>;
    auto setting = [](const char* key, json value) -> Edit {
        return [=](json& d) { d["settings"][key] = value; };
    };
    auto motion = [](const char* key, json value) -> Edit {
        return [=](json& d) { d["motion"][key] = value; };
    };
    auto top = [](const char* key, json value) -> Edit { return [=](json& d) { d[key] = value; }; };
    const json cruise = json::array({1.0, 1000.0, 0.0, 1});
    const std::pair<Edit, const char*> bad[] = {
        {[](json& d) {
             d["settings"]["ACC"] = 0;
             d["settings"]["MX"] = 3;
             d["settings"]["HSPD"] = 5000;
         },
         "settings.MX: 3 is not accepted: 1, 2, 4 or 8"},
        {setting("ACC", 0), "settings.ACC: 0 is not accepted: 1 to 100000000"},
        {setting("HSPD", 0), "settings.HSPD: 0 is not accepted"},
        {setting("LSPD", 1000001), "settings.LSPD: 1000001 is not accepted"},
        {setting("CUR", 3001), "settings.CUR: 3001 is not accepted"},
        {setting("ACR", -1), "settings.ACR: -1 is not accepted"},
        {setting("POL", 16777216), "settings.POL: 16777216 is not accepted"},
        {setting("EO", 2), "settings.EO: expected true or false, not 2"},
        {setting("DN", ""), "settings.DN: \"\" is not accepted"},
        {setting("ID", std::string(33, 'x')), "settings.ID: \"xxxx"},
        {setting("VER", "V1\x07"), "settings.VER: \"V1\\u0007\" is not accepted"},
        {top("clockUs", -1), "clockUs: -1 is out of range"},
        {top("clockUs", int64_t{1} << 60), "clockUs: 1152921504606846976 is out of range"},
        {top("offset", 1e300), "offset: 1e+300 is out of range"},
        {top("temperature", 1e9), "temperature: 1000000000.0 is out of range"},
        {top("thermalTime", -1.0), "thermalTime: -1.0 is out of range"},
        {top("exchanges", -1), "exchanges: -1 is negative"},
        {top("exchanges", 2.5), "exchanges: not an integer in range: 2.5"},
        {top("exchanges", "7"), "exchanges: not an integer in range: \"7\""},
        {[](json& d) { d.erase("exchanges"); }, "exchanges: missing"},
        {motion("position", -1e300), "motion.position: -1e+300 is out of range"},
        {motion("startPosition", "0"), "motion.startPosition: expected a number, not \"0\""},
        {motion("startTime", 1e20), "motion.startTime: 1e+20 is out of range"},
        {motion("errors", 1), "motion.errors: 1 is not a set of limit errors"},
        {motion("direction", 0), "motion.direction: expected 1 or -1"},
        {motion("kind", 4), "motion.kind: unknown kind of motion"},
        {motion("phases", json::array({cruise, cruise, cruise, cruise})),
         "motion.phases: expected a list of at most 3 phases"},
        {motion("phases", json::array({json::array({-1.0, 1000.0, 0.0, 1})})),
         "motion.phases[0]: -1.0 is out of range"},
        {motion("phases", json::array({json::array({1.0, 2e6, 0.0, 1})})),
         "motion.phases[0]: 2000000.0 is out of range"},
        {motion("phases", json::array({json::array({1.0, 1000.0, -2e8, 4})})),
         "motion.phases[0]: -200000000.0 is out of range"},
        {motion("phases", json::array({json::array({1.0, 1000.0, 0.0, 8})})),
         "motion.phases[0]: unknown status bit 8"},
        {motion("phases", json::array({json::array({1.0, 1000.0, 0.0})})),
         "motion.phases[0]: expected a list of four numbers"},
    };
    for (const auto& [edit, message] : bad) {
        const std::string text = editedState(edit);
        EXPECT_FALSE(sim::decodeState(text, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << message << " / " << error;
    }

    // The edges of each range are kept: a jog's endless cruise, the largest clock and values.
    const std::string edges = editedState([&](json& d) {
        d["clockUs"] = int64_t{1} << 53;
        d["exchanges"] = std::numeric_limits<int64_t>::max();
        d["settings"]["HSPD"] = 1000000;
        d["settings"]["ACC"] = 100000000;
        d["motion"]["errors"] = 64 | 128;
        d["motion"]["direction"] = -1;
        d["motion"]["phases"] = json::array({json::array({nullptr, 1000000.0, 0.0, 1})});
    });
    const auto kept = sim::decodeState(edges, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->clockUs, int64_t{1} << 53);
    EXPECT_EQ(kept->exchanges, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(std::isinf(kept->motion.phases.at(0).duration));
}

// Fields each within its range can still contradict one another: a time ahead of the state's
// own clock (the winding's heat then follows its exponential the wrong way), a phase whose speed
// turns against the motion's direction, a status bit that says the speed changes the other way.
// Each is refused naming its key; what the controller writes itself, at any point of a motion,
// is taken up.
TEST(SimFiles, KeptStateFieldsAreCheckedTogether) {
    using Edit = std::function<void(json&)>;
    auto at5s = [](Edit more) -> Edit {
        return [=](json& d) {
            d["clockUs"] = 5000000;
            more(d);
        };
    };
    auto phases = [&](json list) {
        return at5s([=](json& d) {
            d["motion"]["active"] = true;
            d["motion"]["phases"] = list;
        });
    };
    auto cruise = [&](double position) {
        return at5s([=](json& d) {
            d["motion"]["active"] = true;
            d["motion"]["startTime"] = 0.0;
            d["motion"]["startPosition"] = 0.0;
            d["motion"]["position"] = position;
            d["motion"]["phases"] = json::array({json::array({10.0, 1000.0, 0.0, 1})});
        });
    };
    const std::pair<Edit, const char*> bad[] = {
        {at5s([](json& d) { d["thermalTime"] = 6.0; }),
         "thermalTime: 6.0 is ahead of the clock (clockUs 5000000)"},
        {at5s([](json& d) { d["thermalTime"] = 5.000001; }), "thermalTime: 5.000001 is ahead"},
        {at5s([](json& d) { d["motion"]["startTime"] = 6.0; }),
         "motion.startTime: 6.0 is ahead of the clock (clockUs 5000000)"},
        {phases(json::array({json::array({10.0, 1000.0, -1000.0, 4})})),
         "motion.phases[0]: its speed falls to -9000.0, against the motion's direction"},
        {phases(json::array(
             {json::array({0.5, 100.0, 1000.0, 2}), json::array({2.0, 600.0, -1000.0, 4})})),
         "motion.phases[1]: its speed falls to -1400.0"},
        {phases(json::array({json::array({1.0, 1000.0, 1000.0, 4})})),
         "motion.phases[0]: status bit 4 with an acceleration of 1000.0"},
        {phases(json::array({json::array({1.0, 1000.0, -1000.0, 2})})),
         "motion.phases[0]: status bit 2 with an acceleration of -1000.0"},
        {phases(json::array({json::array({1.0, 1000.0, 0.0, 2})})),
         "motion.phases[0]: status bit 2 with an acceleration of 0.0"},
        {phases(json::array({json::array({nullptr, 1000.0, 5.0, 1})})),
         "motion.phases[0]: status bit 1 with an acceleration of 5.0"},
        {phases(json::array({json::array({1.0, 999000.0, 2000.0, 2})})),
         "motion.phases[0]: its speed rises to 1001000.0"},
        // A cruise at 1000 steps/s from 0 s at 0 has gone 5000 steps by the clock's 5 s: a kept
        // position past that, or behind the start, would make the counter jump on taking it up.
        {cruise(6000.0), "motion.position: 6000.0 is not on the motion's way from its start"},
        {cruise(-1.0), "motion.position: -1.0 is not on the motion's way"},
    };
    std::string error;
    for (const auto& [edit, message] : bad) {
        const std::string text = editedState(edit);
        EXPECT_FALSE(sim::decodeState(text, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << message << " / " << error;
    }
    // A position on the way, short of where the plan is by now, is kept: the controller keeps
    // where it last brought the axis.
    EXPECT_TRUE(sim::decodeState(editedState(cruise(4000.0)), error)) << error;
    // At the clock's own time, and a ramp to the highest speed, are kept.
    EXPECT_TRUE(sim::decodeState(
        editedState(at5s([](json& d) {
            d["thermalTime"] = 5.0;
            d["motion"]["startTime"] = 5.0;
            d["motion"]["phases"] = json::array({json::array({1.0, 998000.0, 2000.0, 2})});
        })),
        error))
        << error;

    // Every state the controller passes through is taken up again as it was: ramps, a cruise, a
    // stop's deceleration, a triangle, a jog, a limit met, homing.
    DeviceSetup setup = virtualSetup();
    setup.virtualClockStepUs = 50000;
    Controller c(setup);
    for (const char* command :
         {"ACC=200", "X3000", "", "", "", "", "", "STOP", "",   "", "-300", "", "J-", "",
          "",        "",      "", "", "", "", "", "",     "H+", "", "",     "", ""}) {
        c.exchange(command);
        for (int i = 0; i < 8; ++i) {
            c.exchange("MST");
            const Controller::State s = c.state();
            const auto kept = sim::decodeState(sim::encodeState(s), error);
            ASSERT_TRUE(kept) << command << ": " << error;
            EXPECT_EQ(*kept, s) << command;
        }
    }
}

// Files and folders as the system sees them: links, modes, pipes and process ids.
#if !defined(_WIN32)
namespace fs = std::filesystem;

// A folder of the test's own, private and removed at the end.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string name = (fs::temp_directory_path() / "sim_test-XXXXXX").string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
        path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A state file is read only when it is a regular file of a sensible size, never through a link,
// and holds to the controller's rules: otherwise the controller starts as powered up, saying why
// on standard error as for any unreadable state. A link is replaced, its target left alone.
TEST(SimFiles, KeptStateIsReadOnlyFromAPlainFileThatKeepsTheRules) {
    TempFolder temp;
    const fs::path folder = temp.path / "state";
    const fs::path file = folder / "k-0.state";
    Controller::State moved = Controller(virtualSetup()).state();
    moved.settings.setNumber(device::named("microstep"), 8);
    const std::string good = sim::encodeState(moved);

    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { std::ofstream(file) << good; }, nullptr},
        {[&] {
             std::ofstream(temp.path / "target") << good;
             fs::create_symlink(temp.path / "target", file);
         },
         "it is a link"},
        {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {[&] { fs::create_directory(file); }, "not a regular file"},
        {[&] { std::ofstream(file) << good << std::string(sim::kMaxStateBytes, ' '); },
         "it is larger than 1048576 bytes"},
        {[&] {
             std::ofstream(file) << editedState([](json& d) {
                 d["settings"]["ACC"] = 0;
                 d["settings"]["MX"] = 3;
                 d["settings"]["HSPD"] = 5000;
             });
         },
         "settings.MX: 3 is not accepted"},
    };
    for (const auto& [make, refusal] : cases) {
        fs::remove_all(folder);
        fs::create_directory(folder, temp.path);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        make();
        Controller c(virtualSetup());
        std::string error;
        bool inUse = false;
        ::testing::internal::CaptureStderr();
        auto store = sim::StateStore::attach(c, folder.string(), "k", 0, error, inUse);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string what = refusal ? refusal : "a plain file";
        if (fs::is_directory(file)) {
            EXPECT_TRUE(store) << error;  // a folder in its place cannot be replaced; still opens
        } else {
            ASSERT_TRUE(store) << what << ": " << error;
        }
        if (!refusal) {
            EXPECT_EQ(c.execute("MX"), "8") << err;
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(c.execute("MX"), "1") << what;
        EXPECT_NE(err.find("ignoring the unreadable state " + file.string() + ": "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(refusal), std::string::npos) << what << ": " << err;
        if (!fs::is_directory(file)) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << what;
        }
    }
    EXPECT_EQ(contentOf(temp.path / "target"), good);
}

// Every state folder, whether named, under the runtime folder or in the temporary folder, is used
// only when it is a real folder of this user that no other user may write to; the temporary
// folder's must be closed to others entirely. A missing one is made private, with its parents.
TEST(SimFiles, EveryStateFolderMustBeThisUsersAndClosedToWriters) {
    TempFolder temp;
    const fs::path folder = temp.path / "a" / "b" / "state";
    for (const bool shared : {false, true}) {
        fs::remove_all(temp.path / "a");
        if (shared) fs::create_directories(folder.parent_path());
        std::string error;
        ASSERT_TRUE(sim::prepareStateFolder(folder.string() + "/", shared, error)) << error;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        struct Case {
            std::function<void()> make;
            const char* why;
            bool refusedWhenNamed;
        };
        const Case cases[] = {
            {[&] { ::chmod(folder.c_str(), 0777); }, "with mode 0777", true},
            {[&] { ::chmod(folder.c_str(), 0770); }, "with mode 0770", true},
            {[&] { ::chmod(folder.c_str(), 0702); }, "with mode 0702", true},
            {[&] { ::chmod(folder.c_str(), 01777); }, "with mode 1777", true},
            {[&] {
                 fs::rename(folder, temp.path / "real");
                 fs::create_directory_symlink(temp.path / "real", folder);
             },
             "a link", true},
            {[&] { ::chmod(folder.c_str(), 0755); }, "with mode 0755", false},
        };
        for (const auto& [make, why, refusedWhenNamed] : cases) {
            make();
            const bool refused = shared || refusedWhenNamed;
            EXPECT_EQ(sim::prepareStateFolder(folder.string(), shared, error), !refused) << why;
            if (refused) {
                EXPECT_NE(error.find("refusing the state folder " + folder.string()),
                          std::string::npos)
                    << error;
                EXPECT_NE(error.find(why), std::string::npos) << error;
            }
            if (fs::is_symlink(folder)) {
                fs::remove(folder);
                fs::rename(temp.path / "real", folder);
            }
            ::chmod(folder.c_str(), 0700);
            EXPECT_TRUE(sim::prepareStateFolder(folder.string(), shared, error)) << error;
        }
    }
}

// A pulled cable is a fault of the controller, not of the program: it stays pulled for every
// program that opens the controller after, until the state folder goes (a power cycle). The
// exchanges toward it count across programs.
TEST(SimFiles, APulledCableStaysPulledForTheProgramsAfter) {
    struct Case {
        int64_t noReplyFrom;
        std::vector<int> exchanges;               // by each program in turn
        std::vector<std::vector<bool>> answered;  // what each got
    };
    const Case cases[] = {
        {3, {2, 2, 1}, {{true, true}, {false, false}, {false}}},
        {2, {1, 3}, {{true}, {false, false, false}}},
        {1, {1, 1}, {{false}, {false}}},
        {5, {2, 2, 2}, {{true, true}, {true, true}, {false, false}}},
        {0, {2, 2}, {{true, true}, {true, true}}},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        const std::string folder = (temp.path / "state").string();
        DeviceSetup setup = virtualSetup();
        setup.faults.noReplyFrom = c.noReplyFrom;
        std::vector<std::vector<bool>> answered;
        for (const int n : c.exchanges) {
            Controller controller(setup);
            std::string error;
            bool inUse = false;
            auto store = sim::StateStore::attach(controller, folder, "k", 0, error, inUse);
            ASSERT_TRUE(store) << error;
            answered.emplace_back();
            for (int i = 0; i < n; ++i) {
                answered.back().push_back(controller.exchange("PX").has_value());
                store->keep(controller);
            }
        }
        EXPECT_EQ(answered, c.answered) << "noReplyFrom " << c.noReplyFrom;

        // Removing the folder powers the controller up again with its cable in.
        fs::remove_all(folder);
        Controller controller(setup);
        std::string error;
        bool inUse = false;
        auto store = sim::StateStore::attach(controller, folder, "k", 0, error, inUse);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(controller.exchange("PX").has_value(), c.noReplyFrom != 1);
    }
}

// A state whose fields contradict each other is refused where it is taken up: the controller
// starts as powered up, saying why, instead of answering from it. Taken up, the first answered
// TMP with -8.4e29, the second ran the axis through the minus limit, which a move up never
// watches, with no limit error latched.
TEST(SimFiles, AContradictoryStateIsNotTakenUp) {
    TempFolder temp;
    const fs::path folder = temp.path / "state";
    const std::pair<std::function<void(json&)>, const char*> cases[] = {
        {[](json& d) {
             d["clockUs"] = 1000000;
             d["thermalTime"] = 30000.0;
             d["temperature"] = 40.0;
         },
         "thermalTime: 30000.0 is ahead of the clock"},
        {[](json& d) {
             d["clockUs"] = 30000000;
             d["motion"]["active"] = true;
             d["motion"]["phases"] = json::array({json::array({40.0, 100.0, -60.0, 4})});
         },
         "motion.phases[0]: its speed falls to -2300.0"},
    };
    for (const auto& [edit, refusal] : cases) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder / "k-0.state") << editedState(edit);
        Controller c(virtualSetup());
        std::string error;
        bool inUse = false;
        ::testing::internal::CaptureStderr();
        auto store = sim::StateStore::attach(c, folder.string(), "k", 0, error, inUse);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store) << error;
        EXPECT_NE(err.find("ignoring the unreadable state " + (folder / "k-0.state").string() +
                           ": " + refusal),
                  std::string::npos)
            << err;
        const double temperature = std::stod(*store->exchange(c, "TMP"));
        EXPECT_TRUE(temperature >= 25 && temperature <= 40) << temperature;
        EXPECT_EQ(*store->exchange(c, "PX"), "0");
        EXPECT_EQ(*store->exchange(c, "MST"), "0");
    }
}

// An exchange whose state cannot be kept gets no reply, as a lost one does, and leaves nothing:
// the controller goes on as it was before the command, in this program and in the next, which
// finds what the file holds. A folder where the state is written aside before it is renamed
// over keeps every write from succeeding, as a full folder does, and stops root as well.
TEST(SimFiles, AnExchangeWhoseStateCannotBeKeptGetsNoReplyAndLeavesNothing) {
    for (const bool virtualClock : {true, false}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "monotonic clock");
        TempFolder temp;
        const std::string folder = (temp.path / "state").string();
        const fs::path aside = temp.path / "state" / "k-0.state.new";
        const DeviceSetup setup = virtualClock ? virtualSetup() : DeviceSetup{};
        auto open = [&](Controller& c) {
            std::string error;
            bool inUse = false;
            auto store = sim::StateStore::attach(c, folder, "k", 0, error, inUse);
            EXPECT_TRUE(store) << error;
            return store;
        };
        using device::status::kMotionBits;
        {
            Controller c(setup);
            auto store = open(c);
            ASSERT_TRUE(store);
            EXPECT_EQ(store->exchange(c, "J+"), "OK");
            const int64_t before = c.clock().nowUs();
            fs::create_directory(aside);
            ::testing::internal::CaptureStderr();
            for (const char* command : {"STOP", "ABORT", "CUR=1200", "EO=0"}) {
                EXPECT_EQ(store->exchange(c, command), std::nullopt) << command;
            }
            // On the monotonic clock an exchange that changes nothing kept (a query, a refusal,
            // nothing to clear) is answered; a virtual clock's time moves with every exchange.
            const std::pair<const char*, const char*> unchanged[] = {
                {"CUR", "1000"}, {"J-", "?BUSY"}, {"CLR", "OK"}};
            for (const auto& [command, reply] : unchanged) {
                const auto got = store->exchange(c, command);
                if (virtualClock) {
                    EXPECT_EQ(got, std::nullopt) << command;
                } else {
                    EXPECT_EQ(got, reply) << command;
                }
            }
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(err, "TravenoldCom: cannot write the state " + store->path().string() + ": " +
                               std::strerror(EEXIST) +
                               "; an exchange whose effect cannot be kept gets no reply\n");
            // Nothing of the refused exchanges: still jogging up, at the old current.
            EXPECT_NE(std::stoi(c.execute("MST")) & kMotionBits, 0);
            EXPECT_EQ(c.execute("CUR"), "1000");
            EXPECT_EQ(c.execute("EO"), "1");
            // Not even a virtual clock moved on: the exchanges never reached the controller.
            if (virtualClock) {
                EXPECT_EQ(c.clock().nowUs(), before);
            }
        }
        {
            // The next program finds the same, and the folder still full answers it nothing.
            Controller c(setup);
            ::testing::internal::CaptureStderr();
            auto store = open(c);
            EXPECT_EQ(store->exchange(c, "STOP"), std::nullopt);
            ::testing::internal::GetCapturedStderr();
            EXPECT_NE(std::stoi(c.execute("MST")) & kMotionBits, 0);
            EXPECT_EQ(c.execute("CUR"), "1000");
        }
        // Once the state can be written again, the commands stand, and are kept.
        fs::remove(aside);
        {
            Controller c(setup);
            auto store = open(c);
            EXPECT_EQ(store->exchange(c, "ABORT"), "OK");
            EXPECT_EQ(store->exchange(c, "CUR=1200"), "OK");
        }
        Controller c(setup);
        auto store = open(c);
        EXPECT_EQ(std::stoi(c.execute("MST")) & kMotionBits, 0);
        EXPECT_EQ(c.execute("CUR"), "1200");
        EXPECT_FALSE(fs::exists(aside));
    }
}

// A program refused a controller in use is told who holds it, as the holder wrote it in the lock
// file: its program name, escaped and cut short, and its process id. A line that is not whole,
// or names a process that has ended, names "another program".
TEST(SimFiles, AControllerInUseNamesItsHolder) {
    TempFolder temp;
    const std::string folder = (temp.path / "state").string();
    const fs::path lockFile = temp.path / "state" / "k-0.lock";
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string self = std::to_string(::getpid());

    Controller first(virtualSetup());
    std::string error;
    bool inUse = false;
    auto holder = sim::StateStore::attach(first, folder, "k", 0, error, inUse);
    ASSERT_TRUE(holder) << error;
    const std::string written = contentOf(lockFile);
    EXPECT_EQ(written, self + " sim_test\n");

    const std::pair<std::string, std::string> cases[] = {
        {written, "sim_test (process " + self + ")"},
        {self + " TravenoldZR\n", "TravenoldZR (process " + self + ")"},
        {self + " \x1b]0;x\x07z\\rctl\n", "\\x1B]0;x\\x07z\\x5Crctl (process " + self + ")"},
        {self + " " + std::string(100, 'n') + "\n",
         std::string(64, 'n') + "... (process " + self + ")"},
        {self + " \n", "another program (process " + self + ")"},
        {"", "another program"},                                 // not written yet
        {self + " zrctl", "another program"},                    // not written whole
        {std::to_string(gone) + " zrctl\n", "another program"},  // a holder since ended
        {"0 zrctl\n", "another program"},
        {"-1 zrctl\n", "another program"},
        {"99999999999 zrctl\n", "another program"},
        {"12abc zrctl\n", "another program"},
        {self + " " + std::string(300, 'n') + "\n", "another program"},
    };
    for (const auto& [text, named] : cases) {
        std::ofstream(lockFile, std::ios::binary | std::ios::trunc) << text;
        Controller second(virtualSetup());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(sim::StateStore::attach(second, folder, "k", 0, error, inUse)) << text;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(inUse) << text;
        EXPECT_EQ(error, "controller 0 is in use by " + named) << text;
    }

    // The lock goes with its holder; the next holder writes its own line.
    holder.reset();
    Controller third(virtualSetup());
    holder = sim::StateStore::attach(third, folder, "k", 0, error, inUse);
    ASSERT_TRUE(holder) << error;
    EXPECT_EQ(contentOf(lockFile), written);
}

// The trace is appended to, never truncated or followed through a link; a file it creates is
// the user's alone, and it is not passed on to programs the caller starts. It is a session
// recording: the process begins its session with a first line naming it, and every line after
// carries it, so programs sharing one trace can be told apart; a child that goes on after a fork
// begins a session of its own.
TEST(SimFiles, TraceAppendsASessionOfEachProcess) {
    TempFolder temp;
    const fs::path kept = temp.path / "kept.txt";
    std::ofstream(kept) << "an earlier line\n";
    const fs::path fresh = temp.path / "fresh.txt";
    const std::string close = recording::closeKeys(100, 1);
    const std::string product =
        recording::getProductStringKeys(0, "ZR \xE9", 0, 1) + recording::simUsKey(7);
    for (const fs::path& path : {kept, fresh}) {
        std::string error;
        recording::SessionStart start;
        start.program = "sim_test";
        start.platform = "a platform";
        start.library = "the library";
        auto trace = sim::Trace::open(path.string(), start, error);
        ASSERT_TRUE(trace) << error;
        trace->write(close);
        trace->write(product);

        bool found = false;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) != path) continue;
            found = true;
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_APPEND);
        }
        EXPECT_TRUE(found);
        if (path == fresh) {
            // The child's lines go after the parent's, under a first line of its own.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                trace->write(close);
                ::_exit(0);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        trace.reset();

        std::istringstream lines(contentOf(path));
        std::string line;
        if (path == kept) {
            std::getline(lines, line);
            EXPECT_EQ(line, "an earlier line");
        }
        std::vector<std::string> raw;
        std::vector<nlohmann::json> read;
        while (std::getline(lines, line)) {
            raw.push_back(line);
            read.push_back(nlohmann::json::parse(line));
        }
        ASSERT_EQ(read.size(), path == fresh ? 5u : 3u);
        const int64_t pid = ::getpid();
        for (size_t i = 0; i < read.size(); i += 3) {
            const nlohmann::json& first = read[i];
            EXPECT_EQ(first["format"], "travenoldzr-record");
            EXPECT_EQ(first["version"], recording::kRecordingFormat);
            EXPECT_EQ(first["program"], "sim_test");
            EXPECT_EQ(first["programVersion"], nullptr);
            EXPECT_EQ(first["library"], "the library");
            EXPECT_EQ(first["started"].get<std::string>().size(), 20u) << first;
            EXPECT_EQ(first["process"] == pid, i == 0) << first;
            EXPECT_GT(first["process"].get<int64_t>(), 0);
        }
        // The calls' keys as given, after the time and the process of the session they follow.
        const struct {
            size_t at, session;
            const std::string& keys;
        } calls[] = {{1, 0, close}, {2, 0, product}, {4, 3, close}};
        for (const auto& c : calls) {
            if (c.at >= read.size()) continue;
            EXPECT_EQ(raw[c.at], "{\"us\":" + read[c.at]["us"].dump() + ",\"process\":" +
                                     read[c.session]["process"].dump() + "," + c.keys + "}");
            EXPECT_GE(read[c.at]["us"].get<int64_t>(), 0);
        }
        EXPECT_GE(read[2]["us"].get<int64_t>(), read[1]["us"].get<int64_t>());
        EXPECT_EQ(read[2]["product"], "ZR \u00e9");
        EXPECT_EQ(read[2]["simUs"], 7);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const fs::path link = temp.path / "link.txt";
    fs::create_symlink(kept, link);
    const std::string before = contentOf(kept);
    std::string error;
    EXPECT_FALSE(sim::Trace::open(link.string(), {}, error));
    EXPECT_EQ(error, "it is a link");
    EXPECT_EQ(contentOf(kept), before);
}

// The trace goes on in the file its name leads to: one put in its place (as a recording named
// alike is trimmed) or none at all (removed to start afresh) has the process's session begun
// again in it, from a first line of its own, and the old file keeps what it had.
TEST(SimFiles, TraceGoesOnInTheFileItsNameLeadsTo) {
    TempFolder temp;
    const fs::path path = temp.path / "trace.txt", old = temp.path / "old.txt";
    recording::SessionStart start;
    start.program = "sim_test";
    start.platform = "a platform";
    std::string error;
    auto trace = sim::Trace::open(path.string(), start, error);
    ASSERT_TRUE(trace) << error;
    trace->write(recording::closeKeys(100, 1));
    fs::rename(path, old);
    trace->write(recording::closeKeys(101, 1));
    fs::remove(path);
    trace->write(recording::closeKeys(102, 1));
    trace.reset();
    const auto handles = [](const fs::path& p) {
        std::vector<std::string> out;
        std::istringstream lines(contentOf(p));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json v = nlohmann::json::parse(line);
            out.push_back(v.contains("format") ? "first" : v["handle"].dump());
        }
        return out;
    };
    EXPECT_EQ(handles(old), (std::vector<std::string>{"first", "100"}));
    EXPECT_EQ(handles(path), (std::vector<std::string>{"first", "102"}));
}

// A trace on a full disk, as /dev/full is one, says so once on standard error, naming the file,
// and is written no more: the calls that would add lines to it go on without them.
// A trace a program crashed in ends in a part of a line: the next session's first line is not
// joined onto it, so every session before it and after it still reads. A file that is no
// recording keeps all it holds, its part line too.
TEST(SimFiles, ATraceLeftCutShortByACrashGoesOnOnALineOfItsOwn) {
    TempFolder temp;
    recording::SessionStart start;
    start.program = "sim_test";
    start.process = 41;
    const std::string earlier =
        recording::sessionLine(start) + recording::line(5, 41, recording::closeKeys(100, 1));
    const std::string part = "{\"us\":9,\"process\":41,\"fn\":\"fnTravenold";
    struct Case {
        const char* name;
        std::string before;  // what the file holds as the next program opens it
        std::string kept;    // what of it stays in front of the new session
        bool reads;          // as a recording of two sessions, afterwards
    };
    const Case cases[] = {
        {"a trace cut short", earlier + part, earlier, true},
        {"a whole trace", earlier, earlier, true},
        {"no recording", "notes\nhalf a line", "notes\nhalf a line", false},
    };
    for (const Case& c : cases) {
        const fs::path path = temp.path / "trace.jsonl";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        std::string error;
        auto trace = sim::Trace::open(path.string(), {}, error);
        ASSERT_TRUE(trace) << c.name << ": " << error;
        trace->write(recording::closeKeys(100, 1));
        trace.reset();
        const std::string text = contentOf(path);
        EXPECT_EQ(text.substr(0, c.kept.size()), c.kept) << c.name;
        if (!c.reads) continue;
        const auto sessions = recording::readSessions(text, error);
        ASSERT_TRUE(sessions) << c.name << ": " << error << "\n" << text;
        EXPECT_EQ(sessions->size(), 2u) << c.name;
    }
}

TEST(SimFiles, ATraceThatCannotBeWrittenSaysSoOnce) {
    recording::SessionStart start;
    start.program = "sim_test";
    start.platform = "a platform";
    ::testing::internal::CaptureStderr();
    std::string error;
    auto trace = sim::Trace::open("/dev/full", start, error);
    for (int i = 0; trace && i < 3; ++i) trace->write(recording::closeKeys(100, 1));
    const std::string told = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(trace) << error;
    EXPECT_EQ(told, "TravenoldCom: cannot write trace file \"/dev/full\": " +
                        std::string(std::strerror(ENOSPC)) + "; the trace stops here\n");
}
#endif

}  // namespace
