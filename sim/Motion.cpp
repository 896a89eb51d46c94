#include "Motion.h"

#include <cmath>
#include <limits>

namespace sim {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The home input is a switch a step wide, centred on its position.
constexpr double kHomeHalfWidth = 0.5;
}  // namespace

std::vector<Motion::Phase> Motion::rampUpAndDown(double distance, const Profile& p) {
    std::vector<Phase> phases;
    if (distance <= 0) return phases;
    const double v0 = p.lowSpeed;
    const double vm = p.highSpeed;
    const double a = p.accel;
    if (v0 >= vm) {
        phases.push_back({distance / vm, vm, 0, kConstant});
        return phases;
    }
    const double rampDistance = (vm * vm - v0 * v0) / (2 * a);
    if (2 * rampDistance <= distance) {
        const double tRamp = (vm - v0) / a;
        phases.push_back({tRamp, v0, a, kAccel});
        const double cruise = (distance - 2 * rampDistance) / vm;
        if (cruise > 0) phases.push_back({cruise, vm, 0, kConstant});
        phases.push_back({tRamp, vm, -a, kDecel});
    } else {
        // Too short to reach high speed: a triangle peaking half-way.
        const double peak = std::sqrt(a * distance + v0 * v0);
        const double tRamp = (peak - v0) / a;
        phases.push_back({tRamp, v0, a, kAccel});
        phases.push_back({tRamp, peak, -a, kDecel});
    }
    return phases;
}

Motion::Refusal Motion::start(Kind kind, int direction, std::vector<Phase> phases, double now) {
    update(now);
    if (active_) return Refusal::Busy;
    const int32_t latched = direction > 0 ? kPlusLimitError : kMinusLimitError;
    if (errors_ & latched) return Refusal::Limit;
    active_ = true;
    kind_ = kind;
    dir_ = direction;
    startTime_ = now;
    startPos_ = pos_;
    phases_ = std::move(phases);
    // A move that starts on a stop condition (at its target, on a limit ahead, on home when
    // homing) ends right here.
    update(now);
    return Refusal::None;
}

Motion::Refusal Motion::moveTo(double target, const Profile& p, double now, bool stopAtHome) {
    update(now);
    if (active_) return Refusal::Busy;
    const double distance = std::abs(target - pos_);
    if (distance == 0) return Refusal::None;
    const int direction = target >= pos_ ? 1 : -1;
    return start(stopAtHome ? Kind::MoveToHome : Kind::Move, direction, rampUpAndDown(distance, p),
                 now);
}

Motion::Refusal Motion::jog(int direction, const Profile& p, double now) {
    std::vector<Phase> phases;
    const double v0 = std::min(p.lowSpeed, p.highSpeed);
    if (v0 < p.highSpeed) phases.push_back({(p.highSpeed - v0) / p.accel, v0, p.accel, kAccel});
    phases.push_back({kInf, p.highSpeed, 0, kConstant});
    return start(Kind::Jog, direction, std::move(phases), now);
}

Motion::Refusal Motion::home(int direction, const Profile& p, double now) {
    Refusal r = jog(direction, p, now);
    if (r == Refusal::None) {
        kind_ = Kind::Home;
        update(now);
    }
    return r;
}

void Motion::stop(const Profile& p, double now) {
    update(now);
    if (!active_) return;
    const double tau = now - startTime_;
    const Phase* phase = phaseAt(tau);
    if (phase && phase->bit == kDecel) return;  // already on the way down
    const double v = speedAt(tau);
    pos_ = startPos_ + dir_ * distanceAt(tau);
    startTime_ = now;
    startPos_ = pos_;
    kind_ = kind_ == Kind::MoveToHome ? Kind::MoveToHome : Kind::Move;
    phases_.clear();
    if (v > p.lowSpeed) phases_.push_back({(v - p.lowSpeed) / p.accel, v, -p.accel, kDecel});
    update(now);
}

void Motion::abort(double now) {
    update(now);
    if (!active_) return;
    pos_ = startPos_ + dir_ * distanceAt(now - startTime_);
    active_ = false;
}

void Motion::update(double now) {
    if (!active_) return;
    const double tau = now - startTime_;
    // The earliest of: the end of the plan, the limit ahead, the home input when watched.
    double when = totalDuration();
    enum { End, PlusLimit, MinusLimit, Home } what = End;
    auto consider = [&](std::optional<double> t, decltype(what) w) {
        if (t && *t <= when) {
            when = *t;
            what = w;
        }
    };
    if (dir_ > 0 && layout_.plusLimit) consider(timeToReach(*layout_.plusLimit), PlusLimit);
    if (dir_ < 0 && layout_.minusLimit) consider(timeToReach(*layout_.minusLimit), MinusLimit);
    // Homing that starts on the input is done at once; a move that stops at home but starts
    // on it is leaving the switch and watches only for arriving at it again.
    if (layout_.home &&
        (kind_ == Kind::Home ||
         (kind_ == Kind::MoveToHome && std::abs(*layout_.home - startPos_) >= kHomeHalfWidth))) {
        consider(timeToReach(*layout_.home, kHomeHalfWidth), Home);
    }
    if (when > tau) {
        pos_ = startPos_ + dir_ * distanceAt(tau);
        return;
    }
    active_ = false;
    switch (what) {
        case End:
            pos_ = startPos_ + dir_ * distanceAt(when);
            break;
        case PlusLimit:
            pos_ = std::max(startPos_, *layout_.plusLimit);
            errors_ |= kPlusLimitError;
            break;
        case MinusLimit:
            pos_ = std::min(startPos_, *layout_.minusLimit);
            errors_ |= kMinusLimitError;
            break;
        case Home:
            pos_ = *layout_.home;
            if (kind_ == Kind::Home) homed_ = true;
            break;
    }
}

Motion::Snapshot Motion::snapshot() const {
    return Snapshot{pos_, errors_, homed_, active_, kind_, dir_, startTime_, startPos_, phases_};
}

void Motion::restore(const Snapshot& s) {
    pos_ = s.position;
    errors_ = s.errors;
    homed_ = s.homed;
    active_ = s.active;
    kind_ = s.kind;
    dir_ = s.direction;
    startTime_ = s.startTime;
    startPos_ = s.startPosition;
    phases_ = s.phases;
}

int32_t Motion::status(double now) const {
    int32_t bits = inputs() | errors_;
    if (active_) {
        if (const Phase* phase = phaseAt(now - startTime_)) bits |= phase->bit;
    }
    return bits;
}

int32_t Motion::inputs() const {
    int32_t bits = 0;
    if (layout_.home && std::abs(pos_ - *layout_.home) < kHomeHalfWidth) bits |= kHomeInput;
    if (layout_.minusLimit && pos_ <= *layout_.minusLimit) bits |= kMinusLimitInput;
    if (layout_.plusLimit && pos_ >= *layout_.plusLimit) bits |= kPlusLimitInput;
    return bits;
}

double Motion::totalDuration() const {
    double total = 0;
    for (const Phase& ph : phases_) total += ph.duration;
    return total;
}

const Motion::Phase* Motion::phaseAt(double tau) const {
    double t = 0;
    for (const Phase& ph : phases_) {
        if (tau < t + ph.duration) return &ph;
        t += ph.duration;
    }
    return nullptr;
}

double Motion::distanceAt(double tau) const {
    double s = 0;
    double t = 0;
    for (const Phase& ph : phases_) {
        const double dt = std::min(ph.duration, std::max(0.0, tau - t));
        s += ph.v0 * dt + 0.5 * ph.a * dt * dt;
        if (tau <= t + ph.duration) break;
        t += ph.duration;
    }
    return s;
}

double Motion::speedAt(double tau) const {
    double t = 0;
    for (const Phase& ph : phases_) {
        if (tau < t + ph.duration) return ph.v0 + ph.a * (tau - t);
        t += ph.duration;
    }
    return 0;
}

std::optional<double> Motion::timeToReach(double x, double onWithin) const {
    const double needed = (x - startPos_) * dir_;
    if (needed <= onWithin) {
        // A limit at or behind the start of a move toward it is already active: met at once. The
        // home input is met at once only when the move starts on it; behind, it is never met.
        if (onWithin > 0 && needed <= -onWithin) return std::nullopt;
        return 0.0;
    }
    double covered = 0;
    double t = 0;
    for (const Phase& ph : phases_) {
        const double along = std::isinf(ph.duration)
                                 ? kInf
                                 : ph.v0 * ph.duration + 0.5 * ph.a * ph.duration * ph.duration;
        const double rest = needed - covered;
        if (rest <= along) {
            if (ph.a == 0) return t + rest / ph.v0;
            const double disc = ph.v0 * ph.v0 + 2 * ph.a * rest;
            return t + (-ph.v0 + std::sqrt(std::max(0.0, disc))) / ph.a;
        }
        covered += along;
        t += ph.duration;
    }
    return std::nullopt;
}

}  // namespace sim
