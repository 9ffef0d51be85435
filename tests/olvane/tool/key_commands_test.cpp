// `olvane key new` and `olvane key add` run as programs, and the hint the tool
// gives when the user's key file is not used.
#include "ChildProcess.h"
#include "LibraryTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

ProcessResult keyTool(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, 10s, environment);
}

mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class KeyCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/olvane-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ::unlink((dir_ + "/config/olvane/keys").c_str());
        ::rmdir((dir_ + "/config/olvane").c_str());
        ::rmdir((dir_ + "/config").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

} // namespace

TEST_F(KeyCommandsTest, NewPrintsTheDeviceLineThenTheClientLine) {
    const ProcessResult made =
        keyTool({"key", "new", "bench", "--role", "monitor", "--from", "10.0.0.0/24", "--lines",
                 "0-7,12", "--channels", "0,2", "--sessions", "2"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::regex lines("bench monitor ([0-9a-f]{64}) from=10.0.0.0/24 lines=0-7,12 "
                           "channels=0,2 sessions=2\nHOST bench ([0-9a-f]{64})\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(made.out, m, lines));
    EXPECT_EQ(m[1], m[2]);
    const ProcessResult again = keyTool({"key", "new", "bench"});
    EXPECT_EQ(again.out.find(m[1].str()), std::string::npos) << "the same secret twice";
}

TEST_F(KeyCommandsTest, NewRefusesWhatADeviceWouldNotTake) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"key", "new", "a b"},
                                                 {"key", "new", "x", "--role", "admin"},
                                                 {"key", "new", "x", "--lines", "0-16"},
                                                 {"key", "new", "x", "--from", "10.0.0.0/33"},
                                                 {"key", "new", "x", "--sessions", "0"}}) {
        const ProcessResult r = keyTool(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_TRUE(r.out.empty()) << args.back();
    }
}

// The file and its folder are made private; a second key is appended; a file
// others can read is refused, and a connect names the fix.
TEST_F(KeyCommandsTest, AddFilesKeysPrivately) {
    const std::string config = dir_ + "/config";
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.c_str());
    const ScopedEnvironment named("OLVANE_KEYS", nullptr);
    const std::vector<std::string> env;
    const std::string file = dir_ + "/config/olvane/keys";
    const std::string secret(64, '7');
    ASSERT_EQ(keyTool({"key", "add", "127.0.0.1", "bench", secret}, env).exitCode, 0);
    ASSERT_EQ(keyTool({"key", "add", "OLV-000002", "lab", secret}, env).exitCode, 0);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir_ + "/config/olvane"), 0700u);
    EXPECT_EQ(keyTool({"key", "add", "127.0.0.1", "bench", "abc"}, env).exitCode, 2);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0) << std::strerror(errno);
    const ProcessResult refused = keyTool({"key", "add", "h", "n", secret}, env);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("chmod 600 " + file), std::string::npos) << refused.err;
    const ProcessResult connect = keyTool({"dio", "127.0.0.1:1", "read"}, env);
    EXPECT_EQ(connect.exitCode, 1);
    EXPECT_NE(connect.err.find("chmod 600 " + file), std::string::npos) << connect.err;
    EXPECT_NE(connect.err.find("ERROR_ACCESS_DENIED"), std::string::npos) << connect.err;
    EXPECT_EQ(connect.err.find(secret), std::string::npos);
}
