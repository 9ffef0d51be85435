// Name lookups against a name server that never answers. The test makes its
// own mount and network namespace, puts a silent resolver on 127.0.0.1:53
// inside it and bind-mounts a resolv.conf naming it, and a hosts file of its
// own, over the machine's; nothing outside the namespaces sees either. Skips
// where it cannot (no root, no namespaces).
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace olvane::test;

namespace {

// A name that only the test's hosts file lists.
constexpr const char *kListedName = "olvane-listed-host";
// More silent names than either kind of lookup has slots.
constexpr int kSilentNames = 40;

std::string errorText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeFile(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const bool ok = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// The mounts stay in this process's own mount namespace, which ends with it,
// and the resolver lives as long as the process. Made once, before any
// thread: the kernel gives a new mount namespace to a single thread only.
bool enterSilentResolver(std::string &why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        why = errorText("unshare(CLONE_NEWNS)");
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = errorText("making / private");
        return false;
    }
    // Receives the queries and answers none. A single attempt with a long
    // time-out keeps every lookup waiting for the whole test.
    const int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (resolver < 0 ||
        ::bind(resolver, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        why = errorText("binding 127.0.0.1:53");
        return false;
    }
    const std::pair<std::string, std::string> mounts[] = {
        {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"},
        {"/etc/hosts", std::string("127.0.0.1 localhost ") + kListedName + "\n"},
    };
    for (const auto &[target, text] : mounts) {
        char path[] = "/tmp/olvane-lookup-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            why = errorText("mkstemp");
            return false;
        }
        ::close(fd);
        const bool mounted =
            writeFile(path, text) && ::mount(path, target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        const int error = errno;
        // The mount keeps the file for as long as it lasts.
        ::unlink(path);
        if (!mounted) {
            errno = error;
            why = errorText(("bind-mounting over " + target).c_str());
            return false;
        }
    }
    return true;
}

class SilentResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        OLVANE_REQUIRE_SANDBOX();
        static std::string why;
        static const bool entered = enterSilentResolver(why);
        if (!entered)
            GTEST_SKIP() << "no silent resolver of our own: " << why;
    }

    static std::string silentNames(const char *prefix) {
        std::string names;
        for (int i = 0; i < kSilentNames; ++i)
            names += std::string(prefix) + std::to_string(i) + ".olvane.test ";
        return names;
    }
};

// A scan of names that never resolve costs nothing beyond its window: a
// connect by name afterwards, from /etc/hosts, still gets through.
TEST_F(SilentResolverTest, AScanOfSilentNamesLeavesConnectsAlone) {
    EmulatorProcess emulator;
    const std::string port = std::to_string(emulator.device().port);
    {
        ScopedEnvironment targets("OLVANE_SCAN_TARGETS", silentNames("scan-").c_str());
        const Scan scan = scanOn(emulator.discoveryPort());
        EXPECT_EQ(scan.result, kSuccess);
    }
    for (const char *name : {"localhost", kListedName}) {
        SCOPED_TRACE(name);
        Handle handle(std::string(name) + ":" + port);
        EXPECT_NE(handle.get(), 0u) << GetLastError();
    }
}

// Connects to silent names hold every connect slot until the name server
// gives up; a name in /etc/hosts needs none of them.
TEST_F(SilentResolverTest, ANameInTheHostsFileNeverWaitsForTheNameServer) {
    EmulatorProcess emulator;
    const std::string port = std::to_string(emulator.device().port);
    std::vector<std::future<uint32_t>> silent;
    for (int i = 0; i < kSilentNames; ++i)
        silent.push_back(std::async(std::launch::async, [i, &port] {
            const std::string host = "connect-" + std::to_string(i) + ".olvane.test:" + port;
            Handle handle(host);
            return handle.get() == 0 ? GetLastError() : kSuccess;
        }));
    for (std::future<uint32_t> &result : silent)
        EXPECT_EQ(result.get(), 1203u) << "a name no one answers for";
    Handle handle(std::string(kListedName) + ":" + port);
    EXPECT_NE(handle.get(), 0u) << GetLastError();
}

} // namespace
