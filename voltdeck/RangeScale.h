// The slider end that a range end in volts becomes: -1000 x volts, to the nearest integer.
#pragma once

#include <cstdint>
#include <optional>

// Halfway values go to the even integer. Values beyond the 32-bit range saturate at
// its ends (the slider then keeps its position inside whatever it gets); a value that
// is not a number has no slider end at all.
std::optional<int32_t> RangeEndPosition(double volts);
