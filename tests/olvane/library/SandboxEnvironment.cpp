// Linked into every library test binary: before the first test (and so before
// any emulator starts) the process moves into a network namespace of its own.
// Without one the tests that scan skip; the others use loopback only.
#include "NetworkSandbox.h"

#include <gtest/gtest.h>

namespace {

class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        if (!olvane::test::enterNetworkSandbox(why))
            std::fprintf(stderr, "note: no network namespace of our own (%s); scans skip\n",
                         why.c_str());
    }
};

[[maybe_unused]] ::testing::Environment *const sandbox =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace
