// libmodbus's own server side, as the benches measure against it: every
// client of a listening socket answered by modbus_reply from one thread.
#pragma once

#include <modbus.h>

namespace olvane::bench {

// Accepts clients on `listener` (TCP_NODELAY, as the device sets it) and
// answers each whole request from `map`; returns only when poll fails.
void serveWithModbusReply(int listener, modbus_mapping_t *map);

} // namespace olvane::bench
