// Every call of the library against the real emulator over loopback.
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace olvane;
using namespace olvane::test;

namespace {

// One emulator serves the whole suite, so lines, outputs and faults set by one test are still
// there for the next. A test that changes what another relies on has to put it back.
class CallsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator = new EmulatorProcess({"--inputs", "static"}); }
    static void TearDownTestSuite() {
        delete emulator;
        emulator = nullptr;
    }
    static const EmulatedDevice &device() { return emulator->device(); }
    // The emulator's own view of the device, fetched without the library, so a write can be
    // checked other than by reading it back through the same code.
    static nlohmann::json state() { return emulator->stateJson(device().serial); }

    static EmulatorProcess *emulator;
};

EmulatorProcess *CallsTest::emulator = nullptr;

TEST_F(CallsTest, DigitalLinesRoundTrip) {
    // A fixed pattern on the inputs, so that exact levels can be expected below.
    ASSERT_EQ(emulator->control("inputs * 0000C3C3"), "ok");
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    EXPECT_EQ(GetLastError(), 0u);

    uint32_t direction = 0;
    ASSERT_EQ(readDirection(handle, direction), code::Success);
    // Holds only while no earlier test has left lines as outputs, which is why this test ends by
    // making them inputs again.
    EXPECT_EQ(direction, 0xFFFFu) << "power-up: all inputs";
    uint32_t levels = 0;
    ASSERT_EQ(readAll(handle, levels), code::Success);
    EXPECT_EQ(levels, 0xC3C3u) << "inputs read the stimulus";

    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t data = 0x00A5;
    // A set bit is an input and a clear one an output, so the low byte drives and the high byte
    // listens.
    uint32_t newDirection = 0xFF00; // port A outputs, port B inputs
    ASSERT_EQ(DIO_Configure(handle, &length, &data, &newDirection), code::Success);
    ASSERT_EQ(readDirection(handle, direction), code::Success);
    EXPECT_EQ(direction, 0xFF00u);
    ASSERT_EQ(readAll(handle, levels), code::Success);
    // The high byte C3 comes from the stimulus C3C3 and the low byte A5 from the data 00A5.
    EXPECT_EQ(levels, 0xC3A5u) << "outputs read their latch, inputs the stimulus";

    data = 0x005A;
    // Changes only what the outputs show: the low byte turns to 5A, while C3 stays because those
    // lines are inputs.
    ASSERT_EQ(DIO_WriteAll(handle, &length, &data), code::Success);
    ASSERT_EQ(readAll(handle, levels), code::Success);
    EXPECT_EQ(levels, 0xC35Au);
    EXPECT_EQ(state()["latch"], 0x5A);
    EXPECT_EQ(length, OLVANE_LINE_WORD_SIZE) << "the length word is never written";

    // Back to the power-up direction for the tests that share this emulator.
    data = 0;
    newDirection = 0xFFFF;
    ASSERT_EQ(DIO_Configure(handle, &length, &data, &newDirection), code::Success);
}

TEST_F(CallsTest, AnalogOutputsRoundTrip) {
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    const std::array<std::pair<double, double>, 4> defaults{{{-10, 10}, {0, 5}, {0, 10}, {-5, 5}}};
    for (int32_t channel = 0; channel < 4; ++channel) {
        // NaN equals nothing, so a call that reports success without writing the range fails the
        // comparisons below.
        double low = NAN;
        double high = NAN;
        ASSERT_EQ(DAC_GetRange(handle, channel, 0, &low, &high), code::Success) << channel;
        EXPECT_EQ(low, defaults[channel].first) << channel;
        EXPECT_EQ(high, defaults[channel].second) << channel;
    }
    // Channel -1 is accepted here, although DAC_GetRange refuses it. Channel 0 gets no write of
    // its own, so the 0.0 expected of it at the end is what this call leaves.
    ASSERT_EQ(DAC_OutputV(handle, -1, 0.0), code::Success);
    ASSERT_EQ(DAC_OutputV(handle, 1, 2.5), code::Success);
    // Placed between two writes on purpose of the check: the value set before enabling and the one
    // set after it must both show in the state.
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    ASSERT_EQ(DAC_OutputV(handle, 3, -4.25), code::Success);
    const nlohmann::json now = state();
    EXPECT_TRUE(now["enabled"].get<bool>());
    // 2.5 lies in channel 1's range of 0 to 5 and -4.25 in channel 3's of -5 to 5. Both are exact
    // in binary, so they can be compared for equality.
    EXPECT_EQ(now["dac"][1]["output"], 2.5);
    EXPECT_EQ(now["dac"][3]["output"], -4.25);
    EXPECT_EQ(now["dac"][0]["output"], 0.0);
}

TEST_F(CallsTest, HostTextsThatConnect) {
    const uint16_t port = device().port;
    const std::string portText = std::to_string(port);
    // Spaces and tabs around a host text are no part of it.
    for (const std::string &host :
         {"127.0.0.1:" + portText, "localhost:" + portText, device().host, " 127.0.0.1:" + portText,
          "127.0.0.1:" + portText + " ", "\t localhost:" + portText + "\t ",
          "  " + device().host + "  "}) {
        SCOPED_TRACE(host);
        Handle handle(host);
        // EXPECT rather than ASSERT, so one refused text does not hide the results of those after
        // it; the trace names the text.
        EXPECT_NE(handle.get(), 0u) << GetLastError();
        EXPECT_EQ(GetLastError(), 0u);
        uint32_t levels = 0;
        // A nonzero handle alone shows only that connecting worked; the read shows that the
        // session answers.
        EXPECT_EQ(readAll(handle, levels), code::Success);
    }
}

// The default port is free only in our own network namespace.
TEST(HostTextTest, Ipv6LiteralsAndTheDefaultPort) {
    OLVANE_REQUIRE_SANDBOX();
    // Started after the sandbox check, since a skip returns from the test and the fixed port must
    // not be claimed outside.
    EmulatorProcess emulator({"--listen", "::1", "--port", "47800"});
    // The first two texts name no port and reach the emulator only if the default is 47800. The
    // third needs its brackets to set the port apart from the colons of the address.
    for (const char *host : {"::1", "[::1]", "[::1]:47800"}) {
        Handle handle(host);
        EXPECT_NE(handle.get(), 0u) << host << ": " << GetLastError();
        uint32_t direction = 0;
        EXPECT_EQ(readDirection(handle, direction), code::Success) << host;
    }
}

TEST_F(CallsTest, HostTextsThatDoNotResolve) {
    // Includes the colon, so it can be appended to an address as it is; the text with a blank
    // after the colon drops it with substr(1).
    const std::string port = ":" + std::to_string(device().port);
    // Shorthands a resolver would take for 127.0.0.1 (or 10.0.0.1), each with
    // the device's port: none of them may reach it.
    const std::vector<std::string> texts = {
        "0x7f.1" + port,
        "0x7f000001" + port,
        "127.0.0.0x1" + port,
        "0x7f.0.0.1" + port,
        "0177.0.0.1" + port,
        "127.0.0.01" + port,
        "010.0.0.1" + port,
        "2130706433" + port,
        "127.1" + port,
        "0xa.1",
        "",
        "127.0.0.1:",
        "127.0.0.1:0",
        "127.0.0.1:65536",
        "127.0.0.1:80x",
        "127.0.0.1:-1",
        "127.1",
        "1.2.3.256",
        "[::1",
        "[::1]x",
        "[127.0.0.1]:1",
        "a b",
        "host:1:2x",
        " 127.0.0.1 " + port,
        "127.0.0.1: " + port.substr(1),
        "local host" + port,
        " ",
        "\t \t",
        "127.0.0.1" + port + "\n",
        "\v127.0.0.1" + port,
        "..",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // A value no case expects, so a code left over from the previous text cannot pass for one
        // set by this call.
        SetLastError(12345);
        EXPECT_EQ(ConnectA(text.c_str(), 0), 0u);
        EXPECT_EQ(GetLastError(), code::NoNetOrBadPath);
    }
    SetLastError(12345);
    EXPECT_EQ(ConnectA(nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), code::NoNetOrBadPath);
    // The host text is a good one here, so the nonzero second argument is the only reason to fail,
    // and it gives a code different from that of a bad host.
    EXPECT_EQ(ConnectA(("127.0.0.1" + port).c_str(), 1), 0u);
    EXPECT_EQ(GetLastError(), code::InvalidParameter);
}

// Only inside the sandbox: elsewhere the lookup would ask the machine's name server.
TEST_F(CallsTest, NameThatDoesNotResolve) {
    OLVANE_REQUIRE_SANDBOX();
    // The top-level domain .invalid is reserved and has no hosts, so the name cannot come to exist
    // one day.
    EXPECT_EQ(ConnectA("no-such-host.invalid", 0), 0u);
    EXPECT_EQ(GetLastError(), code::NoNetOrBadPath);
}

TEST_F(CallsTest, HandlesCountUpAndAreNeverReused) {
    // Starting from 0 makes the first comparison also a check that connecting succeeded, since a
    // failed connect gives 0.
    uint32_t previous = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t handle = ConnectA(device().host.c_str(), 0);
        ASSERT_GT(handle, previous);
        EXPECT_EQ(Disconnect(handle), code::Success);
        uint32_t levels = 0;
        EXPECT_EQ(readAll(handle, levels), code::InvalidHandle)
            << "a closed handle reaches nothing";
        // A second disconnect is reported as an error, not ignored.
        EXPECT_EQ(Disconnect(handle), code::InvalidHandle);
        previous = handle;
    }
    uint32_t levels = 0;
    // Zero is what a failed connect returns, so a caller that did not check gets InvalidHandle
    // from its later calls.
    EXPECT_EQ(readAll(0, levels), code::InvalidHandle);
    EXPECT_EQ(DAC_Enable(0), code::InvalidHandle);
    EXPECT_EQ(Disconnect(0), code::InvalidHandle);
    // Handles count up, so this number lies beyond any this test was given.
    EXPECT_EQ(DAC_Enable(previous + 1000), code::InvalidHandle);
}

// Bad arguments are refused before any I/O: the device is stalled, so a call
// that reached it would time out and kill the handle instead.
TEST_F(CallsTest, BadArgumentsAreRefusedBeforeAnyIo) {
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    // Only after the connect, so that the session exists before the device stops answering.
    ASSERT_EQ(emulator->control("stall * on"), "ok");
    const uint32_t h = handle;
    // The length 4 is the valid one: the null-word cases use it so that the null pointer is their
    // only bad argument. The lengths 0, 3 and 8 are paired with good pointers for the same reason.
    uint32_t four = 4, three = 3, zero = 0, eight = 8, word = 0;
    double low = 0, high = 0;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The calls run while this array is being filled, in the order listed, so all of them are over
    // before the first result is compared and before the stall is lifted.
    const struct {
        const char *what;
        uint32_t result;
    } cases[] = {
        {"ReadDirection null length", DIO_ReadDirection(h, nullptr, &word)},
        {"ReadDirection length 3", DIO_ReadDirection(h, &three, &word)},
        {"ReadDirection null word", DIO_ReadDirection(h, &four, nullptr)},
        {"ReadAll length 0", DIO_ReadAll(h, &zero, &word)},
        {"ReadAll length 8", DIO_ReadAll(h, &eight, &word)},
        {"ReadAll null word", DIO_ReadAll(h, &four, nullptr)},
        {"WriteAll null length", DIO_WriteAll(h, nullptr, &word)},
        {"WriteAll null word", DIO_WriteAll(h, &four, nullptr)},
        {"WriteAll length 3", DIO_WriteAll(h, &three, &word)},
        {"Configure null data", DIO_Configure(h, &four, nullptr, &word)},
        {"Configure null direction", DIO_Configure(h, &four, &word, nullptr)},
        {"Configure length 8", DIO_Configure(h, &eight, &word, &word)},
        {"GetRange channel -1", DAC_GetRange(h, -1, 0, &low, &high)},
        {"GetRange channel 4", DAC_GetRange(h, 4, 0, &low, &high)},
        {"GetRange reserved 1", DAC_GetRange(h, 0, 1, &low, &high)},
        {"GetRange null low", DAC_GetRange(h, 0, 0, nullptr, &high)},
        {"GetRange null high", DAC_GetRange(h, 0, 0, &low, nullptr)},
        {"OutputV channel -2", DAC_OutputV(h, -2, 1.0)},
        {"OutputV channel 4", DAC_OutputV(h, 4, 1.0)},
        {"OutputV NaN", DAC_OutputV(h, 0, nan)},
        {"OutputV +inf", DAC_OutputV(h, 0, inf)},
        {"OutputV -inf", DAC_OutputV(h, -1, -inf)},
        {"Scan null required length", ScanForDevicesA(16, reinterpret_cast<char *>(&low), nullptr)},
        {"Scan null buffer", ScanForDevicesA(16, nullptr, &word)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, code::InvalidParameter) << c.what;
    ASSERT_EQ(emulator->control("stall * off"), "ok");
    // One call that had reached the stalled device would have cost the handle, so this read also
    // covers all the cases above.
    EXPECT_EQ(readAll(handle, word), code::Success) << "the handle is still alive";
}

TEST_F(CallsTest, DeviceCodesPassThroughAndKeepTheHandle) {
    Handle handle(device().host);
    ASSERT_NE(handle.get(), 0u);
    // The last number limits the fault to one call: the first read returns 31 and the second
    // succeeds.
    ASSERT_EQ(emulator->control("fail " + device().serial + " dio_read_all 31 1"), "ok");
    uint32_t levels = 0;
    // The device's code comes back unchanged, and the session survives it, unlike after a
    // time-out.
    EXPECT_EQ(readAll(handle, levels), 31u);
    EXPECT_EQ(readAll(handle, levels), code::Success);
    // The same for a call that carries no data, so the rule does not rest on reads alone.
    ASSERT_EQ(emulator->control("fail " + device().serial + " dac_enable 5 1"), "ok");
    EXPECT_EQ(DAC_Enable(handle), 5u);
    EXPECT_EQ(DAC_Enable(handle), code::Success);
}

} // namespace
