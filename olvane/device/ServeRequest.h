// The one path a decoded request takes on the device, whichever face it came
// in on (our own port or Modbus/TCP): the permission check, the device, the
// request log, and the waiters woken after a write.
#pragma once

#include "Connection.h"
#include "access/KeyFile.h"

#include <span>
#include <string_view>
#include <vector>

namespace olvane::device {

class RequestLog;

// Who asks: the peer's address for the audit, and the key its session holds
// (null: a plain session, which may do anything).
struct Asker {
    std::string_view peer;
    const Key *key = nullptr;
};

// Checks every request against the asker's key, then serves them in order,
// all or nothing: when one fails, the lines and set volts the others changed
// are put back (audited as a rollback). One request log line for the batch,
// one state save after it, and the hub's waiters woken once when it
// succeeded. A refusal is audited and answered code::AccessDenied without
// touching the device. A DAC_ENABLE or WATCHDOG_CLEAR is not undone, so a
// batch puts them last.
BatchAnswer serveBatch(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                       std::span<const protocol::Request> requests);

// serveBatch of one request: its answer.
Answer serveChecked(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                    const protocol::Request &request);

} // namespace olvane::device
