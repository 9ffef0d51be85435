// Every error code of the library produced for real: by the emulator's fault
// commands, by peers that break the protocol, and by a network namespace
// without a network.
#include "EmulatorProcess.h"
#include "FakePeers.h"
#include "LibraryTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace olvane;
using namespace olvane::test;
namespace proto = olvane::protocol;

namespace {

// Every call that takes a handle, with valid arguments; each returns its result.
std::vector<std::pair<const char *, std::function<uint32_t(uint32_t)>>> everyCall() {
    return {
        {"DIO_ReadDirection",
         [](uint32_t h) {
             uint32_t word = 0;
             return readDirection(h, word);
         }},
        {"DIO_ReadAll",
         [](uint32_t h) {
             uint32_t word = 0;
             return readAll(h, word);
         }},
        {"DIO_WriteAll",
         [](uint32_t h) {
             uint32_t length = OLVANE_LINE_WORD_SIZE, word = 1;
             return DIO_WriteAll(h, &length, &word);
         }},
        {"DIO_Configure",
         [](uint32_t h) {
             uint32_t length = OLVANE_LINE_WORD_SIZE, data = 0, direction = 0xFFFF;
             return DIO_Configure(h, &length, &data, &direction);
         }},
        {"DAC_GetRange",
         [](uint32_t h) {
             double low = 0, high = 0;
             return DAC_GetRange(h, 0, 0, &low, &high);
         }},
        {"DAC_OutputV", [](uint32_t h) { return DAC_OutputV(h, 0, 1.0); }},
        {"DAC_Enable", [](uint32_t h) { return DAC_Enable(h); }},
    };
}

// After a failure that kills the handle, every call fails with that same code
// until Disconnect, and then with 6.
void expectDeadWith(uint32_t handle, uint32_t code) {
    for (const auto &[name, call] : everyCall())
        EXPECT_EQ(call(handle), code) << name;
    EXPECT_EQ(Disconnect(handle), code::Success);
    for (const auto &[name, call] : everyCall())
        EXPECT_EQ(call(handle), code::InvalidHandle) << name;
}

class ErrorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--sessions", "2"});
    }
    const EmulatedDevice &device() const { return emulator->device(); }
    std::string serial() const { return device().serial; }

    std::unique_ptr<EmulatorProcess> emulator;
};

TEST_F(ErrorsTest, NothingListensIsRefused) {
    const std::string port = std::to_string(unusedTcpPort());
    for (const std::string &host : {"127.0.0.1:" + port, "[::1]:" + port, "localhost:" + port}) {
        SetLastError(0);
        EXPECT_EQ(ConnectA(host.c_str(), 0), 0u) << host;
        EXPECT_EQ(GetLastError(), code::ConnectionRefused) << host;
    }
}

TEST_F(ErrorsTest, SessionLimitIsBusy) {
    Handle first(device().host);
    Handle second(device().host);
    ASSERT_NE(first.get(), 0u);
    ASSERT_NE(second.get(), 0u);
    EXPECT_EQ(ConnectA(device().host.c_str(), 0), 0u);
    EXPECT_EQ(GetLastError(), code::Busy);
    uint32_t levels = 0;
    EXPECT_EQ(readAll(first, levels), code::Success) << "the refused session harms no other";
}

// A fault of the device kills a connected handle with one code, which every
// later call repeats even after the device has recovered; a new connect during
// the fault fails with the same code (a dropped device takes new sessions).
TEST(DeviceFaultTest, FaultsKillTheHandle) {
    const struct {
        const char *fault;
        const char *recover;
        uint32_t code;
        bool connectFails;
    } cases[] = {
        {"stall * on", "stall * off", code::Timeout, true},
        {"drop *", nullptr, code::ConnectionAborted, false},
        {"garbage * on", "garbage * off", code::InvalidData, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        EmulatorProcess emulator;
        Handle handle(emulator.device().host);
        ASSERT_NE(handle.get(), 0u);
        ASSERT_EQ(emulator.control(c.fault), "ok");
        if (c.connectFails) {
            EXPECT_EQ(ConnectA(emulator.device().host.c_str(), 0), 0u);
            EXPECT_EQ(GetLastError(), c.code);
        }
        uint32_t levels = 0;
        EXPECT_EQ(readAll(handle, levels), c.code);
        if (c.recover)
            ASSERT_EQ(emulator.control(c.recover), "ok");
        expectDeadWith(handle.get(), c.code);
    }
}

// The first request times out while the device still works on it; its reply
// arrives later and must never be taken for the answer to anything.
TEST_F(ErrorsTest, LateReplyNeverAnswersTheNextCall) {
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    uint32_t length = OLVANE_LINE_WORD_SIZE, data = 0x1111, direction = 0;
    ASSERT_EQ(DIO_Configure(handle, &length, &data, &direction), code::Success);
    ASSERT_EQ(emulator->control("delay * dio_read_all 400"), "ok");
    uint32_t levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Timeout);
    ASSERT_EQ(emulator->control("delay * * 0"), "ok");
    data = 0x2222;
    Handle other(device().host);
    ASSERT_NE(other.get(), 0u);
    ASSERT_EQ(DIO_WriteAll(other, &length, &data), code::Success);
    levels = 0;
    EXPECT_EQ(readAll(handle, levels), code::Timeout) << "the timed-out handle stays dead";
    EXPECT_EQ(levels, 0u);
    EXPECT_EQ(readAll(other, levels), code::Success);
    EXPECT_EQ(levels, 0x2222u);
}

TEST(NoNetworkTest, UnreachableAddressIsNoNetwork) {
    struct Outcome {
        uint32_t handle = 1;
        uint32_t connectCode = 0;
        uint32_t scanResult = 0;
    } outcome;
    std::string why;
    const bool ran = runWithoutNetwork(
        [](void *context) {
            auto &o = *static_cast<Outcome *>(context);
            o.handle = ConnectA("127.0.0.1:47800", 0);
            o.connectCode = GetLastError();
            char buffer[16];
            uint32_t required = 0;
            o.scanResult = ScanForDevicesA(sizeof buffer, buffer, &required);
        },
        &outcome, why);
    if (!ran)
        GTEST_SKIP() << why;
    EXPECT_EQ(outcome.handle, 0u);
    EXPECT_EQ(outcome.connectCode, code::NoNetwork);
    EXPECT_EQ(outcome.scanResult, code::NoNetwork) << "no probe could be sent at all";
}

// Lowers the soft descriptor limit to the lowest free descriptor for the scope,
// so that the next socket fails with EMFILE.
class OutOfDescriptors {
public:
    OutOfDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = before_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~OutOfDescriptors() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    OutOfDescriptors(const OutOfDescriptors &) = delete;
    OutOfDescriptors &operator=(const OutOfDescriptors &) = delete;

private:
    rlimit before_{};
};

// A process out of descriptors is told so, not that the network is gone.
TEST_F(ErrorsTest, OutOfDescriptorsIsTooManyOpenFiles) {
    OLVANE_REQUIRE_SANDBOX();
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator->discoveryPort()).c_str(), 1);
    // Only the library runs while descriptors are out: a sanitizer's own checks
    // of test code need descriptors to read memory maps, and hang without them.
    const std::string host = device().host;
    uint32_t handle = 0;
    uint32_t connectCode = 0;
    uint32_t scanResult = 0;
    {
        OutOfDescriptors limit;
        handle = ConnectA(host.c_str(), 0);
        connectCode = GetLastError();
        char buffer[64];
        uint32_t required = 0;
        scanResult = ScanForDevicesA(sizeof buffer, buffer, &required);
    }
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(connectCode, code::TooManyOpenFiles);
    EXPECT_EQ(scanResult, code::TooManyOpenFiles);
    // With descriptors back, the same calls work.
    Handle again(device().host);
    EXPECT_NE(again.get(), 0u) << GetLastError();
}

// Peers that answer the handshake properly and then break the protocol in one
// way each: the client must never take such a reply for an answer.
TEST(BrokenPeerTest, RepliesOutsideTheProtocol) {
    using Mangle = std::function<std::vector<uint8_t>(const proto::Frame &)>;
    const uint32_t levels = 0x1234;
    std::vector<uint8_t> word;
    proto::putU32(word, levels);
    const struct {
        const char *what;
        Mangle reply;
        uint32_t expected;
    } cases[] = {
        {"proper", [&](const proto::Frame &r) { return replyTo(r, word); }, code::Success},
        {"wrong request id",
         [&](const proto::Frame &r) {
             proto::Frame other = r;
             other.header.requestId += 1;
             return replyTo(other, word);
         },
         code::InvalidData},
        {"wrong operation",
         [&](const proto::Frame &r) {
             proto::Frame other = r;
             other.header.op = static_cast<uint8_t>(proto::Op::DioReadDirection);
             return replyTo(other, word);
         },
         code::InvalidData},
        {"bad magic",
         [&](const proto::Frame &r) {
             auto bytes = replyTo(r, word);
             bytes[0] ^= 0xFF;
             return bytes;
         },
         code::InvalidData},
        {"bad version",
         [&](const proto::Frame &r) {
             auto bytes = replyTo(r, word);
             bytes[4] = 2;
             return bytes;
         },
         code::InvalidData},
        {"payload too short",
         [&](const proto::Frame &r) { return replyTo(r, std::span(word).first(2)); },
         code::InvalidData},
        {"status with payload", [&](const proto::Frame &r) { return replyTo(r, word, 31); },
         code::InvalidData},
        {"text",
         [](const proto::Frame &) {
             const std::string text = "HTTP/1.0 400 Bad Request\r\n\r\n";
             return std::vector<uint8_t>(text.begin(), text.end());
         },
         code::InvalidData},
        {"half a frame then nothing",
         [&](const proto::Frame &r) {
             auto bytes = replyTo(r, word);
             bytes.resize(10);
             return bytes;
         },
         code::Timeout},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](int fd) {
            proto::Frame request;
            if (!readFrame(fd, request))
                return;
            writeBytes(fd, replyTo(request, fakeIdentity()));
            if (readFrame(fd, request))
                writeBytes(fd, c.reply(request));
        });
        Handle handle("127.0.0.1:" + std::to_string(server.port()));
        ASSERT_NE(handle.get(), 0u) << GetLastError();
        uint32_t got = 0;
        EXPECT_EQ(readAll(handle, got), c.expected);
        if (c.expected == code::Success)
            EXPECT_EQ(got, levels);
        else
            expectDeadWith(handle, c.expected);
    }
}

TEST(BrokenPeerTest, HandshakesOutsideTheProtocol) {
    const struct {
        const char *what;
        std::function<void(int)> script;
        uint32_t expected;
    } cases[] = {
        {"junk at once",
         [](int fd) {
             const std::string text = "SSH-2.0-OpenSSH_9.2\r\n";
             writeBytes(fd, std::vector<uint8_t>(text.begin(), text.end()));
         },
         code::InvalidData},
        {"identity too short",
         [](int fd) {
             proto::Frame request;
             const std::vector<uint8_t> identity = fakeIdentity();
             if (readFrame(fd, request))
                 writeBytes(fd, replyTo(request, std::span(identity).first(8)));
         },
         code::InvalidData},
        {"closes without a word", [](int fd) { ::shutdown(fd, SHUT_RDWR); },
         code::ConnectionAborted},
        {"never answers", [](int) {}, code::Timeout},
        {"refuses with a code",
         [](int fd) {
             proto::Frame request;
             if (readFrame(fd, request))
                 writeBytes(fd, replyTo(request, {}, 5));
         },
         5u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        SetLastError(0);
        EXPECT_EQ(ConnectA(("127.0.0.1:" + std::to_string(server.port())).c_str(), 0), 0u);
        EXPECT_EQ(GetLastError(), c.expected);
    }
}

} // namespace

namespace {

// GetConnectAdviceA's buffer rules: the size is said first, nothing is
// written to a buffer it does not fit, and the advice fills one it fits.
TEST(ConnectAdvice, SaysItsSizeAndFillsOnlyABufferItFits) {
    const TempDir dir;
    ::setenv("OLVANE_KEYS", (dir.path() + "/none").c_str(), 1);
    const std::string advice =
        "this device requires a key: `olvane key new` on the board, then `olvane key add`";
    uint32_t needed = 0;
    EXPECT_EQ(GetConnectAdviceA(nullptr, nullptr, 0, &needed), code::InvalidParameter);
    EXPECT_EQ(GetConnectAdviceA("127.0.0.1:1", nullptr, 0, nullptr), code::InvalidParameter);
    EXPECT_EQ(GetConnectAdviceA("127.0.0.1:1", nullptr, 8, &needed), code::InvalidParameter);
    ASSERT_EQ(GetConnectAdviceA("127.0.0.1:1", nullptr, 0, &needed), code::Success);
    EXPECT_EQ(needed, advice.size() + 1);
    std::string text(needed, '#');
    ASSERT_EQ(GetConnectAdviceA("127.0.0.1:1", text.data(), needed - 1, &needed), code::Success);
    EXPECT_EQ(text, std::string(needed, '#')) << "written to a buffer too small";
    ASSERT_EQ(GetConnectAdviceA("127.0.0.1:1", text.data(), needed, &needed), code::Success);
    EXPECT_EQ(text, advice + '\0');
    ::unsetenv("OLVANE_KEYS");
}

} // namespace
