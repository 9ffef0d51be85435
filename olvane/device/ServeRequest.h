// The one path a decoded request takes on the device, whichever face it came
// in on (our own port or Modbus/TCP): the permission check, the device, the
// request log, and the waiters woken after a write.
#pragma once

#include "Connection.h"
#include "access/KeyFile.h"

#include <string_view>

namespace olvane::device {

class RequestLog;

// Who asks: the peer's address for the audit, and the key its session holds
// (null: a plain session, which may do anything).
struct Asker {
    std::string_view peer;
    const Key *key = nullptr;
};

// Checks the request against the asker's key, serves it and logs it. A
// refusal is audited and answered code::AccessDenied without touching the
// device; a write that succeeded wakes the hub's waiters.
Answer serveChecked(DeviceHub &hub, RequestLog *log, SessionPolicy &policy, const Asker &asker,
                    const protocol::Request &request);

} // namespace olvane::device
