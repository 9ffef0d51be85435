// Where the hardware's failures are told while the device serves: which
// attribute or line failed ("attribute=PATH", "line=...") and why (the errno
// text). The device writes them to its audit log; the client still gets only
// a status code.
#pragma once

#include <functional>
#include <string>

namespace olvane::device {

using FailureReport = std::function<void(const std::string &where, const std::string &why)>;

} // namespace olvane::device
