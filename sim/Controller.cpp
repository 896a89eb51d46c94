#include "Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace sim {

namespace {

constexpr size_t kFrame = 64;
// Winding heat: degrees above ambient per ampere at equilibrium, and how fast it gets there.
constexpr double kDegreesPerAmp = 15.0;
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
        if (++digits > 12) return std::nullopt;
        value = value * 10 + (text[i++] - '0');
    }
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
    clock_->onExchange();
    const Faults& f = setup_.faults;
    if (f.noReplyFrom > 0) {
        if (exchanges_ < f.noReplyFrom) ++exchanges_;
        if (exchanges_ >= f.noReplyFrom) return std::nullopt;
    }
    // A frame of zero bytes is no command: the controller keeps waiting for one.
    if (command.empty() || f.noReplyTo.count(command)) return std::nullopt;

    std::string reply;
    if (auto fixed = setup_.replies.find(command); fixed != setup_.replies.end()) {
        reply = fixed->second;
    } else {
        reply = execute(command);
    }
    if (auto garbage = f.garbageTo.find(command); garbage != f.garbageTo.end()) {
        reply = garbage->second;
    }
    if (f.unterminatedTo.count(command)) reply.resize(kFrame, '#');
    if (reply.size() > kFrame) reply.resize(kFrame);
    return reply;
}

Profile Controller::profile() const {
    // The two speeds are set one at a time, in any order; a move relates them when it starts: a
    // low speed above the high speed starts and ends the move at the high speed.
    const int32_t low = std::min(settings_.lowSpeed, settings_.highSpeed);
    return Profile{static_cast<double>(low), static_cast<double>(settings_.highSpeed),
                   static_cast<double>(settings_.accel)};
}

std::string Controller::motionReply(Motion::Refusal r) {
    switch (r) {
        case Motion::Refusal::None:
            return kOK;
        case Motion::Refusal::Busy:
            return kErrBusy;
        case Motion::Refusal::Limit:
            return kErrLimit;
    }
    return kErrUnknown;
}

std::string Controller::setNumber(const std::string& value, const Rule& rule, int32_t& field) {
    auto v = parseInt32(value);
    if (!v || !rule.accepts(*v)) return kErrValue;
    field = *v;
    return kOK;
}

void Controller::updateThermal() {
    const double t = now();
    const double amps =
        settings_.powered
            ? (motion_.moving() ? settings_.runCurrent : settings_.idleCurrent) / 1000.0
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
    if (motion_.takeHomed()) offset_ = motion_.position();
    Settings& s = settings_;

    const size_t eq = command.find('=');
    if (eq != std::string::npos) {
        const std::string verb = command.substr(0, eq);
        const std::string value = command.substr(eq + 1);
        if (verb == "HSPD") return setNumber(value, kSpeedRule, s.highSpeed);
        if (verb == "LSPD") return setNumber(value, kSpeedRule, s.lowSpeed);
        if (verb == "ACC") return setNumber(value, kAccelRule, s.accel);
        if (verb == "CUR") return setNumber(value, kCurrentRule, s.runCurrent);
        if (verb == "ACR") return setNumber(value, kCurrentRule, s.idleCurrent);
        if (verb == "POL") return setNumber(value, kPolarityRule, s.polarity);
        if (verb == "MX") return setNumber(value, kMicrostepRule, s.microstep);
        if (verb == "EO") {
            int32_t on = 0;
            if (setNumber(value, kPowerRule, on) != kOK) return kErrValue;
            s.powered = on == 1;
            // Without power the axis cannot be held in motion: it stops where it is.
            if (!s.powered) motion_.abort(t);
            return kOK;
        }
        if (verb == "DN") {
            if (!acceptsText(value)) return kErrValue;
            s.deviceNumber = value;
            return kOK;
        }
        if (verb == "PX") {
            auto v = parseInt32(value);
            if (!v) return kErrValue;
            if (motion_.moving()) return kErrBusy;
            offset_ = motion_.position() - *v;
            return kOK;
        }
        return kErrUnknown;
    }

    if (command == "ID") return s.id;
    if (command == "VER") return s.version;
    if (command == "DN") return s.deviceNumber;
    if (command == "MX") return std::to_string(s.microstep);
    if (command == "POL") return std::to_string(s.polarity);
    if (command == "EO") return s.powered ? "1" : "0";
    if (command == "HSPD") return std::to_string(s.highSpeed);
    if (command == "LSPD") return std::to_string(s.lowSpeed);
    if (command == "ACC") return std::to_string(s.accel);
    if (command == "CUR") return std::to_string(s.runCurrent);
    if (command == "ACR") return std::to_string(s.idleCurrent);
    if (command == "PX") return std::to_string(std::llround(motion_.position() - offset_));
    if (command == "MST") return std::to_string(motion_.status(t));
    if (command == "CCR") {
        if (!s.powered) return "0";
        return std::to_string(motion_.moving() ? s.runCurrent : s.idleCurrent);
    }
    if (command == "TMP") {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", temperature_);
        return text;
    }
    if (command == "CLR") {
        motion_.clearErrors();
        return kOK;
    }
    if (command == "STOP") {
        motion_.stop(profile(), t);
        return kOK;
    }
    if (command == "ABORT") {
        motion_.abort(t);
        return kOK;
    }

    // Motion: refused without motor power.
    const bool isJog = command == "J+" || command == "J-";
    const bool isHome = command == "H+" || command == "H-";
    std::optional<int32_t> amount;
    const char head = command.empty() ? '\0' : command[0];
    const bool isMove = head == 'X' || head == '+' || head == '-' || head == '>' || head == '<';
    if (isMove) {
        amount = parseInt32(command.substr(1));
        if (!amount) return kErrUnknown;
    } else if (!isJog && !isHome) {
        return kErrUnknown;
    }
    if (!s.powered) return kErrPower;
    if (isJog) return motionReply(motion_.jog(command[1] == '+' ? 1 : -1, profile(), t));
    if (isHome) return motionReply(motion_.home(command[1] == '+' ? 1 : -1, profile(), t));

    const double here = motion_.position();
    double target = here;
    switch (head) {
        case 'X':
            target = *amount + offset_;
            break;
        case '+':
        case '>':
            target = here + *amount;
            break;
        case '-':
        case '<':
            target = here - static_cast<double>(*amount);
            break;
    }
    return motionReply(motion_.moveTo(target, profile(), t, head == '>' || head == '<'));
}

}  // namespace sim
