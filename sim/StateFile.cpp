#include "StateFile.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "recording/JsonInteger.h"

namespace sim {

using recording::shown;

using nlohmann::json;

namespace {

// 2: the exchanges counted toward a pulled cable.
constexpr int kFormat = 2;

// Each setting of the controller under its query; power as true or false.
json encodeSettings(const Settings& s) {
    json out = json::object();
    for (const device::Setting& row : device::kSettings) {
        if (!row.isRegister()) continue;
        const std::string key(row.query);
        switch (row.kind) {
            case device::Kind::Text:
                out[key] = s.text(row);
                break;
            case device::Kind::OnOff:
                out[key] = s.number(row) == 1;
                break;
            default:
                out[key] = s.number(row);
        }
    }
    return out;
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

// A state file may have been edited by hand: it is held to the rules the controller's commands
// and the set-up file follow, and its numbers to ranges the model computes safely in. Anything else
// is a reason to ignore the file, never a value to convert or correct on a guess. Reading stops at
// the first fault, naming its key.
struct BadState {
    std::string why;
};

// Times are kept in microseconds and worked in seconds as doubles: up to 2^53 microseconds (some
// 285 years) a double holds each exactly, and a virtual clock's steps never near its range.
constexpr int64_t kMaxClockUs = int64_t{1} << 53;
constexpr double kMaxSeconds = static_cast<double>(kMaxClockUs) * 1e-6;
// Positions as a double counts single steps, so a position less the offset fits the counter's
// conversion.
constexpr double kMaxPosition = static_cast<double>(int64_t{1} << 53);
// No plan has more: ramp up, cruise, ramp down.
constexpr size_t kMaxPhases = 3;
// The winding's temperature lies between the ambient and what the largest current heats it to;
// the range is kept wide, for a model that might change.
constexpr double kMinTemperature = -50;
constexpr double kMaxTemperature = 1000;
// A phase's speed and acceleration within what the controller's settings accept.
constexpr double kMaxSpeed = static_cast<double>(device::named("highSpeed").rule.high);
constexpr double kMaxAccel = static_cast<double>(device::named("accel").rule.high);

class Reader {
  public:
    Reader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object()) throw BadState{where_ + ": expected an object"};
    }

    const json& value(const char* key) const {
        const auto it = object_.find(key);
        if (it == object_.end()) fail(key, "missing");
        return *it;
    }

    template <typename T>
    T integer(const char* key) const {
        const json& v = value(key);
        if (const std::optional<T> i = recording::integerIn<T>(v)) return *i;
        fail(key, "not an integer in range: " + shown(v));
    }

    // A numeric setting, held to the rule its command applies.
    int32_t setting(const char* key, const device::Rule& rule) const {
        const int32_t v = integer<int32_t>(key);
        if (!rule.accepts(v)) {
            fail(key, std::to_string(v) + " is not accepted: " + std::string(rule.accepted));
        }
        return v;
    }

    std::string text(const char* key) const {
        const json& v = value(key);
        if (!v.is_string() || !device::acceptsText(v.get<std::string>())) {
            fail(key, shown(v) + " is not accepted: " + std::string(device::kTextAccepted));
        }
        return v.get<std::string>();
    }

    bool flag(const char* key) const {
        const json& v = value(key);
        if (!v.is_boolean()) fail(key, "expected true or false, not " + shown(v));
        return v.get<bool>();
    }

    double number(const char* key, double low, double high) const {
        return numberIn(value(key), key, low, high);
    }

    double numberIn(const json& v, const std::string& key, double low, double high) const {
        if (!v.is_number()) fail(key, "expected a number, not " + shown(v));
        const double d = v.get<double>();
        if (!(d >= low && d <= high)) fail(key, shown(v) + " is out of range");
        return d;
    }

    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        throw BadState{where_ + key + ": " + what};
    }

  private:
    const json& object_;
    std::string where_;  // the path of the object, ending in a dot when not empty
};

Settings decodeSettings(const json& st) {
    const Reader r(st, "settings.");
    Settings set;
    // In the order the controller is read back, so the first fault named is always the same.
    for (const std::string_view query : device::kReadBackOrder) {
        const device::Setting& row = *device::registerOf(query);
        const std::string key(query);
        switch (row.kind) {
            case device::Kind::Text:
                set.setText(row, r.text(key.c_str()));
                break;
            case device::Kind::OnOff:
                set.setNumber(row, r.flag(key.c_str()) ? 1 : 0);
                break;
            default:
                set.setNumber(row, r.setting(key.c_str(), row.rule));
        }
    }
    return set;
}

// A phase as the model plans one: its status bit says which way its speed changes, and its speed
// stays within what the settings accept, never below zero. A speed that went below zero would
// run the axis against the motion's direction, past the limit on that side, which a move watches
// only ahead; an endless phase is a jog's cruise, at constant speed.
void checkPhase(const Reader& r, const std::string& at, const Motion::Phase& p) {
    const bool agrees = p.bit == device::status::kAccel   ? p.a > 0
                        : p.bit == device::status::kDecel ? p.a < 0
                                                          : p.a == 0;
    if (!agrees) {
        r.fail(at, "status bit " + std::to_string(p.bit) + " with an acceleration of " +
                       shown(json(p.a)));
    }
    if (std::isinf(p.duration)) return;  // constant speed, as the bit just said
    // The model's own ends are exact up to rounding: a ramp ends on a speed the settings accept.
    constexpr double kSlack = 1e-3;
    const double end = p.v0 + p.a * p.duration;
    if (end < -kSlack) {
        r.fail(at, "its speed falls to " + shown(json(end)) + ", against the motion's direction");
    }
    if (end > kMaxSpeed + kSlack) r.fail(at, "its speed rises to " + shown(json(end)));
}

Motion::State decodeMotion(const json& m) {
    const Reader r(m, "motion.");
    Motion::State mo;
    mo.position = r.number("position", -kMaxPosition, kMaxPosition);
    mo.errors = r.integer<int32_t>("errors");
    if ((mo.errors & ~device::status::kLimitErrors) != 0) {
        r.fail("errors", std::to_string(mo.errors) + " is not a set of limit errors");
    }
    mo.homed = r.flag("homed");
    mo.active = r.flag("active");
    const int kind = r.integer<int>("kind");
    if (kind < 0 || kind > static_cast<int>(Motion::Kind::MoveToHome)) {
        r.fail("kind", "unknown kind of motion");
    }
    mo.kind = static_cast<Motion::Kind>(kind);
    mo.direction = r.integer<int>("direction");
    if (mo.direction != 1 && mo.direction != -1) r.fail("direction", "expected 1 or -1");
    mo.startTime = r.number("startTime", 0, kMaxSeconds);
    mo.startPosition = r.number("startPosition", -kMaxPosition, kMaxPosition);
    const json& phases = r.value("phases");
    if (!phases.is_array() || phases.size() > kMaxPhases) {
        r.fail("phases", "expected a list of at most " + std::to_string(kMaxPhases) + " phases");
    }
    for (size_t i = 0; i < phases.size(); ++i) {
        // Each phase is [duration, speed at its start, acceleration, status bit], a duration of
        // null being a jog's endless cruise.
        const std::string at = "phases[" + std::to_string(i) + "]";
        const json& p = phases[i];
        if (!p.is_array() || p.size() != 4) r.fail(at, "expected a list of four numbers");
        const double duration = p[0].is_null() ? std::numeric_limits<double>::infinity()
                                               : r.numberIn(p[0], at, 0, kMaxSeconds);
        const double v0 = r.numberIn(p[1], at, 0, kMaxSpeed);
        const double a = r.numberIn(p[2], at, -static_cast<double>(kMaxAccel), kMaxAccel);
        const std::optional<int32_t> bit = recording::integerIn<int32_t>(p[3]);
        if (!bit || (*bit != device::status::kConstant && *bit != device::status::kAccel &&
                     *bit != device::status::kDecel)) {
            r.fail(at, "unknown status bit " + shown(p[3]));
        }
        checkPhase(r, at, Motion::Phase{duration, v0, a, *bit});
        mo.phases.push_back({duration, v0, a, *bit});
    }
    return mo;
}

// The time the state was taken, in the seconds the model works in (as Controller::now()).
double secondsOf(int64_t clockUs) { return static_cast<double>(clockUs) * 1e-6; }

// What each field allows alone can still contradict another: a time ahead of the clock's (the
// winding's heat then follows an exponential the wrong way, -8.4e29 °C), a motion started in the
// future. Times are taken from the clock, so none lies ahead of the state's own.
void checkTogether(const Reader& r, const Controller::State& s) {
    const double now = secondsOf(s.clockUs);
    if (s.thermalTime > now) {
        r.fail("thermalTime", shown(json(s.thermalTime)) + " is ahead of the clock (clockUs " +
                                  std::to_string(s.clockUs) + ")");
    }
    if (s.motion.startTime > now) {
        r.fail("motion.startTime", shown(json(s.motion.startTime)) +
                                       " is ahead of the clock (clockUs " +
                                       std::to_string(s.clockUs) + ")");
    }
    // A motion in progress is taken on from its start and plan, so the position kept beside them
    // must lie on the way the plan has taken it by then: else the counter would jump to wherever
    // the plan puts the axis, past a limit that never stopped it. The plan is followed on an axis
    // without inputs, as its way to now does not depend on them.
    if (s.motion.active) {
        Motion plan(AxisLayout{});
        plan.restore(s.motion);
        plan.update(now);
        const double went = s.motion.direction * (s.motion.position - s.motion.startPosition);
        const double planned = s.motion.direction * (plan.position() - s.motion.startPosition);
        const double slack = 1e-6 * (1 + std::fabs(s.motion.startPosition));
        if (!(went >= -slack && went <= planned + slack)) {
            r.fail("motion.position", shown(json(s.motion.position)) +
                                          " is not on the motion's way from its start, " +
                                          shown(json(s.motion.startPosition)));
        }
    }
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
                   {"thermalTime", s.thermalTime},
                   {"exchanges", s.exchanges}};
    return doc.dump(1) + "\n";
}

std::optional<Controller::State> decodeState(const std::string& text, std::string& error) {
    try {
        const json doc = recording::parseShallow(text);
        const Reader r(doc, "");
        if (r.integer<int>("format") != kFormat) {
            error = "unknown format";
            return std::nullopt;
        }
        Controller::State s;
        s.clockUs = r.integer<int64_t>("clockUs");
        if (s.clockUs < 0 || s.clockUs > kMaxClockUs) {
            r.fail("clockUs", std::to_string(s.clockUs) + " is out of range");
        }
        s.virtualClock = r.flag("virtualClock");
        s.settings = decodeSettings(r.value("settings"));
        s.motion = decodeMotion(r.value("motion"));
        s.offset = r.number("offset", -kMaxPosition, kMaxPosition);
        s.temperature = r.number("temperature", kMinTemperature, kMaxTemperature);
        s.thermalTime = r.number("thermalTime", 0, kMaxSeconds);
        s.exchanges = r.integer<int64_t>("exchanges");
        if (s.exchanges < 0) r.fail("exchanges", std::to_string(s.exchanges) + " is negative");
        checkTogether(r, s);
        return s;
    } catch (const json::exception& e) {
        error = e.what();
    } catch (const BadState& e) {
        error = e.why;
    } catch (const recording::TooDeep& e) {
        error = e.message();
    }
    return std::nullopt;
}

}  // namespace sim
