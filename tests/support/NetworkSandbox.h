// Moves the calling process into a network namespace of its own with only
// loopback up. A scan probes every interface's broadcast address; inside the
// sandbox the only interface is loopback, so tests and benchmarks never send a
// datagram to a real network. Children started afterwards inherit the sandbox.
#pragma once

#include <string>

namespace olvane::test {

// True when the process now runs in its own network namespace (done once; later
// calls return the first result). On false, why says what failed.
bool enterNetworkSandbox(std::string &why);

} // namespace olvane::test
