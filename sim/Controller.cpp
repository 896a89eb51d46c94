/*
 * Answers the controller's commands from a simulated axis whose state is brought up to date only
 * when a command comes in. exchange() moves the clock on, applies the set-up's faults and fixed
 * replies, and hands what is left to execute(), which first brings heat and motion up to now and
 * then offers the command to set(), answer(), act() and move() in turn. They share the settings,
 * the motion and the offset between physical position and counter. Motion works in physical
 * positions; the offset is applied only where a counter value comes in or goes out.
 */
#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "device/CommandLanguage.h"

namespace sim {

namespace {

constexpr size_t kFrame = 64;
// The settings the controller's physics turns on.
constexpr const device::Setting& kPower = device::named("power");
constexpr const device::Setting& kRunCurrent = device::named("current");
constexpr const device::Setting& kIdleCurrent = device::named("idleCurrent");
constexpr const device::Setting& kHighSpeed = device::named("highSpeed");
constexpr const device::Setting& kLowSpeed = device::named("lowSpeed");
constexpr const device::Setting& kAccel = device::named("accel");
// Winding heat: degrees above ambient per ampere at equilibrium, and how fast it gets there.
constexpr double kDegreesPerAmp = 15.0;
// In seconds: after 300 s about 63% of the gap to the equilibrium temperature is closed.
constexpr double kThermalTimeConstant = 300.0;

// A whole number as the controller reads one: blanks, an optional sign, digits.
std::optional<int64_t> parseInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Twelve digits at most keep the value below 10^12, so the sum cannot overflow; leading
        // zeros count toward the twelve.
        if (++digits > 12) return std::nullopt;
        value = value * 10 + (text[i++] - '0');
    }
    // Anything after the digits refuses the text, a trailing blank included, and so does a sign
    // with no digit behind it.
    if (digits == 0 || i != text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<int32_t> parseInt32(const std::string& text) {
    auto v = parseInteger(text);
    if (!v || *v < std::numeric_limits<int32_t>::min() ||
        *v > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*v);
}

std::unique_ptr<Clock> clockFor(const DeviceSetup& setup) {
    if (setup.virtualClockStepUs > 0)
        return std::make_unique<VirtualClock>(setup.virtualClockStepUs);
    return std::make_unique<SteadyClock>();
}

}  // namespace

Controller::Controller(const DeviceSetup& setup) : Controller(setup, clockFor(setup)) {}

Controller::Controller(const DeviceSetup& setup, std::unique_ptr<Clock> clock)
    : setup_(setup),
      settings_(setup.settings),
      clock_(std::move(clock)),
      motion_(AxisLayout{setup.axis.home, setup.axis.minusLimit, setup.axis.plusLimit},
              setup.axis.position) {
    // Needs clock_, which the initializers have set by now. Starting from the present keeps the
    // first heat update from counting the time before this controller existed.
    thermalTime_ = now();
}

Controller::State Controller::state() const {
    return State{.settings = settings_,
                 .motion = motion_.state(),
                 .offset = offset_,
                 .temperature = temperature_,
                 .thermalTime = thermalTime_,
                 .clockUs = clock_->nowUs(),
                 .virtualClock = setup_.virtualClockStepUs > 0,
                 .exchanges = exchanges_};
}

// The set-up is not part of the state, so faults, fixed replies and axis layout stay those this
// controller was built with.
void Controller::restore(const State& s) {
    settings_ = s.settings;
    motion_.restore(s.motion);
    offset_ = s.offset;
    temperature_ = s.temperature;
    thermalTime_ = s.thermalTime;
    exchanges_ = s.exchanges;
    if (auto* v = dynamic_cast<VirtualClock*>(clock_.get())) v->advance(s.clockUs - v->nowUs());
}

std::optional<std::string> Controller::exchange(const std::string& command) {
    // Comes before the faults, so a virtual clock also moves for a command that gets no reply.
    clock_->onExchange();
    const Faults& f = setup_.faults;
    if (f.noReplyFrom > 0) {
        // The count stops at the limit. With noReplyFrom 3, two exchanges are answered, the third
        // brings the count to 3 and gets nothing, and so does each one after it.
        if (exchanges_ < f.noReplyFrom) ++exchanges_;
        if (exchanges_ >= f.noReplyFrom) return std::nullopt;
    }
    // A frame of zero bytes is no command: the controller keeps waiting for one.
    if (command.empty() || f.noReplyTo.count(command)) return std::nullopt;

    std::string reply;
    // A fixed reply bypasses execute(): the command changes no setting, starts no motion and
    // updates no heat.
    if (auto fixed = setup_.replies.find(command); fixed != setup_.replies.end()) {
        reply = fixed->second;
    } else {
        reply = execute(command);
    }
    // Garbage replaces the reply only; a command that went through execute() has still taken
    // effect.
    if (auto garbage = f.garbageTo.find(command); garbage != f.garbageTo.end()) {
        reply = garbage->second;
    }
    // "OK" would become those two characters and 62 of '#', a full frame with no room for a zero
    // byte.
    if (f.unterminatedTo.count(command)) reply.resize(kFrame, '#');
    if (reply.size() > kFrame) reply.resize(kFrame);
    return reply;
}

Profile Controller::profile() const {
    // The two speeds are set one at a time, in any order; a move relates them when it starts: a
    // low speed above the high speed starts and ends the move at the high speed.
    const int32_t high = settings_.number(kHighSpeed);
    const int32_t low = std::min(settings_.number(kLowSpeed), high);
    return Profile{static_cast<double>(low), static_cast<double>(high),
                   static_cast<double>(settings_.number(kAccel))};
}

bool Controller::powered() const { return settings_.number(kPower) == 1; }

std::string Controller::motionReply(Motion::Refusal r) {
    switch (r) {
        case Motion::Refusal::None:
            return std::string(device::kOK);
        case Motion::Refusal::Busy:
            return std::string(device::kBusy);
        case Motion::Refusal::Limit:
            return std::string(device::kAtLimit);
    }
    return std::string(device::kUnknownCommand);
}

// The gap to the equilibrium temperature shrinks exponentially, so the result does not depend on
// how often this is called while the current stays the same. At 1000 mA the target is 25 + 15 = 40
// degrees; from 25 degrees, 300 s lead to about 34.5.
void Controller::updateThermal() {
    const double t = now();
    const double amps = powered() ? (motion_.moving() ? settings_.number(kRunCurrent)
                                                      : settings_.number(kIdleCurrent)) /
                                        1000.0
                                  : 0.0;
    const double target = kAmbient + kDegreesPerAmp * amps;
    temperature_ =
        target + (temperature_ - target) * std::exp(-(t - thermalTime_) / kThermalTimeConstant);
    thermalTime_ = t;
}

std::string Controller::execute(const std::string& command) {
    // Heat builds with the current that flowed up to now, before this command changes it.
    updateThermal();
    const double t = now();
    motion_.update(t);
    // Once homed, the counter reads zero where the axis stands. Done before the command is looked
    // at, so a position query sees the new zero.
    if (motion_.takeHomed()) offset_ = motion_.position();
    // The first part to return a reply ends the search. set() takes whatever contains '=', and
    // move() comes last because it goes by the first character alone and answers for whatever
    // nobody knew.
    if (auto reply = set(command, t)) return *reply;
    if (auto reply = answer(command, t)) return *reply;
    if (auto reply = act(command, t)) return *reply;
    return move(command, t);
}

// "Q=value" for a setting whose query is Q, and the position counter's "PX=n".
std::optional<std::string> Controller::set(const std::string& command, double t) {
    const size_t eq = command.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string verb = command.substr(0, eq + 1);
    const std::string value = command.substr(eq + 1);
    const std::string ok(device::kOK), bad(device::kBadValue);
    if (verb == device::kSetPosition) {
        const auto v = parseInt32(value);
        if (!v) return bad;
        if (motion_.moving()) return std::string(device::kBusy);
        // Only the counter changes, not the axis: at physical position 1500, a value of 200 makes
        // the offset 1300, and the query then gives 1500 - 1300 = 200.
        offset_ = motion_.position() - *v;
        return ok;
    }
    const device::Setting* s = device::registerOf(command.substr(0, eq));
    if (!s || s->set.empty()) return std::string(device::kUnknownCommand);
    if (s->kind == device::Kind::Text) {
        if (!device::acceptsText(value)) return bad;
        settings_.setText(*s, value);
        return ok;
    }
    const auto v = parseInt32(value);
    if (!v || !s->rule.accepts(*v)) return bad;
    // Stored before the power check below, since powered() reads the settings.
    settings_.setNumber(*s, *v);
    // Without power the axis cannot be held in motion: it stops where it is.
    if (s == &kPower && !powered()) motion_.abort(t);
    return ok;
}

std::optional<std::string> Controller::answer(const std::string& command, double t) {
    if (const device::Setting* s = device::registerOf(command)) {
        return s->kind == device::Kind::Text ? settings_.text(*s)
                                             : std::to_string(settings_.number(*s));
    }
    if (command == device::kPosition) {
        // The position can lie between whole steps; the counter gives the nearest.
        return std::to_string(std::llround(motion_.position() - offset_));
    }
    if (command == device::kStatus) return std::to_string(motion_.status(t));
    if (command == device::kDriveCurrent) {
        if (!powered()) return "0";
        return std::to_string(settings_.number(motion_.moving() ? kRunCurrent : kIdleCurrent));
    }
    if (command == device::kTemperature) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", temperature_);
        return text;
    }
    return std::nullopt;
}

// None of these looks at the power, so they are answered with OK when it is off too.
std::optional<std::string> Controller::act(const std::string& command, double t) {
    if (command == device::kClear) {
        motion_.clearErrors();
    } else if (command == device::kStop) {
        motion_.stop(profile(), t);
    } else if (command == device::kAbort) {
        motion_.abort(t);
    } else {
        return std::nullopt;
    }
    return std::string(device::kOK);
}

std::string Controller::move(const std::string& command, double t) {
    const std::string unknown(device::kUnknownCommand);
    const bool isJog = command == device::kJogUp || command == device::kJogDown;
    const bool isHome = command == device::kHomeUp || command == device::kHomeDown;
    const std::string_view verb = std::string_view(command).substr(0, 1);
    const bool toHome = verb == device::kMoveUpToHome || verb == device::kMoveDownToHome;
    const bool up = verb == device::kMoveUp || verb == device::kMoveUpToHome;
    const bool isMove = verb == device::kMoveTo || up || toHome || verb == device::kMoveDown;
    std::optional<int32_t> amount;
    if (isMove) {
        // Read before the power check, so a move without a valid number is an unknown command
        // whether or not the power is on.
        amount = parseInt32(command.substr(1));
        if (!amount) return unknown;
    } else if (!isJog && !isHome) {
        return unknown;
    }
    // Motion: refused without motor power.
    if (!powered()) return std::string(device::kPowerOff);
    // Means something for jog and home only. The index is in range for moves as well, as their
    // number takes at least one character after the verb.
    const int direction = command[1] == '+' ? 1 : -1;
    if (isJog) return motionReply(motion_.jog(direction, profile(), t));
    if (isHome) return motionReply(motion_.home(direction, profile(), t));

    const double here = motion_.position();
    // An absolute target is a counter value and needs the offset: 200 with offset 1300 goes to
    // 1500. The relative moves start from the physical position, so the offset drops out, and a
    // negative amount reverses them.
    const double target = verb == device::kMoveTo ? *amount + offset_
                          : up                    ? here + *amount
                                                  : here - static_cast<double>(*amount);
    return motionReply(motion_.moveTo(target, profile(), t, toHome));
}

}  // namespace sim
