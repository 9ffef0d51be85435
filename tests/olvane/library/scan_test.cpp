// The network scan against real emulators. Scans run only inside the test's own
// network namespace, where loopback is the only interface.
#include "EmulatorProcess.h"
#include "FakePeers.h"
#include "LibraryTest.h"
#include "ReplyFlood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace olvane;
using namespace olvane::test;

namespace {

constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 64;

// The buffer handed to the scan, with guard bytes on both sides.
struct GuardedBuffer {
    explicit GuardedBuffer(uint32_t length)
        : length(length), bytes(kGuardBytes + length + kGuardBytes, kGuard) {}
    char *data() { return bytes.data() + kGuardBytes; }
    bool guardsIntact() const {
        return std::all_of(
                   bytes.begin(), bytes.begin() + kGuardBytes,
                   [](char c) { return c == kGuard; }) &&
               std::all_of(
                   bytes.end() - kGuardBytes, bytes.end(), [](char c) { return c == kGuard; });
    }
    bool untouched() const {
        return std::all_of(
            bytes.begin(), bytes.end(), [](char c) { return c == kGuard; });
    }
    std::string text(uint32_t count) { return std::string(data(), count); }

    uint32_t length;
    std::vector<char> bytes;
};

std::multiset<std::string> hostsOf(const EmulatorProcess &emulator) {
    std::multiset<std::string> hosts;
    for (const EmulatedDevice &device : emulator.devices())
        hosts.insert(device.host);
    return hosts;
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { OLVANE_REQUIRE_SANDBOX(); }
};

TEST_F(ScanTest, NoDeviceIsAnEmptySuccess) {
    const Scan scan = scanOn(unusedUdpPort(), 16);
    EXPECT_EQ(scan.result, code::Success);
    EXPECT_EQ(scan.required, 0u);
    EXPECT_EQ(scan.text, "");
}

TEST_F(ScanTest, OneDevice) {
    EmulatorProcess emulator;
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.result, code::Success);
    EXPECT_EQ(scan.text, emulator.device().host + "\n");
    EXPECT_EQ(scan.required, scan.text.size());
}

TEST_F(ScanTest, DeviceOnTheDefaultPortIsListedWithoutPort) {
    // The default port is free inside our own network namespace.
    EmulatorProcess emulator({"--port", "47800"});
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.text, "127.0.0.1\n");
    Handle handle("127.0.0.1");
    EXPECT_NE(handle.get(), 0u) << GetLastError();
}

TEST_F(ScanTest, DeviceWithDiscoveryOffIsNotListed) {
    EmulatorProcess emulator({"--devices", "2"});
    ASSERT_EQ(emulator.control("discovery " + emulator.device(0).serial + " off"), "ok");
    const Scan scan = scanOn(emulator.discoveryPort());
    EXPECT_EQ(scan.text, emulator.device(1).host + "\n");
}

// A thousand devices: each listed exactly once; a list longer than the buffer
// sets the required length and leaves the buffer as it was; an exact fit gets
// no NUL, one more byte of room does.
TEST_F(ScanTest, AThousandDevicesAndBuffersOfEverySize) {
    EmulatorProcess emulator({"--devices", "1000"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);

    GuardedBuffer small(1024);
    uint32_t required = 0;
    ASSERT_EQ(ScanForDevicesA(small.length, small.data(), &required), code::Success);
    EXPECT_GT(required, 1024u);
    EXPECT_TRUE(small.untouched()) << "nothing written when the list does not fit";

    GuardedBuffer exact(required);
    uint32_t again = 0;
    ASSERT_EQ(ScanForDevicesA(exact.length, exact.data(), &again), code::Success);
    ASSERT_EQ(again, required) << "every device answers every scan";
    EXPECT_TRUE(exact.guardsIntact()) << "an exact fit writes no NUL after the list";
    EXPECT_EQ(linesOf(exact.text(again)), hostsOf(emulator));

    GuardedBuffer roomy(required + 1);
    ASSERT_EQ(ScanForDevicesA(roomy.length, roomy.data(), &again), code::Success);
    ASSERT_EQ(again, required);
    EXPECT_TRUE(roomy.guardsIntact());
    EXPECT_EQ(roomy.data()[required], '\0');
    EXPECT_EQ(linesOf(roomy.text(again)), hostsOf(emulator));

    uint32_t sizeOnly = 0;
    ASSERT_EQ(ScanForDevicesA(0, nullptr, &sizeOnly), code::Success);
    EXPECT_EQ(sizeOnly, required) << "a null buffer of length 0 asks for the size";
}

TEST_F(ScanTest, ForeignAndMalformedRepliesAreIgnored) {
    EmulatorProcess emulator;
    DiscoveryRelay relay(emulator.discoveryPort());
    const Scan scan = scanOn(relay.port());
    EXPECT_EQ(scan.result, code::Success);
    EXPECT_EQ(scan.text, emulator.device().host + "\n");
}

} // namespace

namespace {

// docs/protocol.md promises this many at most.
constexpr size_t kMostHostsListed = 10000;
constexpr auto kScanWindow = std::chrono::milliseconds(500);
// What a scan may take beyond its window while the network floods it. The
// sanitizers slow every read several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kFloodSlack = std::chrono::milliseconds(400);
#else
constexpr auto kFloodSlack = std::chrono::milliseconds(50);
#endif

struct FloodCase {
    const char *name;
    uint32_t serials; // 0: a new serial in every reply
    size_t listed;    // at most
};

// Four senders answer one probe as fast as they can: the scan still ends with
// its window, lists no more than the documented number of hosts, and the
// replies to another scan's nonce mixed in are never listed.
TEST_F(ScanTest, AFloodOfRepliesEndsWithTheWindow) {
    const FloodCase cases[] = {
        {"every reply a new device: the list fills up", 0, kMostHostsListed},
        {"the same thousand devices over and over", 1000, 1000},
    };
    for (const FloodCase &c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFlood flood(4, c.serials);
        ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(flood.port()).c_str(), 1);
        std::vector<char> buffer(4 << 20);
        uint32_t required = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t result =
            ScanForDevicesA(static_cast<uint32_t>(buffer.size()), buffer.data(), &required);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(result, code::Success);
        ASSERT_LE(required, buffer.size());
        const std::multiset<std::string> lines = linesOf(std::string(buffer.data(), required));
        // A slow machine may not get that many replies out within the window.
        EXPECT_LE(lines.size(), c.listed);
        EXPECT_GT(lines.size(), 0u);
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1u)
            << "every flooding reply names the same host";
        EXPECT_LT(took, kScanWindow + kFloodSlack)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, "
            << flood.sent() << " datagrams sent";
        std::printf("[ flood    ] %s: %lld ms, %zu listed, %llu datagrams sent\n", c.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    lines.size(), static_cast<unsigned long long>(flood.sent()));
    }
}

// Stops a process for the scope: a stopped emulator answers no probe.
class Paused {
public:
    explicit Paused(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Paused() { ::kill(pid_, SIGCONT); }
    Paused(const Paused &) = delete;
    Paused &operator=(const Paused &) = delete;

private:
    pid_t pid_;
};

// The usual pair of calls, a small buffer and then one with room, costs one
// scan window: the second call gets the first call's list, and only once.
TEST_F(ScanTest, ARetryWithRoomGetsTheListThatDidNotFit) {
    EmulatorProcess emulator({"--devices", "1000"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    GuardedBuffer small(1024);
    uint32_t required = 0;
    ASSERT_EQ(ScanForDevicesA(small.length, small.data(), &required), code::Success);
    ASSERT_GT(required, small.length);
    {
        // No device can answer now: only the list kept from the first call can name them.
        Paused paused(emulator.pid());
        GuardedBuffer roomy(required + 1);
        uint32_t again = 0;
        ASSERT_EQ(ScanForDevicesA(roomy.length, roomy.data(), &again), code::Success);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(again, required);
        EXPECT_EQ(linesOf(roomy.text(again)), hostsOf(emulator)) << "each device once";
        EXPECT_TRUE(roomy.guardsIntact());
        std::printf("[ retry    ] 1000 devices, 1024 bytes then room: %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

        ASSERT_EQ(ScanForDevicesA(roomy.length, roomy.data(), &again), code::Success);
        EXPECT_EQ(again, 0u) << "the kept list is given out once; the next call scans afresh";
    }
}

// A call whose settings differ from the scan that did not fit scans afresh.
TEST_F(ScanTest, TheKeptListServesOnlyTheSameSettings) {
    EmulatorProcess first({"--devices", "100"});
    EmulatorProcess second({"--first-serial", "5000"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(first.discoveryPort()).c_str(), 1);
    uint32_t required = 0;
    char small[16];
    ASSERT_EQ(ScanForDevicesA(sizeof small, small, &required), code::Success);
    ASSERT_GT(required, sizeof small);
    const Scan other = scanOn(second.discoveryPort());
    EXPECT_EQ(other.text, second.device().host + "\n");
}

// Where the probes go: the variable, else the user's file, else the system's,
// else every interface's broadcast and loopback. Anything but a regular file
// at a path counts as missing. The emulator's discovery
// socket listens on 127.0.0.1 only, so a probe to 127.0.0.2 finds nothing.
TEST_F(ScanTest, ScanTargetsFromTheVariableAndTheFilesInTheirOrder) {
    EmulatorProcess emulator;
    const std::string found = emulator.device().host + "\n";
    char directory[] = "/tmp/libscan-targets-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string config = std::string(directory) + "/config";
    const std::string userFile = config + "/olvane/scan-targets";
    const std::string systemFile = std::string(directory) + "/system-scan-targets";
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((config + "/olvane").c_str(), 0700), 0);
    const auto write = [](const std::string &path, const char *text) {
        FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    };
    ScopedEnvironment home("XDG_CONFIG_HOME", config.c_str());
    ScopedEnvironment system("OLVANE_SYSTEM_SCAN_TARGETS", systemFile.c_str());

    // What stands at the user's path besides a file with the text.
    enum class At { File, Directory, Fifo };
    struct Case {
        const char *name;
        const char *variable; // nullptr: unset
        const char *user;     // nullptr: no such file
        const char *system;
        bool listed;
        At at = At::File;
    };
    // Cut by the 64 KiB read limit right after "127.0.0.1" of "127.0.0.12".
    const std::string lastCut = "#" + std::string((64 << 10) - 11, '-') + "\n127.0.0.12\n";
    const Case cases[] = {
        {"no setting: loopback among the defaults", nullptr, nullptr, nullptr, true},
        {"variable", "127.0.0.1", nullptr, nullptr, true},
        {"variable, elsewhere", "127.0.0.2", nullptr, nullptr, false},
        {"variable with commas, spaces and a name", " 127.0.0.2,localhost ,", nullptr, nullptr,
         true},
        {"blank variable: nowhere", " ", nullptr, nullptr, false},
        {"variable over the files", "127.0.0.2", "127.0.0.1\n", "127.0.0.1\n", false},
        {"user file", nullptr, "# devices\n127.0.0.2\n127.0.0.1 # the bench\n", nullptr, true},
        {"user file over the system's", nullptr, "127.0.0.2\n", "127.0.0.1\n", false},
        {"empty user file: nowhere", nullptr, "# none\n", "127.0.0.1\n", false},
        {"system file", nullptr, nullptr, "127.0.0.1\n", true},
        {"system file, elsewhere", nullptr, nullptr, "127.0.0.2\n", false},
        {"texts that are no target are skipped", "127.0.0.1:1,[::1],0x7f.1,127.1", nullptr, nullptr,
         false},
        {"a comment in the variable", "127.0.0.2 # 127.0.0.1", nullptr, nullptr, false},
        {"user path a directory: the system file", nullptr, nullptr, "127.0.0.1\n", true,
         At::Directory},
        {"user path a FIFO: the system file, at once", nullptr, nullptr, "127.0.0.1\n", true,
         At::Fifo},
        {"a target cut by the read limit is dropped", nullptr, lastCut.c_str(), nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(userFile.c_str());
        ::rmdir(userFile.c_str());
        ::unlink(systemFile.c_str());
        if (c.user)
            write(userFile, c.user);
        if (c.at == At::Directory)
            ASSERT_EQ(::mkdir(userFile.c_str(), 0700), 0);
        if (c.at == At::Fifo)
            ASSERT_EQ(::mkfifo(userFile.c_str(), 0600), 0);
        if (c.system)
            write(systemFile, c.system);
        ScopedEnvironment variable("OLVANE_SCAN_TARGETS", c.variable);
        const Scan scan = scanOn(emulator.discoveryPort());
        EXPECT_EQ(scan.result, code::Success);
        EXPECT_EQ(scan.text, c.listed ? found : "");
    }
    ::unlink(userFile.c_str());
    ::rmdir(userFile.c_str());
    ::unlink(systemFile.c_str());
    ::rmdir((config + "/olvane").c_str());
    ::rmdir(config.c_str());
    ::rmdir(directory);
}

} // namespace
