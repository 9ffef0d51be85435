// The states the fail-safe options ask for: the one a device starts in, and
// the one a watchdog trip leaves it in.
#pragma once

#include "failsafe/FailsafeOptions.h"
#include "failsafe/SavedState.h"

#include <optional>

namespace olvane::device {

// The state at the service's start. Lines and channels whose start is `last`
// take theirs from `last`; without one (no file, or a file refused) they
// start as a device without start states does: an input, 0 V, disabled.
SavedState startState(const FailsafeOptions &options, const std::optional<SavedState> &last);

// `now` with the safe values applied: a line's safe level goes to its latch
// (an output drives it, an input keeps it for when it turns output), a
// channel's safe volts replace its set volts, and --dac-enable-safe no
// disables the outputs; `hold` keeps what is there.
SavedState safeState(const FailsafeOptions &options, const SavedState &now);
// The lines a trip sets: those with a safe level other than hold.
uint32_t safeLines(const FailsafeOptions &options);

} // namespace olvane::device
