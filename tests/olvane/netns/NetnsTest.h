// Network namespaces made by a test and removed after it, joined by veth pairs
// or a bridge, with olvane-device processes inside them. Addresses in them
// exist only there. Needs root and `ip netns`; a test skips without.
#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace olvane::test {

inline constexpr auto kCommandLimit = std::chrono::seconds(10);
inline constexpr auto kReadyLimit = std::chrono::seconds(20);

struct Host {
    std::string name; // namespace
    std::string address;
};

class NetnsTest : public ::testing::Test {
protected:
    // Runs even when SetUp or the test failed half-way.
    void TearDown() override;

    // False when namespaces cannot be made here (no root, no ip netns).
    bool addNamespace(const std::string &name, std::string &why);

    // Namespaces of an earlier run that was killed before its TearDown: named
    // after a process that no longer exists.
    static void removeLeftovers();

    static ProcessResult ip(const std::vector<std::string> &args);
    static void run(const std::vector<std::string> &args);

    // Gives the host its /24 address on eth0 and brings eth0 and loopback up.
    static void bringUp(const Host &host, const std::string &broadcast);
    // Joins two namespaces by a veth pair, eth0 on each side, and brings both up.
    static void joinByVeth(const Host &a, const Host &b, const std::string &broadcast);
    // Makes the namespaces of a and b, each name ending in this process's id,
    // and joins them by a veth pair, after removing a killed run's leftovers.
    // False when namespaces cannot be made here (why says; the test skips),
    // or when the second one failed (a failure is added too).
    bool addJoinedPair(Host &a, Host &b, const std::string &broadcast, std::string &why);

    // Starts an emulator in the host's namespace, listening on every address;
    // returns its control port once it is ready.
    std::string startEmulator(const Host &host, const std::vector<std::string> &extra);

    std::vector<std::string> created_;
    std::vector<std::string> files_;       // removed after the test
    std::vector<std::string> directories_; // removed after the files, last first
    std::vector<std::unique_ptr<ChildProcess>> emulators_;
};

// Moves the calling thread into a namespace made by NetnsTest until it goes
// out of scope. Processes the thread starts meanwhile run there, and its
// sockets (a device's loopback control port) reach that namespace's addresses.
class InNamespace {
public:
    explicit InNamespace(const std::string &name);
    ~InNamespace();
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;

private:
    int home_ = -1;
};

} // namespace olvane::test
