/*
 * Plans an axis move as a list of constant-acceleration phases and works out position, speed and
 * status from that plan for the time asked, with no stepping in between. The public moves build
 * phases and hand them to start(), which anchors them to a start time and position. update() then
 * finds the earliest event that ends the plan and settles the axis there. Stored position and
 * latched errors change as time is applied, so callers bring the axis to the current time with
 * update() before reading position or status.
 */
#include "Motion.h"

#include <cmath>
#include <limits>

namespace sim {

// The motion status word's bits, as the controller reports them.
using namespace device::status;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The home input is a switch a step wide, centred on its position.
constexpr double kHomeHalfWidth = 0.5;
}  // namespace

// Splits the distance into ramp up, cruise and ramp down, using the ramp length (vm² - v0²) / 2a.
// With speeds 100 and 500 and acceleration 1000 a ramp takes 120 steps, so 1000 steps leave 760 to
// cruise in 1.52 s. Zero or negative distance gives an empty plan.
std::vector<Motion::Phase> Motion::rampUpAndDown(double distance, const Profile& p) {
    std::vector<Phase> phases;
    if (distance <= 0) return phases;
    const double v0 = p.lowSpeed;
    const double vm = p.highSpeed;
    const double a = p.accel;
    // With no room between the two speeds there is nothing to ramp, so the whole distance runs at
    // high speed.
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
        // For 150 steps with the same profile the peak is sqrt(150000 + 10000) = 400, and each 0.3
        // s ramp covers 75 steps.
        const double tRamp = (peak - v0) / a;
        phases.push_back({tRamp, v0, a, kAccel});
        phases.push_back({tRamp, peak, -a, kDecel});
    }
    return phases;
}

// The leading update matters twice: a move that has already run out no longer counts as busy, and
// the new plan starts from the settled position.
Motion::Refusal Motion::start(Kind kind, int direction, std::vector<Phase> phases, double now) {
    update(now);
    if (state_.active) return Refusal::Busy;
    // The latch blocks just the direction that hit the limit, so the axis can still be driven off
    // it the other way while the error stands.
    const int32_t latched = direction > 0 ? kPlusLimitError : kMinusLimitError;
    if (state_.errors & latched) return Refusal::Limit;
    state_.active = true;
    state_.kind = kind;
    state_.direction = direction;
    state_.startTime = now;
    state_.startPosition = state_.position;
    state_.phases = std::move(phases);
    // A move that starts on a stop condition (at its target, on a limit ahead, on home when
    // homing) ends right here.
    update(now);
    return Refusal::None;
}

Motion::Refusal Motion::moveTo(double target, const Profile& p, double now, bool stopAtHome) {
    update(now);
    if (state_.active) return Refusal::Busy;
    const double distance = std::abs(target - state_.position);
    // Already being at the target succeeds without starting a move, even when a limit error is
    // latched.
    if (distance == 0) return Refusal::None;
    const int direction = target >= state_.position ? 1 : -1;
    return start(stopAtHome ? Kind::MoveToHome : Kind::Move, direction, rampUpAndDown(distance, p),
                 now);
}

Motion::Refusal Motion::jog(int direction, const Profile& p, double now) {
    std::vector<Phase> phases;
    const double v0 = std::min(p.lowSpeed, p.highSpeed);
    if (v0 < p.highSpeed) phases.push_back({(p.highSpeed - v0) / p.accel, v0, p.accel, kAccel});
    // This phase has no end of its own, so a limit, the home input, stop() or abort() has to
    // finish the move.
    phases.push_back({kInf, p.highSpeed, 0, kConstant});
    return start(Kind::Jog, direction, std::move(phases), now);
}

Motion::Refusal Motion::home(int direction, const Profile& p, double now) {
    Refusal r = jog(direction, p, now);
    if (r == Refusal::None) {
        state_.kind = Kind::Home;
        // start() ran its update while the kind was still Jog, which doesn't watch home. This
        // second one lets a homing move that begins on the switch finish at once.
        update(now);
    }
    return r;
}

void Motion::stop(const Profile& p, double now) {
    update(now);
    if (!state_.active) return;
    const double tau = now - state_.startTime;
    const Phase* phase = phaseAt(tau);
    if (phase && phase->bit == kDecel) return;  // already on the way down
    // Speed and position must be taken from the old plan before the start time and phases are
    // replaced below.
    const double v = speedAt(tau);
    state_.position = state_.startPosition + state_.direction * distanceAt(tau);
    state_.startTime = now;
    state_.startPosition = state_.position;
    // A homing move that is stopped becomes a plain one, so passing the switch while slowing no
    // longer marks it homed. A move that stops at home keeps watching.
    state_.kind = state_.kind == Kind::MoveToHome ? Kind::MoveToHome : Kind::Move;
    state_.phases.clear();
    // From 1000 down to 200 at 4000 steps/s² this takes 0.2 s and 120 steps. At or below low speed
    // the plan stays empty and the update below ends the move immediately.
    if (v > p.lowSpeed) state_.phases.push_back({(v - p.lowSpeed) / p.accel, v, -p.accel, kDecel});
    update(now);
}

void Motion::abort(double now) {
    // Applies a limit or home input met before now, so that aborting late doesn't carry the axis
    // past it.
    update(now);
    if (!state_.active) return;
    state_.position = state_.startPosition + state_.direction * distanceAt(now - state_.startTime);
    state_.active = false;
}

void Motion::update(double now) {
    if (!state_.active) return;
    const double tau = now - state_.startTime;
    // The earliest of: the end of the plan, the limit ahead, the home input when watched.
    double when = totalDuration();
    enum { End, PlusLimit, MinusLimit, Home } what = End;
    auto consider = [&](std::optional<double> t, decltype(what) w) {
        // On a tie the later candidate wins: a limit exactly at the target latches its error, and
        // home takes precedence over both.
        if (t && *t <= when) {
            when = *t;
            what = w;
        }
    };
    if (state_.direction > 0 && layout_.plusLimit)
        consider(timeToReach(*layout_.plusLimit), PlusLimit);
    if (state_.direction < 0 && layout_.minusLimit)
        consider(timeToReach(*layout_.minusLimit), MinusLimit);
    // Homing that starts on the input is done at once; a move that stops at home but starts
    // on it is leaving the switch and watches only for arriving at it again.
    if (layout_.home && (state_.kind == Kind::Home ||
                         (state_.kind == Kind::MoveToHome &&
                          std::abs(*layout_.home - state_.startPosition) >= kHomeHalfWidth))) {
        consider(timeToReach(*layout_.home, kHomeHalfWidth), Home);
    }
    // Nothing has ended the move yet. Otherwise the axis settles where the event happened, not
    // where `now` would put it, so a late call gives the same position.
    if (when > tau) {
        state_.position = state_.startPosition + state_.direction * distanceAt(tau);
        return;
    }
    state_.active = false;
    switch (what) {
        case End:
            state_.position = state_.startPosition + state_.direction * distanceAt(when);
            break;
        case PlusLimit:
            // An axis that started beyond the limit stays put: from 120 with the limit at 100 it
            // remains at 120 instead of jumping back.
            state_.position = std::max(state_.startPosition, *layout_.plusLimit);
            state_.errors |= kPlusLimitError;
            break;
        case MinusLimit:
            state_.position = std::min(state_.startPosition, *layout_.minusLimit);
            state_.errors |= kMinusLimitError;
            break;
        case Home:
            state_.position = *layout_.home;
            if (state_.kind == Kind::Home) state_.homed = true;
            break;
    }
}

int32_t Motion::status(double now) const {
    int32_t bits = inputs() | state_.errors;
    if (state_.active) {
        if (const Phase* phase = phaseAt(now - state_.startTime)) bits |= phase->bit;
    }
    return bits;
}

int32_t Motion::inputs() const {
    int32_t bits = 0;
    // The strict comparison leaves the switch's edges off: with home at 100, 99.6 reads as on and
    // 99.5 as off. The limits below include their own position.
    if (layout_.home && std::abs(state_.position - *layout_.home) < kHomeHalfWidth) bits |= kHome;
    if (layout_.minusLimit && state_.position <= *layout_.minusLimit) bits |= kMinusLimit;
    if (layout_.plusLimit && state_.position >= *layout_.plusLimit) bits |= kPlusLimit;
    return bits;
}

double Motion::totalDuration() const {
    double total = 0;
    for (const Phase& ph : state_.phases) total += ph.duration;
    return total;
}

// A moment on a boundary belongs to the following phase, and at or after the plan's end the result
// is null.
const Motion::Phase* Motion::phaseAt(double tau) const {
    double t = 0;
    for (const Phase& ph : state_.phases) {
        if (tau < t + ph.duration) return &ph;
        t += ph.duration;
    }
    return nullptr;
}

// Sums v0·dt + a·dt²/2 over the phases, clamping dt to each one, so a time before the start gives
// 0 and one past the end gives the full length.
double Motion::distanceAt(double tau) const {
    double s = 0;
    double t = 0;
    for (const Phase& ph : state_.phases) {
        const double dt = std::min(ph.duration, std::max(0.0, tau - t));
        s += ph.v0 * dt + 0.5 * ph.a * dt * dt;
        if (tau <= t + ph.duration) break;
        t += ph.duration;
    }
    return s;
}

double Motion::speedAt(double tau) const {
    double t = 0;
    for (const Phase& ph : state_.phases) {
        if (tau < t + ph.duration) return ph.v0 + ph.a * (tau - t);
        t += ph.duration;
    }
    return 0;
}

std::optional<double> Motion::timeToReach(double x, double onWithin) const {
    // Signed along the direction of travel, so a negative value means x lies behind the start.
    const double needed = (x - state_.startPosition) * state_.direction;
    if (needed <= onWithin) {
        // A limit at or behind the start of a move toward it is already active: met at once. The
        // home input is met at once only when the move starts on it; behind, it is never met.
        if (onWithin > 0 && needed <= -onWithin) return std::nullopt;
        return 0.0;
    }
    double covered = 0;
    double t = 0;
    for (const Phase& ph : state_.phases) {
        // The formula would give NaN for an infinite phase (0 times infinity), and the comparison
        // below would then never find a limit during a jog.
        const double along = std::isinf(ph.duration)
                                 ? kInf
                                 : ph.v0 * ph.duration + 0.5 * ph.a * ph.duration * ph.duration;
        const double rest = needed - covered;
        if (rest <= along) {
            if (ph.a == 0) return t + rest / ph.v0;
            // Solves rest = v0·t + a·t²/2 for the first crossing. With v0 100, a 1000 and rest 120
            // it gives (500 - 100) / 1000 = 0.4 s. The clamp to zero keeps rounding from taking
            // the root of a negative number.
            const double disc = ph.v0 * ph.v0 + 2 * ph.a * rest;
            return t + (-ph.v0 + std::sqrt(std::max(0.0, disc))) / ph.a;
        }
        covered += along;
        t += ph.duration;
    }
    return std::nullopt;
}

}  // namespace sim
