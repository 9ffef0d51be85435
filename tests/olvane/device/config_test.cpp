// Configuration files olvane-device must refuse at once with a usage error
// (exit 2) and the reason, before they cost memory or time: files too long or
// nested too deep, files that are no regular file, and values in a form the
// command line would not take.
#include "ChildProcess.h"
#include "EmulatorProcess.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

std::string repeated(const std::string &word, int count, const std::string &between) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? between : "") + word;
    return text;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/olvane-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        for (const char *name : {"/config.toml", "/fifo.toml"})
            ::unlink((directory_ + name).c_str());
        ::rmdir((directory_ + "/folder.toml").c_str());
        ::rmdir(directory_.c_str());
    }

    std::string write(const std::string &text) {
        const std::string path = directory_ + "/config.toml";
        FILE *file = std::fopen(path.c_str(), "w");
        if (file) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::string directory_;
};

TEST_F(ConfigTest, RefusedAtOnceWithTheReason) {
    const std::string fifo = directory_ + "/fifo.toml";
    const std::string folder = directory_ + "/folder.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        const char *name;
        std::string text; // written to a file, unless path is given
        const char *path;
        const char *says;
    } cases[] = {
        {"tables 1000 deep", "[" + repeated("a", 1000, ".") + "]\n", nullptr, "nest more than 8"},
        {"tables 10000 deep", "[" + repeated("a", 10000, ".") + "]\n", nullptr, "nest more than 8"},
        {"keys 1000 deep", repeated("a", 1000, ".") + " = 1\n", nullptr, "nest more than 8"},
        {"an array of a million", "gpio-lines = [" + repeated("1", 1000000, ",") + "]\n", nullptr,
         "longer than 65536 bytes"},
        {"/dev/zero", "", "/dev/zero", "/dev/zero is not a regular file"},
        {"a FIFO", "", fifo.c_str(), "fifo.toml is not a regular file"},
        {"a folder", "", folder.c_str(), "folder.toml is not a regular file"},
        {"a port as a string", "port = \"0\"\n", nullptr,
         "key 'port' takes a number, not a string"},
        {"one input mode as an array", "inputs = [\"static\"]\n", nullptr,
         "key 'inputs' takes one value, not an array"},
        {"the control port as a string", "control = \"0\"\n", nullptr,
         "key 'control' takes a number, not a string"},
        {"a checked number as a string", "sessions = \"4\"\n", nullptr,
         "key 'sessions' takes a number, not a string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path ? c.path : write(c.text);
        const ProcessResult run = runProcess(
            {OLVANE_DEVICE_PATH, "--config", path, "--port", "0", "--discovery-port", "0"}, 10s);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// What a wrong config is told, word for word, and that both spellings of a
// key are one key: the issue's `watchdog_ms = 2000` starts the device.
TEST_F(ConfigTest, SaysWhereAndWhatIsWrong) {
    const std::string path = directory_ + "/config.toml";
    const struct {
        std::string text;
        std::string says; // empty: the device starts
    } cases[] = {
        {"watchdg-ms = 2000\n", ", line 1: unknown key 'watchdg-ms'; did you mean 'watchdog-ms'?"},
        {"# the board\nsessions = 4\nwatchdog_mss = 2000\n",
         ", line 3: unknown key 'watchdog-mss'; did you mean 'watchdog-ms'?"},
        {"[watchdog]\nms = 2000\n", ", line 1: unknown table [watchdog]"},
        {"discovery_port = \"0\"\n", ", line 1: key 'discovery-port' takes a number, not a string"},
        {"frobnicate = 1\n", ", line 1: unknown key 'frobnicate'"},
        {"watchdog_ms = 2000\nidle_s = 5\nfirst_serial = 7\n", ""},
        {"watchdog-ms = 2000\nidle-s = 5\nfirst-serial = 7\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = write(c.text);
        if (c.says.empty()) {
            std::unique_ptr<EmulatorProcess> device;
            ASSERT_NO_THROW(device = std::make_unique<EmulatorProcess>(
                                std::vector<std::string>{"--config", file}));
            EXPECT_EQ(device->device().serial, "OLV-000007");
            continue;
        }
        const ProcessResult run = runProcess(
            {OLVANE_DEVICE_PATH, "--config", file, "--port", "0", "--discovery-port", "0"}, 10s);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "TOML file " + path + c.says);
    }
}

} // namespace
