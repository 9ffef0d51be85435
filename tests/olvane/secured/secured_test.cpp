// Secured sessions end to end: the real library against the real device over
// TLS with pre-shared keys, the device's state read back through its control
// port after each case. Runs in a network namespace of its own (loopback only).
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "HeldHandshake.h"
#include "LibraryTest.h"
#include "Loopback.h"
#include "Polling.h"
#include "TempDir.h"
#include "TricklingRelay.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDenied = code::AccessDenied;
constexpr const char *kSerial = "OLV-000001";

// Test secrets, one per key: never real ones.
const std::string kOperatorSecret(64, 'a');
const std::string kMonitorSecret(64, 'b');
const std::string kLimitedSecret(64, 'c');
const std::string kSingleSecret(64, 'd');
const std::string kWrongSecret(64, 'e');
const std::string kProbeBefore(64, '1');
const std::string kProbeAfter(64, '2');

std::string deviceKeys() {
    return "# test keys\n"
           "op operator " +
           kOperatorSecret +
           "\n"
           "mon monitor " +
           kMonitorSecret +
           "\n"
           "lim operator " +
           kLimitedSecret +
           " lines=0-3 channels=1\n"
           "one operator " +
           kSingleSecret +
           " sessions=1\n"
           "far operator " +
           kOperatorSecret + " from=10.213.9.0/24\n";
}

class SecuredTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeDeviceKeys(deviceKeys(), 0600);
        ::setenv("OLVANE_KEYS", clientKeys_.c_str(), 1);
    }
    void TearDown() override {
        emu_.reset();
        ::unsetenv("OLVANE_KEYS");
    }

    void writeDeviceKeys(const std::string &text, mode_t mode) {
        dir_.write("device.keys", text, mode);
    }
    void writeClientKeys(const std::string &text, mode_t mode = 0600) {
        dir_.write("client.keys", text, mode);
    }

    // Connects and disconnects with that key; whether the device took it.
    bool connectsWith(const std::string &name, const std::string &secret) {
        useKey(name, secret);
        const uint32_t handle = ConnectA(emu_->device().host.c_str(), 0);
        if (handle != 0)
            Disconnect(handle);
        return handle != 0;
    }
    // Writes the device's key file anew and sends SIGHUP. The new file gives
    // the key `probe` a fresh secret, so the reload is done once that connects.
    void reloadKeys(const std::string &keys) {
        writeDeviceKeys(keys + "probe monitor " + kProbeAfter + "\n", 0600);
        ASSERT_EQ(::kill(emu_->pid(), SIGHUP), 0);
        ASSERT_TRUE(waitUntil([&] { return connectsWith("probe", kProbeAfter); }));
    }

    void startDevice(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--keys", deviceKeys_, "--inputs", "static"};
        args.insert(args.end(), extra.begin(), extra.end());
        emu_ = std::make_unique<EmulatorProcess>(args);
    }
    // The client's key file names this device by its host text.
    void useKey(const std::string &name, const std::string &secret, mode_t mode = 0600) {
        writeClientKeys(emu_->device().host + " " + name + " " + secret + "\n", mode);
    }
    nlohmann::json state() const { return emu_->stateJson(kSerial); }

    TempDir dir_;
    const std::string deviceKeys_ = dir_.path() + "/device.keys";
    const std::string clientKeys_ = dir_.path() + "/client.keys";
    std::unique_ptr<EmulatorProcess> emu_;
};

} // namespace

// The role and restrictions of a key against each kind of request: what it may
// do succeeds and shows in the device's state; what it may not gets 5, changes
// nothing, and the session goes on.
TEST_F(SecuredTest, RolesAndRestrictionsDecideEachRequest) {
    startDevice();
    struct Row {
        const char *what;
        const char *key;
        const std::string &secret;
        std::function<uint32_t(uint32_t)> call;
        uint32_t expected;
    };
    const Row rows[] = {
        {"operator configures", "op", kOperatorSecret,
         [](uint32_t h) { return configure(h, 0x00FF, 0xFF00); }, code::Success},
        {"operator writes", "op", kOperatorSecret, [](uint32_t h) { return writeAll(h, 0x0011); },
         code::Success},
        {"operator drives every channel", "op", kOperatorSecret,
         [](uint32_t h) { return DAC_OutputV(h, -1, 1.0); }, code::Success},
        {"monitor reads", "mon", kMonitorSecret,
         [](uint32_t h) {
             uint32_t v = 0;
             return readAll(h, v);
         },
         code::Success},
        {"monitor reads a range", "mon", kMonitorSecret,
         [](uint32_t h) {
             double lo = 0, hi = 0;
             return DAC_GetRange(h, 0, 0, &lo, &hi);
         },
         code::Success},
        {"monitor writes", "mon", kMonitorSecret, [](uint32_t h) { return writeAll(h, 0x00F0); },
         kDenied},
        {"monitor sets one line", "mon", kMonitorSecret,
         [](uint32_t h) { return writeMasked(h, 0x0040, 0x0040); }, kDenied},
        {"monitor sets one output", "mon", kMonitorSecret,
         [](uint32_t h) { return writeOutputs(h, 0x0040, 0x0040); }, kDenied},
        {"monitor configures", "mon", kMonitorSecret, [](uint32_t h) { return configure(h, 0, 0); },
         kDenied},
        {"monitor drives a channel", "mon", kMonitorSecret,
         [](uint32_t h) { return DAC_OutputV(h, 0, 2.0); }, kDenied},
        {"monitor enables outputs", "mon", kMonitorSecret, [](uint32_t h) { return DAC_Enable(h); },
         kDenied},
        {"limited writes its lines", "lim", kLimitedSecret,
         [](uint32_t h) { return writeAll(h, 0x0013); }, code::Success},
        {"limited writes line 4", "lim", kLimitedSecret,
         [](uint32_t h) { return writeAll(h, 0x0003); }, kDenied},
        {"limited sets output line 1", "lim", kLimitedSecret,
         [](uint32_t h) { return writeOutputs(h, 0x0002, 0x0002); }, code::Success},
        {"limited sets output line 4", "lim", kLimitedSecret,
         [](uint32_t h) { return writeOutputs(h, 0x0010, 0x0000); }, kDenied},
        {"limited sets line 1 alone", "lim", kLimitedSecret,
         [](uint32_t h) { return writeMasked(h, 0x0002, 0x0000); }, code::Success},
        {"limited sets line 4 alone", "lim", kLimitedSecret,
         [](uint32_t h) { return writeMasked(h, 0x0010, 0x0000); }, kDenied},
        {"limited configures line 9", "lim", kLimitedSecret,
         [](uint32_t h) { return configure(h, 0x0013, 0xFD00); }, kDenied},
        {"limited drives channel 1", "lim", kLimitedSecret,
         [](uint32_t h) { return DAC_OutputV(h, 1, 3.0); }, code::Success},
        {"limited drives channel 2", "lim", kLimitedSecret,
         [](uint32_t h) { return DAC_OutputV(h, 2, 3.0); }, kDenied},
        {"limited drives every channel", "lim", kLimitedSecret,
         [](uint32_t h) { return DAC_OutputV(h, -1, 4.0); }, kDenied},
        {"limited enables outputs", "lim", kLimitedSecret, [](uint32_t h) { return DAC_Enable(h); },
         kDenied},
        {"operator enables outputs", "op", kOperatorSecret,
         [](uint32_t h) { return DAC_Enable(h); }, code::Success},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        useKey(row.key, row.secret);
        Handle handle(emu_->device().host);
        ASSERT_NE(handle.get(), 0u) << "connect failed: " << GetLastError();
        const nlohmann::json before = state();
        EXPECT_EQ(row.call(handle), row.expected);
        if (row.expected == kDenied) {
            EXPECT_EQ(state()["latch"], before["latch"]);
            EXPECT_EQ(state()["direction"], before["direction"]);
            EXPECT_EQ(state()["dac"], before["dac"]);
            EXPECT_EQ(state()["enabled"], before["enabled"]);
            // The session goes on after a refusal.
            uint32_t levels = 0;
            EXPECT_EQ(readAll(handle, levels), code::Success);
        }
    }
    EXPECT_EQ(state()["latch"], 0x0011);
    EXPECT_EQ(state()["dac"][1]["set"], 3.0);
    EXPECT_EQ(state()["dac"][2]["set"], 1.0);
    EXPECT_EQ(state()["enabled"], true);
}

// Connects that must fail with 5, changing nothing on the device.
TEST_F(SecuredTest, ConnectsWithoutTheRightKeyFailWithAccessDenied) {
    startDevice();
    struct Row {
        const char *what;
        std::function<void()> prepare;
    };
    const Row rows[] = {
        {"wrong secret", [&] { useKey("op", kWrongSecret); }},
        {"unknown name", [&] { useKey("nobody", kOperatorSecret); }},
        {"no key at all", [&] { ::unlink(clientKeys_.c_str()); }},
        {"key from the wrong address", [&] { useKey("far", kOperatorSecret); }},
        {"client key file others can read", [&] { useKey("op", kOperatorSecret, 0644); }},
        {"a FIFO as the client key file",
         [&] {
             ::unlink(clientKeys_.c_str());
             ASSERT_EQ(::mkfifo(clientKeys_.c_str(), 0600), 0);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        row.prepare();
        const nlohmann::json before = state();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ConnectA(emu_->device().host.c_str(), 0), 0u);
        EXPECT_EQ(GetLastError(), kDenied);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_EQ(state()["latch"], before["latch"]);
        EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == 0; }));
    }
}

// Records cut across TCP segments, as a slow link delivers them: both ends
// wait for the rest of a record. OpenSSL keeps its errors per thread, and an
// application using OpenSSL itself may leave one there: it must not read as
// the failure of a read that only waits for more.
TEST_F(SecuredTest, RecordsCutAcrossSegmentsStillMakeEveryCall) {
    startDevice();
    TricklingRelay relay(emu_->device().port);
    const std::string host = "127.0.0.1:" + std::to_string(relay.port());
    writeClientKeys(host + " op " + kOperatorSecret + "\n");
    ERR_raise(ERR_LIB_SYS, EINVAL);
    const uint32_t handle = ConnectA(host.c_str(), 0);
    ASSERT_NE(handle, 0u) << GetLastError();
    for (uint32_t word : {0x00A5u, 0x005Au, 0x00FFu}) {
        ERR_raise(ERR_LIB_SYS, EINVAL);
        EXPECT_EQ(writeAll(handle, word), 0u);
        EXPECT_EQ(state()["latch"], word);
    }
    EXPECT_GT(relay.cuts(), 6);
    EXPECT_EQ(Disconnect(handle), 0u);
}

// A client holding a key for a device that serves plain text sends it no
// request: the device's request log shows none, and the connect fails with 5.
TEST_F(SecuredTest, AKeyNeverFallsBackToPlainText) {
    emu_ = std::make_unique<EmulatorProcess>();
    useKey("op", kOperatorSecret);
    EXPECT_EQ(ConnectA(emu_->device().host.c_str(), 0), 0u);
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_TRUE(emu_->logLines().empty());
    EXPECT_EQ(state()["sessions"], 0);
}

// A plain HELLO to a keyed device is answered 5 and the connection closes.
TEST_F(SecuredTest, PlainHelloToAKeyedDeviceGetsAccessDenied) {
    startDevice();
    FrameClient plain(emu_->device().port);
    const auto reply = plain.call(protocol::Op::Hello);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, kDenied);
    EXPECT_TRUE(plain.waitClosed());
}

TEST_F(SecuredTest, TheDeviceRefusesAKeyFileOthersCanRead) {
    for (const mode_t mode : {0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        writeDeviceKeys(deviceKeys(), mode);
        EXPECT_THROW(startDevice(), std::runtime_error);
    }
}

// sessions=1: the key's second session is refused with 170 while the first
// lasts, and another key connects meanwhile.
TEST_F(SecuredTest, AKeyCannotHoardSessions) {
    startDevice();
    useKey("one", kSingleSecret);
    Handle first(emu_->device().host);
    ASSERT_NE(first.get(), 0u);
    EXPECT_EQ(ConnectA(emu_->device().host.c_str(), 0), 0u);
    EXPECT_EQ(GetLastError(), code::Busy);
    useKey("op", kOperatorSecret);
    Handle other(emu_->device().host);
    EXPECT_NE(other.get(), 0u);
}

// An idle session is closed after idle-s; a client connects meanwhile.
TEST_F(SecuredTest, AnIdleSessionIsClosed) {
    startDevice({"--idle-s", "1"});
    useKey("op", kOperatorSecret);
    Handle idle(emu_->device().host);
    ASSERT_NE(idle.get(), 0u);
    EXPECT_EQ(state()["sessions"], 1);
    EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == 0; }, 5s));
    uint32_t levels = 0;
    EXPECT_NE(readAll(idle, levels), code::Success);
    Handle next(emu_->device().host);
    EXPECT_EQ(readAll(next, levels), code::Success);
}

// SIGHUP reads the keys again: the session of a key that is gone ends, the
// others go on, and the removed key no longer connects.
TEST_F(SecuredTest, ReloadEndsOnlyTheSessionsOfRemovedKeys) {
    startDevice();
    useKey("mon", kMonitorSecret);
    Handle removed(emu_->device().host);
    useKey("op", kOperatorSecret);
    Handle kept(emu_->device().host);
    ASSERT_NE(removed.get(), 0u);
    ASSERT_NE(kept.get(), 0u);
    writeDeviceKeys("op operator " + kOperatorSecret + "\n", 0600);
    ASSERT_EQ(::kill(emu_->pid(), SIGHUP), 0);
    EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == 1; }));
    uint32_t levels = 0;
    EXPECT_NE(readAll(removed, levels), code::Success);
    EXPECT_EQ(readAll(kept, levels), code::Success);
    useKey("mon", kMonitorSecret);
    EXPECT_EQ(ConnectA(emu_->device().host.c_str(), 0), 0u);
    EXPECT_EQ(GetLastError(), kDenied);
}

// A key file turned into a FIFO is refused on SIGHUP without waiting for a
// writer: the device answers at once, keeps the keys it had and serves on.
TEST_F(SecuredTest, AReloadRefusesAKeyFileThatIsAFifo) {
    startDevice();
    useKey("op", kOperatorSecret);
    Handle op(emu_->device().host);
    ASSERT_NE(op.get(), 0u) << GetLastError();
    ::unlink(deviceKeys_.c_str());
    ASSERT_EQ(::mkfifo(deviceKeys_.c_str(), 0600), 0);
    ASSERT_EQ(::kill(emu_->pid(), SIGHUP), 0);
    EXPECT_EQ(state()["sessions"], 1);
    uint32_t levels = 0;
    EXPECT_EQ(readAll(op, levels), code::Success);
    Handle again(emu_->device().host);
    EXPECT_NE(again.get(), 0u) << GetLastError();
}

// Connections from addresses outside the allow list are closed at accept.
TEST_F(SecuredTest, TheAllowListClosesOtherAddressesAtAccept) {
    startDevice({"--allow", "10.213.9.0/24"});
    useKey("op", kOperatorSecret);
    EXPECT_EQ(ConnectA(emu_->device().host.c_str(), 0), 0u);
    FrameClient raw(emu_->device().port);
    EXPECT_TRUE(raw.waitClosed());
    EXPECT_EQ(state()["sessions"], 0);
}

// Real hardware on a network address without keys does not start unless said
// on purpose; on loopback, with keys or with --insecure it does.
TEST(SecureByDefault, HardwareOnTheNetworkNeedsKeys) {
    const std::vector<std::string> hardware{"--iio-device",   "nonexistent-dac",
                                            "--iio-channels", "0",
                                            "--sysfs-root",   "/nonexistent/olvane-secured"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{OLVANE_DEVICE_PATH, "--port", "0", "--discovery-port", "0"};
        argv.insert(argv.end(), hardware.begin(), hardware.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProcess(argv, 10s);
    };
    const ProcessResult open = run({"--listen", "0.0.0.0"});
    EXPECT_EQ(open.exitCode, 1);
    EXPECT_NE(open.err.find("without keys"), std::string::npos) << open.err;
    EXPECT_NE(open.err.find("olvane key new"), std::string::npos) << open.err;
    // Past the check the missing DAC stops it, with that reason instead.
    for (const std::vector<std::string> &fine : {std::vector<std::string>{"--listen", "127.0.0.1"},
                                                 {"--listen", "0.0.0.0", "--insecure"}}) {
        const ProcessResult r = run(fine);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.find("without keys"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("bus/iio/devices"), std::string::npos) << r.err;
    }
}

// A key's line as one reload leaves it: whether a session under the old line
// may go on, whether a handshake begun anew gets in, and whether its session
// may then change line 8.
struct KeyChange {
    const char *what;
    std::string line; // the key `k` after the reload; empty: removed
    bool goesOn;
    bool admitsAnew;
    bool writesLine8;
};

// The line of the key `k` in the reload tests.
std::string lineOfK(const char *role, const std::string &secret, const char *options) {
    return std::string("k ") + role + " " + secret + " " + options + "\n";
}

constexpr const char *kOptions = "from=127.0.0.0/8 lines=0-15 channels=0-3 sessions=4";
const std::string kKeyLine = lineOfK("operator", kOperatorSecret, kOptions);

std::vector<KeyChange> keyChanges() {
    const std::string &s = kOperatorSecret;
    return {
        {"the line unchanged", kKeyLine, true, true, true},
        {"the key removed", "", false, false, false},
        {"another secret", lineOfK("operator", kMonitorSecret, kOptions), false, false, false},
        {"the role", lineOfK("monitor", s, kOptions), false, true, false},
        {"from= leaving the client out",
         lineOfK("operator", s, "from=10.213.9.0/24 lines=0-15 channels=0-3 sessions=4"), false,
         false, false},
        {"lines=", lineOfK("operator", s, "from=127.0.0.0/8 lines=0-7 channels=0-3 sessions=4"),
         false, true, false},
        {"channels=", lineOfK("operator", s, "from=127.0.0.0/8 lines=0-15 channels=0 sessions=4"),
         false, true, true},
        {"sessions=", lineOfK("operator", s, "from=127.0.0.0/8 lines=0-15 channels=0-3 sessions=3"),
         false, true, true},
    };
}

// SIGHUP with any change to a key's line ends the key's open sessions at
// once: its writes stop landing. A reload that leaves the line as it was
// leaves the session alone.
TEST_F(SecuredTest, AnyChangeToAKeysLineEndsItsOpenSessions) {
    for (const KeyChange &change : keyChanges()) {
        SCOPED_TRACE(change.what);
        writeDeviceKeys(kKeyLine + "probe monitor " + kProbeBefore + "\n", 0600);
        startDevice();
        useKey("k", kOperatorSecret);
        Handle open(emu_->device().host);
        ASSERT_NE(open.get(), 0u) << GetLastError();
        ASSERT_EQ(writeAll(open, 0x0001), code::Success);
        reloadKeys(change.line);
        EXPECT_EQ(writeAll(open, 0x0002) == code::Success, change.goesOn);
        EXPECT_EQ(state()["latch"], change.goesOn ? 0x0002 : 0x0001);
        EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == (change.goesOn ? 1 : 0); }));
    }
}

// A handshake that began before a reload starts a session only under the
// keys in force when it completes: whether the reload came after the
// ClientHello's first byte or after the device had judged all of it.
TEST_F(SecuredTest, AHandshakeUnderWayIsJudgedByTheKeysInForceWhenItEnds) {
    for (const bool judged : {false, true}) {
        for (const KeyChange &change : keyChanges()) {
            SCOPED_TRACE(std::string(change.what) +
                         (judged ? ", ClientHello judged" : ", one byte"));
            writeDeviceKeys(kKeyLine + "probe monitor " + kProbeBefore + "\n", 0600);
            startDevice();
            HeldHandshake held(emu_->device().port, "k", kOperatorSecret);
            ASSERT_TRUE(judged ? held.reachFinished() : held.sendFirstByte());
            // The device serves one connection at a time: once another
            // connects, it has taken what the held one sent.
            ASSERT_TRUE(connectsWith("probe", kProbeBefore));
            reloadKeys(change.line);
            // Judged before the reload, the handshake was let in under the
            // old line; one judged after it, under the new one.
            const bool expected = judged ? change.goesOn : change.admitsAnew;
            const bool started =
                (judged || held.reachFinished()) &&
                held.call(protocol::HelloRequest{}) == std::optional<uint32_t>(code::Success);
            EXPECT_EQ(started, expected);
            EXPECT_TRUE(waitUntil([&] { return state()["sessions"] == (expected ? 1 : 0); }));
            if (started) {
                EXPECT_EQ(held.call(protocol::WriteAllRequest{0x0100}),
                          change.writesLine8 ? code::Success : kDenied);
            }
        }
    }
}

namespace {

// An OpenSSL configuration whose TLS defaults offer only `groups`, as a
// system's may.
std::string groupsConfig(const TempDir &dir, const std::string &groups) {
    return dir.write("openssl-" + std::to_string(groups.size()) + ".cnf",
                     "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                     "[tls]\nGroups = " +
                         groups + "\n");
}

// The groups of the key shares of the ClientHello at the start of `bytes`,
// in order; empty when it is not one.
std::vector<uint16_t> keyShareGroups(const std::vector<uint8_t> &bytes) {
    size_t at = 5 + 4 + 2 + 32; // record and handshake headers, version, random
    const auto u16 = [&](size_t i) { return static_cast<size_t>(bytes[i] << 8 | bytes[i + 1]); };
    const auto has = [&](size_t n) { return at + n <= bytes.size(); };
    if (!has(1) || bytes[0] != 22)
        return {};
    at += 1 + bytes[at]; // session id
    if (!has(2))
        return {};
    at += 2 + u16(at); // cipher suites
    if (!has(1))
        return {};
    at += 1 + bytes[at]; // compression methods
    if (!has(2))
        return {};
    const size_t end = std::min(bytes.size(), at + 2 + u16(at));
    for (at += 2; at + 4 <= end; at += 4 + u16(at + 2)) {
        if (u16(at) != 0x0033) // key_share
            continue;
        std::vector<uint16_t> groups;
        const size_t sharesEnd = std::min(end, at + 6 + u16(at + 4));
        for (size_t share = at + 6; share + 4 <= sharesEnd; share += 4 + u16(share + 2))
            groups.push_back(static_cast<uint16_t>(u16(share)));
        return groups;
    }
    return {};
}

constexpr uint16_t kX25519 = 0x001d;

} // namespace

// A key exchange on P-384 or P-521 costs each end a millisecond and more,
// on X25519 some 25 us: both ends use X25519 whatever the system's OpenSSL
// configuration puts first or leaves out.
TEST_F(SecuredTest, TheKeyExchangeIsX25519WhateverTheSystemPrefers) {
    // The device, told to take P-384 and P-521 alone, takes X25519 from the
    // library, which offers nothing slower.
    ::setenv("OPENSSL_CONF", groupsConfig(dir_, "P-384:P-521").c_str(), 1);
    startDevice();
    ::unsetenv("OPENSSL_CONF");
    EXPECT_TRUE(connectsWith("op", kOperatorSecret));

    // The library (the tool's) offers X25519 first where the system puts
    // P-384 first; the ClientHello is taken by a listener of the test's own.
    uint16_t port = 0;
    const int listener = bindLoopback(SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 1), 0);
    writeClientKeys("127.0.0.1:" + std::to_string(port) + " op " + kOperatorSecret + "\n");
    ChildProcess tool({OLVANE_TOOL_PATH, "info", "127.0.0.1:" + std::to_string(port)},
                      {"OPENSSL_CONF=" + groupsConfig(dir_, "P-384:P-521:P-256:X25519")});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_GT(pollUntil(&waiting, 1, deadline), 0) << "the tool never connected";
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(peer, 0);
    std::vector<uint8_t> hello(5);
    ASSERT_TRUE(readExactly(peer, hello.data(), 5, 10000));
    hello.resize(5 + static_cast<size_t>(hello[3] << 8 | hello[4]));
    ASSERT_TRUE(readExactly(peer, hello.data() + 5, hello.size() - 5, 10000));
    ::close(peer);
    const auto groups = keyShareGroups(hello);
    ASSERT_FALSE(groups.empty()) << "no key share";
    EXPECT_EQ(groups.front(), kX25519) << ::testing::PrintToString(groups);
    EXPECT_TRUE(tool.waitExit(10s));
}
