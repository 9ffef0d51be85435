// A device at the service's start, and never again (not on a reconnect, nor
// on SIGHUP): its start state read from the options and its state file, set
// on the board and in the device, and the writer that keeps the file after
// each change. What goes wrong is audited; the device serves either way.
#pragma once

#include "DeviceHub.h"
#include "access/AuditLog.h"
#include "failsafe/FailsafeOptions.h"

#include <asio.hpp>

namespace olvane::device {

class Board;

// `board` is the board this device maps, or null. The writer reports its
// failures through `io`, so they reach `audit` on its thread.
void startDevice(DeviceHub &hub, Board *board, const FailsafeOptions &options, AuditLog &audit,
                 asio::io_context &io);

} // namespace olvane::device
