// Configuration files olvane-device must refuse at once with a usage error
// (exit 2) and the reason, before they cost memory or time: files too long or
// nested too deep, files that are no regular file, and values in a form the
// command line would not take.
#include "ChildProcess.h"

#include <gtest/gtest.h>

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
        {"a port as a string", "port = \"0\"\n", nullptr, "port: takes a number, not a string"},
        {"one input mode as an array", "inputs = [\"static\"]\n", nullptr,
         "inputs: takes one value, not an array"},
        {"the control port as a string", "control = \"0\"\n", nullptr,
         "control: takes a number, not a string"},
        {"a checked number as a string", "sessions = \"4\"\n", nullptr,
         "sessions: takes a number, not a string"},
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

} // namespace
