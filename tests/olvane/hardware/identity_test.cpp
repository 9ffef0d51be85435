// Who a device says it is, what it refuses to start with, and the example
// config starting it against a tree built here.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// A DAC as the MCP4725 driver shows it: no list of raw values.
void buildMcp4725(SysfsTree &tree) {
    // The scale is in millivolts per raw step. The output starts at 2000 and powered up, so the
    // example test's later checks for raw 0 and powerdown 1 pass only if the device wrote those
    // values.
    tree.set("iio:device0", "name", "mcp4725");
    tree.set("iio:device0", "out_voltage0_raw", "2000");
    tree.set("iio:device0", "out_voltage0_scale", "0.805664062");
    tree.set("iio:device0", "out_voltage0_powerdown", "0");
}

std::string writeFile(const SysfsTree &tree, const std::string &name, const std::string &text) {
    const std::string path = tree.root() + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before a child is given the path.
    std::ofstream(path) << text;
    return path;
}

// The device lives only for this call, so calling twice with the same arguments is a restart.
std::string serialOf(const std::vector<std::string> &args) {
    EmulatorProcess device(args);
    return device.device().serial;
}

TEST(IdentityTest, SerialsByMode) {
    SysfsTree tree;
    buildMcp4725(tree);
    const std::string idA = writeFile(tree, "id-a", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const std::string idB = writeFile(tree, "id-b", "0123456789abcdef0123456789abcdef\n");
    // The raw maximum has to be given by hand, since this tree offers no list of raw values to
    // take it from.
    const std::vector<std::string> board{"--iio-device",  "mcp4725", "--iio-channels", "0",
                                         "--iio-raw-max", "4095",    "--sysfs-root",   tree.root()};
    // Takes its own copy of the extra options and puts the board options in front of them.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), board.begin(), board.end());
        return extra;
    };

    EXPECT_EQ(serialOf({}), "OLV-000001") << "emulated devices keep counting";
    EXPECT_EQ(serialOf({"--serial", "BENCH-7"}), "BENCH-7");
    // A serial given by hand wins over the one derived from the machine id, even with a board.
    EXPECT_EQ(serialOf(with({"--serial", "RIG-2"})), "RIG-2");

    const std::string fromA = serialOf(with({"--machine-id", idA}));
    // The derived form is the prefix and twelve upper-case hex digits.
    EXPECT_TRUE(std::regex_match(fromA, std::regex("OLV-[0-9A-F]{12}"))) << fromA;
    EXPECT_EQ(serialOf(with({"--machine-id", idA})), fromA) << "the same after a restart";
    EXPECT_NE(serialOf(with({"--machine-id", idB})), fromA);
    // These are the first six digits of the first id, in the upper case a serial uses, so a serial
    // that merely copied the start of the id would be caught.
    EXPECT_EQ(fromA.find("3D1219"), std::string::npos) << "the machine id itself stays private";
}

TEST(IdentityTest, RefusesOptionsThatDoNotFit) {
    SysfsTree tree;
    const std::string badId = writeFile(tree, "id-bad", "not an id\n");
    // Arrays and strings as TOML has them; a misspelt key is an error.
    const std::string noChip = writeFile(
        tree, "no-chip.toml", "gpio-chip = \"olvane-no-such-chip\"\ngpio-lines = [17, 27]\n");
    const std::string twice =
        writeFile(tree, "twice.toml", "gpio-chip = \"c\"\ngpio-lines = [4, 4]\n");
    const std::string typo = writeFile(tree, "typo.toml", "gpio-line = [4]\n");
    const std::string underscored = writeFile(tree, "underscored.toml", "gpio_lines = [4]\n");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char *says;
    } cases[] = {
        {{"--gpio-chip", "gpiochip0"}, 2, "go together"},
        {{"--iio-channels", "0"}, 2, "go together"},
        {{"--gpio-chip", "c", "--gpio-lines", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
         2,
         "1 to 16"},
        {{"--gpio-chip", "c", "--gpio-lines", "3,3"}, 2, "distinct"},
        {{"--iio-device", "d", "--iio-channels", "0,1,2,3,4"}, 2, "1 to 4"},
        {{"--iio-device", "d", "--iio-channels", "-1"}, 2, "--iio-channels"},
        {{"--serial", "SEVENTEEN-CHARS-X"}, 2, "16"},
        {{"--serial", "A B"}, 2, "no spaces"},
        {{"--devices", "2", "--serial", "X"}, 2, "--devices"},
        {{"--config", tree.root() + "/missing.toml"}, 2, "missing.toml"},
        {{"--config", noChip}, 1, "cannot open GPIO chip 'olvane-no-such-chip'"},
        {{"--config", twice}, 2, "distinct"},
        {{"--config", typo}, 2, "unknown key 'gpio-line'; did you mean 'gpio-lines'?"},
        // An underscore is a dash: the key is known, the chip still wanted.
        {{"--config", underscored}, 2, "--gpio-chip and --gpio-lines go together"},
        // No GPIO chips on a machine without them: said at start.
        {{"--gpio-chip", "olvane-no-such-chip", "--gpio-lines", "0"},
         1,
         "cannot open GPIO chip 'olvane-no-such-chip'"},
        {{"--iio-device", "d", "--iio-channels", "0", "--sysfs-root", tree.root(), "--serial", "X"},
         1,
         "no IIO device 'd'"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{OLVANE_DEVICE_PATH, "--port", "0", "--discovery-port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult run = runProcess(argv, 10s);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }

    buildMcp4725(tree);
    std::vector<std::string> argv{
        OLVANE_DEVICE_PATH, "--port",         "0",  "--discovery-port", "0",    "--iio-device",
        "mcp4725",          "--iio-channels", "0",  "--iio-raw-max",    "4095", "--sysfs-root",
        tree.root(),        "--machine-id",   badId};
    const ProcessResult run = runProcess(argv, 10s);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--serial"), std::string::npos) << run.err;
}

// The example a user copies to /etc/olvane/device.toml, with the tree in
// place of /sys, a state folder of its own in place of /var/lib/olvane and
// without the GPIO lines this machine lacks.
TEST(ExampleConfigTest, StartsTheServerAgainstTheTree) {
    SysfsTree tree;
    buildMcp4725(tree);
    std::ifstream example(OLVANE_EXAMPLE_CONFIG);
    ASSERT_TRUE(example) << OLVANE_EXAMPLE_CONFIG;
    std::ostringstream adapted;
    int replaced = 0;
    for (std::string line; std::getline(example, line);) {
        // rfind with position 0 matches only at the start of the line, so commented or indented
        // keys are left as they are.
        if (line.rfind("gpio-", 0) == 0)
            continue;
        if (line.rfind("sysfs-root", 0) == 0) {
            line = "sysfs-root = \"" + tree.root() + "\"";
            ++replaced;
        }
        if (line.rfind("state-dir", 0) == 0) {
            line = "state-dir = \"" + tree.root() + "/state\"";
            ++replaced;
        }
        adapted << line << '\n';
    }
    // Both folders must have been swapped. If the example dropped or renamed one of these keys,
    // the run could otherwise reach the real system folders unnoticed.
    ASSERT_EQ(replaced, 2);
    const std::string config = writeFile(tree, "device.toml", adapted.str());
    const std::string id = writeFile(tree, "machine-id", "0123456789abcdef0123456789abcdef\n");

    // Loopback here: the example listens on every interface.
    EmulatorProcess device({"--config", config, "--listen", "127.0.0.1", "--machine-id", id});
    EXPECT_TRUE(std::regex_match(device.device().serial, std::regex("OLV-[0-9A-F]{12}")));
    // The start alone has powered the output down and set it to zero, from 2000 and powered up.
    EXPECT_EQ(tree.get("iio:device0", "out_voltage0_powerdown"), "1");
    EXPECT_EQ(tree.get("iio:device0", "out_voltage0_raw"), "0");
    const nlohmann::json state = device.stateJson(device.device().serial);
    EXPECT_EQ(state["inputs"], "static");
    EXPECT_EQ(state["session_limit"], 4);

    Handle handle(device.device().host);
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    // NaN equals nothing, so a call that succeeds without filling in the range fails the
    // comparisons.
    double low = NAN;
    double high = NAN;
    ASSERT_EQ(DAC_GetRange(handle, 0, 0, &low, &high), code::Success);
    EXPECT_DOUBLE_EQ(low, 0.0);
    // The top of the range is the highest raw value times the scale, turned from millivolts into
    // volts: about 3.299 V.
    EXPECT_DOUBLE_EQ(high, 4095 * 0.805664062 / 1000);
    ASSERT_EQ(DAC_OutputV(handle, 0, 1.65), code::Success);
    ASSERT_EQ(DAC_Enable(handle), code::Success);
    // 1650 mV divided by 0.805664062 mV per step gives 2048 after rounding.
    EXPECT_EQ(tree.get("iio:device0", "out_voltage0_raw"), "2048");
    EXPECT_EQ(tree.get("iio:device0", "out_voltage0_powerdown"), "0");
}

} // namespace
