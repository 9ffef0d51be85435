// Why a device refused a connect with 5 (ERROR_ACCESS_DENIED), from what this
// process knows: the user's key file, whether it holds a key for the host, and
// who announced the host's serial. GetConnectAdviceA and the olvane tool say it.
#pragma once

#include <string>
#include <vector>

namespace olvane::library {

// The problems found with the key file (each a line the tool warns with),
// then the advice itself, last: no key for the host and how to add one, the
// name of the key the device did not accept (never its secret), or that the
// key file is not used until mended.
std::vector<std::string> refusedConnectAdvice(const std::string &host);

} // namespace olvane::library
