/*
 * Scales volts to an inverted integer position, handling NaN and out-of-range values before the
 * final cast, whose result would be undefined for them.
 */
#include "RangeScale.h"

#include <cmath>
#include <limits>

std::optional<int32_t> RangeEndPosition(double volts) {
    const double scaled = -1000.0 * volts;
    if (std::isnan(scaled))
        return std::nullopt;
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    if (scaled <= lowest)
        return std::numeric_limits<int32_t>::min();
    if (scaled >= highest)
        return std::numeric_limits<int32_t>::max();
    double nearest = std::round(scaled); // halfway away from zero ...
    // A scaled -2.5 rounds to -3, which is odd, so subtracting -1 gives -2; 3.5 rounds to 4 and
    // stays.
    if (std::fabs(scaled - std::trunc(scaled)) == 0.5 && std::fmod(nearest, 2.0) != 0.0)
        nearest -= std::copysign(1.0, scaled); // ... so step back to the even neighbour
    return static_cast<int32_t>(nearest);
}
