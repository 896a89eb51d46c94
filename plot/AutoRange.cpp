/*
 * Keeps a plot axis steady by holding the last range in range_. nice() rounds bounds outward to a
 * 1, 2, 5 or 10 step, and update() decides when such a range replaces the held one.
 */
#include "AutoRange.h"

#include <algorithm>
#include <cmath>

AutoRange::Range AutoRange::nice(double lo, double hi, int ticks) {
    // Flat data has no width to divide: 50..50 becomes 45..55, and 0..0 becomes -1..1.
    if (!(hi > lo)) {
        const double pad = std::max(1.0, std::abs(lo) * 0.1);
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    // For 0..37 in 4 ticks raw is 9.25 and power 1, so step ends at 10 and the range is 0..40.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

AutoRange::Range AutoRange::update(double dataLo, double dataHi, int64_t nowUs) {
    if (!set_) {
        range_ = nice(dataLo, dataHi);
        set_ = true;
        smallSinceUs_ = -1;
        return range_;
    }
    if (dataLo < range_.lo || dataHi > range_.hi) {
        // Uniting with the held range means growth never pulls in the opposite edge.
        range_ = nice(std::min(dataLo, range_.lo), std::max(dataHi, range_.hi));
        smallSinceUs_ = -1;
        return range_;
    }
    const Range fit = nice(dataLo, dataHi);
    if ((fit.hi - fit.lo) * 2 <= range_.hi - range_.lo) {
        if (smallSinceUs_ < 0) {
            smallSinceUs_ = nowUs;
        } else if (nowUs - smallSinceUs_ >= kShrinkAfterUs) {
            range_ = fit;
            smallSinceUs_ = -1;
        }
    } else {
        smallSinceUs_ = -1;
    }
    return range_;
}
