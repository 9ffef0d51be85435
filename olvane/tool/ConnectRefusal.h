// Why a device refused a connect with error 5, as the library tells it
// (GetConnectAdviceA): the user's key file, and whether it holds a key for
// the host.
#pragma once

#include <string>

// The meaning to print after "error 5 (ERROR_ACCESS_DENIED) from ConnectA":
// no key for host, the name of the key the device did not accept (never its
// secret), or a key file the library does not use (then that problem and its
// fix are said first, on standard error).
std::string explainRefusedConnect(const std::string &host);
