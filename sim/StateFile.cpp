/*
 * Converts a controller's state to JSON text and back. encodeState and decodeState each hand
 * settings and motion to a helper, and the two directions must change together, because decoding
 * requires the keys it reads and takes no defaults for missing ones. Failures inside the decoders
 * travel as exceptions and become the error text in decodeState. The boot id goes into each text,
 * but decodeState does not look at it: comparing keptBoot with bootId is left to the caller.
 */
#include "StateFile.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "JsonInteger.h"

namespace sim {

using nlohmann::json;

namespace {

// decodeState refuses any other number, so changing this makes it reject the states already kept.
constexpr int kFormat = 1;

json encodeSettings(const Settings& s) {
    return json{{"ID", s.id},          {"VER", s.version},    {"DN", s.deviceNumber},
                {"MX", s.microstep},   {"POL", s.polarity},   {"EO", s.powered},
                {"HSPD", s.highSpeed}, {"LSPD", s.lowSpeed},  {"ACC", s.accel},
                {"CUR", s.runCurrent}, {"ACR", s.idleCurrent}};
}

// The numeric values of Motion::Kind and the order inside a phase (duration, v0, a, bit) are part
// of the format: reordering either changes the meaning of files already written.
json encodeMotion(const Motion::State& m) {
    json phases = json::array();
    for (const Motion::Phase& p : m.phases) {
        // A jog's endless cruise has no number in JSON: null stands for it.
        phases.push_back(json::array(
            {std::isinf(p.duration) ? json(nullptr) : json(p.duration), p.v0, p.a, p.bit}));
    }
    return json{{"position", m.position},
                {"errors", m.errors},
                {"homed", m.homed},
                {"active", m.active},
                {"kind", static_cast<int>(m.kind)},
                {"direction", m.direction},
                {"startTime", m.startTime},
                {"startPosition", m.startPosition},
                {"phases", phases}};
}

// A state file may have been edited by hand: a number that is not an integer of the field's
// range is a reason to ignore the file, never a value to convert on a guess.
struct BadState {
    std::string why;
};

// Throws instead of returning an optional, so a decoder can fill each field in one expression and
// leave the reporting to decodeState.
template <typename T>
T integer(const json& v) {
    if (const std::optional<T> i = integerIn<T>(v)) return *i;
    throw BadState{"not an integer in range: " + v.dump()};
}

// at() throws a json exception for a missing key, so a text lacking one setting is refused rather
// than completed from the defaults in Settings.
Settings decodeSettings(const json& st) {
    Settings set;
    set.id = st.at("ID").get<std::string>();
    set.version = st.at("VER").get<std::string>();
    set.deviceNumber = st.at("DN").get<std::string>();
    set.microstep = integer<int32_t>(st.at("MX"));
    set.polarity = integer<int32_t>(st.at("POL"));
    set.powered = st.at("EO").get<bool>();
    set.highSpeed = integer<int32_t>(st.at("HSPD"));
    set.lowSpeed = integer<int32_t>(st.at("LSPD"));
    set.accel = integer<int32_t>(st.at("ACC"));
    set.runCurrent = integer<int32_t>(st.at("CUR"));
    set.idleCurrent = integer<int32_t>(st.at("ACR"));
    return set;
}

Motion::State decodeMotion(const json& m) {
    Motion::State mo;
    mo.position = m.at("position").get<double>();
    mo.errors = integer<int32_t>(m.at("errors"));
    mo.homed = m.at("homed").get<bool>();
    mo.active = m.at("active").get<bool>();
    const int kind = integer<int>(m.at("kind"));
    // Checked before the cast, which would otherwise yield a Kind with no enumerator. MoveToHome
    // serves as the upper bound, so it must stay the last one.
    if (kind < 0 || kind > static_cast<int>(Motion::Kind::MoveToHome)) {
        throw BadState{"unknown kind of motion"};
    }
    mo.kind = static_cast<Motion::Kind>(kind);
    // Reduced to a sign, so the direction is a unit whatever the number: -5 becomes -1, and 0
    // becomes 1.
    mo.direction = integer<int>(m.at("direction")) < 0 ? -1 : 1;
    mo.startTime = m.at("startTime").get<double>();
    mo.startPosition = m.at("startPosition").get<double>();
    for (const json& p : m.at("phases")) {
        // Mirrors encodeMotion: null turns back into the infinite duration of a jog's cruise.
        const double duration =
            p.at(0).is_null() ? std::numeric_limits<double>::infinity() : p.at(0).get<double>();
        mo.phases.push_back(
            {duration, p.at(1).get<double>(), p.at(2).get<double>(), integer<int32_t>(p.at(3))});
    }
    return mo;
}

}  // namespace

// Read once: it cannot change while the process runs, and every write carries it.
const std::string& bootId() {
    static const std::string id = [] {
#if defined(_WIN32)
        // Empty here, which is also what keptBoot returns for a text that names no run.
        return std::string();
#else
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        // Takes the line without its newline, so the id compares equal to one read back from JSON.
        // If the file cannot be opened, the text stays empty.
        std::getline(in, text);
        return text;
#endif
    }();
    return id;
}

std::string keptBoot(const std::string& text) {
    // With exceptions turned off, broken text gives a discarded value. That is not an object, so
    // it ends as an empty string, just like a text without "boot".
    const json doc = json::parse(text, nullptr, false);
    const auto it = doc.is_object() ? doc.find("boot") : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string encodeState(const Controller::State& s) {
    const json doc{{"format", kFormat},
                   {"boot", bootId()},
                   {"clockUs", s.clockUs},
                   {"virtualClock", s.virtualClock},
                   {"settings", encodeSettings(s.settings)},
                   {"motion", encodeMotion(s.motion)},
                   {"offset", s.offset},
                   {"temperature", s.temperature},
                   {"thermalTime", s.thermalTime}};
    return doc.dump(1) + "\n";
}

std::optional<Controller::State> decodeState(const std::string& text, std::string& error) {
    try {
        const json doc = json::parse(text);
        // Tested before the other keys, so a text of another format is reported as such and not as
        // a missing key.
        if (integer<int>(doc.at("format")) != kFormat) {
            error = "unknown format";
            return std::nullopt;
        }
        // Filled locally and returned only when complete; a failure halfway hands the caller no
        // partial state.
        Controller::State s;
        s.clockUs = integer<int64_t>(doc.at("clockUs"));
        s.virtualClock = doc.at("virtualClock").get<bool>();
        s.settings = decodeSettings(doc.at("settings"));
        s.motion = decodeMotion(doc.at("motion"));
        s.offset = doc.at("offset").get<double>();
        s.temperature = doc.at("temperature").get<double>();
        s.thermalTime = doc.at("thermalTime").get<double>();
        return s;
    } catch (const json::exception& e) {
        error = e.what();
    } catch (const BadState& e) {
        error = e.why;
    }
    return std::nullopt;
}

}  // namespace sim
