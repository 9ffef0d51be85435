// Every failure of the hardware leaves one audit line naming the attribute and
// the errno text, while the client's answer stays the status code it was: the
// real device on a sysfs tree built here, driven through the real library.
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace olvane;
using namespace olvane::test;

namespace {

constexpr const char *kDac = "iio:device0";

SysfsTree &withDac(SysfsTree &tree) {
    tree.set(kDac, "name", "test-dac");
    for (const char *channel : {"out_voltage0", "out_voltage1"}) {
        const std::string c = channel;
        tree.set(kDac, c + "_raw", "0");
        tree.set(kDac, c + "_scale", "0.805664062");
        tree.set(kDac, c + "_raw_available", "[0 1 4095]");
        tree.set(kDac, c + "_powerdown", "0");
    }
    return tree;
}

// A device serving the DAC of its own sysfs tree, its standard error (the
// audit lines) kept, and a session with it.
struct AuditedDac {
    SysfsTree tree;
    EmulatorProcess device{
        {"--iio-device", "test-dac", "--iio-channels", "0,1", "--sysfs-root", withDac(tree).root()},
        std::nullopt,
        true};
    Handle handle{device.device().host};
};

} // namespace

TEST(HardwareAudit, EachHardwareFailureWritesOneLine) {
    struct Row {
        const char *what;
        const char *attribute;
        void (SysfsTree::*spoil)(const std::string &, const std::string &);
        std::function<uint32_t(uint32_t)> call;
        const char *error;
    };
    const Row rows[] = {
        {"a raw value into a directory", "out_voltage0_raw", &SysfsTree::refuseWrites,
         [](uint32_t h) { return DAC_OutputV(h, 0, 1.0); }, "not a regular file"},
        {"a raw value into a FIFO", "out_voltage0_raw", &SysfsTree::makeFifo,
         [](uint32_t h) { return DAC_OutputV(h, 0, 1.0); }, "not a regular file"},
        {"a raw value gone", "out_voltage0_raw", &SysfsTree::remove,
         [](uint32_t h) { return DAC_OutputV(h, 0, 1.0); }, "No such file or directory"},
        {"every channel, the second gone", "out_voltage1_raw", &SysfsTree::remove,
         [](uint32_t h) { return DAC_OutputV(h, -1, 1.0); }, "No such file or directory"},
        {"powering up into a directory", "out_voltage0_powerdown", &SysfsTree::refuseWrites,
         [](uint32_t h) { return DAC_Enable(h); }, "not a regular file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        AuditedDac dac;
        ASSERT_NE(dac.handle.get(), 0u) << GetLastError();
        (dac.tree.*row.spoil)(kDac, row.attribute);
        // The answer is what it always was for a refused attribute.
        EXPECT_EQ(row.call(dac.handle), code::GenFailure);
        uint32_t levels = 0;
        EXPECT_EQ(readAll(dac.handle, levels), code::Success) << "the session goes on";

        std::istringstream audit(dac.device.stopAndReadErrors());
        const std::string expected =
            "olvane-device: hardware failure attribute=" + dac.tree.root() + "/bus/iio/devices/" +
            kDac + "/" + row.attribute + " error=" + row.error;
        int failures = 0;
        for (std::string line; std::getline(audit, line);) {
            if (line.find("hardware failure") == std::string::npos)
                continue;
            ++failures;
            EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(failures, 1);
    }
}

// A client repeating a failing request cannot fill the disk: the lines about
// one attribute are limited as refusals from one address are.
TEST(HardwareAudit, ARepeatedFailureIsLoggedBoundedly) {
    constexpr int kRepeats = 30;
    AuditedDac dac;
    ASSERT_NE(dac.handle.get(), 0u) << GetLastError();
    dac.tree.remove(kDac, "out_voltage0_raw");
    for (int i = 0; i < kRepeats; ++i)
        ASSERT_EQ(DAC_OutputV(dac.handle, 0, 1.0), code::GenFailure);
    std::istringstream audit(dac.device.stopAndReadErrors());
    int failures = 0;
    for (std::string line; std::getline(audit, line);)
        failures += line.find("hardware failure") != std::string::npos ? 1 : 0;
    EXPECT_GE(failures, 1);
    EXPECT_LE(failures, 5);
}
