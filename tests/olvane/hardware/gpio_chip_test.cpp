// olvane-device on a real GPIO chip, e.g. one made by the kernel's gpio-sim:
//   OLVANE_TEST_GPIO_CHIP=gpiochip1 (a chip with at least 4 lines, all free).
// Skipped when no chip is named.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"

#include <gpiod.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// The fixture keeps its own handle on the chip, so a test can see from outside what the device
// process has done to the lines.
class GpioChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *name = std::getenv("OLVANE_TEST_GPIO_CHIP");
        if (name == nullptr || *name == '\0') {
            GTEST_SKIP() << "no GPIO chip to test on: set OLVANE_TEST_GPIO_CHIP (e.g. a gpio-sim "
                            "chip with 4 lines)";
        }
        chipName = name;
        chip = gpiod_chip_open_lookup(name);
        ASSERT_NE(chip, nullptr) << "cannot open " << chipName;
    }
    void TearDown() override {
        // TearDown also runs after SetUp skipped or failed, when there is no open chip to close.
        if (chip != nullptr)
            gpiod_chip_close(chip);
    }
    // What the chip tells every consumer about one line.
    void expectLine(unsigned offset, int direction) {
        gpiod_line *line = gpiod_chip_get_line(chip, offset);
        ASSERT_NE(line, nullptr);
        // libgpiod keeps the details it read when the line was looked up, so they are fetched
        // again here. Without this a direction changed by the device in the meantime would not
        // show.
        ASSERT_EQ(gpiod_line_update(line), 0);
        EXPECT_TRUE(gpiod_line_is_used(line)) << offset;
        const char *consumer = gpiod_line_consumer(line);
        EXPECT_STREQ(consumer != nullptr ? consumer : "", "olvane-device") << offset;
        EXPECT_EQ(gpiod_line_direction(line), direction) << offset;
    }

    std::string chipName;
    gpiod_chip *chip = nullptr;
};

TEST_F(GpioChipTest, LinesFollowTheDirectionWord) {
    EmulatorProcess device(
        {"--gpio-chip", chipName, "--gpio-lines", "0,1,2,3", "--inputs", "static"});
    // Before any client connects, the device already holds all four lines, as inputs.
    for (unsigned offset = 0; offset < 4; ++offset)
        expectLine(offset, GPIOD_LINE_DIRECTION_INPUT);
    Handle handle(device.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t data = 0b0001;
    uint32_t direction = 0xFFFC; // lines 0 and 1 outputs
    ASSERT_EQ(DIO_Configure(handle, &length, &data, &direction), code::Success);
    expectLine(0, GPIOD_LINE_DIRECTION_OUTPUT);
    expectLine(1, GPIOD_LINE_DIRECTION_OUTPUT);
    expectLine(2, GPIOD_LINE_DIRECTION_INPUT);
    uint32_t levels = 0;
    ASSERT_EQ(readAll(handle, levels), code::Success);
    EXPECT_EQ(levels & 0b11, 0b01u) << "outputs read as latched";

    data = 0;
    direction = 0xFFFF;
    ASSERT_EQ(DIO_Configure(handle, &length, &data, &direction), code::Success);
    expectLine(0, GPIOD_LINE_DIRECTION_INPUT);
}

TEST_F(GpioChipTest, ALineHeldElsewhereStopsTheStart) {
    gpiod_line *line = gpiod_chip_get_line(chip, 2);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(gpiod_line_request_input(line, "someone-else"), 0);
    const ProcessResult run = runProcess({OLVANE_DEVICE_PATH, "--port", "0", "--discovery-port",
                                          "0", "--gpio-chip", chipName, "--gpio-lines", "0,1,2,3"},
                                         10s);
    gpiod_line_release(line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("used by someone-else"), std::string::npos) << run.err;
}

// gpio-sim's pull attribute moves the level of an input line as a wire would.
bool pull(const std::string &chip, unsigned offset, bool up) {
    std::ofstream out("/sys/bus/gpio/devices/" + chip + "/sim_gpio" + std::to_string(offset) +
                      "/pull");
    // A file that could not be opened leaves the stream failed, and the flush forces the write out
    // now, so both kinds of failure come back as false.
    out << (up ? "pull-up" : "pull-down");
    return static_cast<bool>(out.flush());
}

TEST_F(GpioChipTest, AnEdgeWakesAWaitingClient) {
    EmulatorProcess device(
        {"--gpio-chip", chipName, "--gpio-lines", "0,1,2,3", "--inputs", "static"});
    Handle handle(device.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    ASSERT_TRUE(pull(gpiod_chip_name(chip), 3, false)) << "not a gpio-sim chip";
    uint32_t before = 0;
    ASSERT_EQ(readAll(handle, before), code::Success);
    uint32_t result = code::Success;
    uint32_t levels = before;
    // The thread repeats short waits until the levels differ, a call fails or 5 seconds have
    // passed, so a missed edge ends in a failed check and not in a hang. It writes result and
    // levels by reference, and the test reads them only after join.
    std::thread waiter([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 5s;
        while (result == code::Success && levels == before &&
               std::chrono::steady_clock::now() < giveUp) {
            uint32_t length = OLVANE_LINE_WORD_SIZE;
            result = DIO_WaitChange(handle, &length, &levels, 200);
        }
    });
    ASSERT_TRUE(pull(gpiod_chip_name(chip), 3, true));
    waiter.join();
    EXPECT_EQ(result, code::Success);
    EXPECT_EQ(levels & 0b1000, 0b1000u);
}

} // namespace
