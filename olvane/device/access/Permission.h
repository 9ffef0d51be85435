// What a key's role and restrictions let its session do: a pure check of one
// decoded request against the device's current latch and directions, made
// before the request touches anything.
#pragma once

#include "access/KeyFile.h"
#include "base/Result.h"
#include "protocol/Operations.h"

#include <cstdint>
#include <string>

namespace olvane::device {

// Nothing when the key may make the request; otherwise a Failure with
// code::AccessDenied and why not ("monitor role", "line 9 not allowed", ...). A write or configure
// is judged by the lines it would change, since it carries every line's bit; DAC_ENABLE and channel
// -1 power every channel, so they need a key allowed all four.
Result<void> refusal(const Key &key, const protocol::Request &request, uint32_t latch,
                     uint32_t direction);

// Whether the key's role lets it change an output at all.
bool mayChangeOutputs(const Key &key);

} // namespace olvane::device
