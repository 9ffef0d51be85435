// Linked into every library test binary: before the first test (and so before
// any emulator starts) the process moves into a network namespace of its own.
// Without one the tests that scan skip; the others use loopback only.
#include "NetworkSandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Scans go where the tests say, never where this machine's or this
        // user's scan-targets file would send them.
        ::unsetenv("OLVANE_SCAN_TARGETS");
        ::setenv("XDG_CONFIG_HOME", "/nonexistent/olvane-tests", 1);
        ::setenv("OLVANE_SYSTEM_SCAN_TARGETS", "/nonexistent/olvane-tests/scan-targets", 1);
        std::string why;
        if (!olvane::test::enterNetworkSandbox(why))
            std::fprintf(stderr, "note: no network namespace of our own (%s); scans skip\n",
                         why.c_str());
    }
};

[[maybe_unused]] ::testing::Environment *const sandbox =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace
