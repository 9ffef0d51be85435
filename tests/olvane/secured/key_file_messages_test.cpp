// What the device, the library and the tool say about key files they cannot
// take: the file, the line and the field, never the text of a field, since
// a line written in the wrong order may hold a secret anywhere.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "LibraryTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// Test secrets: never real ones.
const std::string kSecret = "5ec0" + std::string(60, '1');
const std::string kOther = "5ec1" + std::string(60, '2');

struct BadLine {
    const char *what;
    std::string line;
    std::string where; // what the message names after the path
};

const BadLine kBadDeviceLines[] = {
    {"fields in the wrong order", "laptop " + kSecret + " operator", ", line 1, field 2: "},
    {"a second secret for an option", "laptop operator " + kSecret + " " + kOther,
     ", line 1, field 4: "},
    {"a secret given to from=", "laptop operator " + kSecret + " from=" + kOther,
     ", line 1, field 4: "},
    {"a secret as an option's name", "laptop operator " + kSecret + " " + kOther + "=1",
     ", line 1, field 4: "},
    {"from= given twice", "laptop operator " + kSecret + " from=127.0.0.1 from=10.0.0.0/8",
     ", line 1, field 5: from= is given twice"},
    {"a name used twice on line 2", "laptop operator " + kOther + "\nlaptop monitor " + kSecret,
     ", line 2, field 1: "},
};

void expectNoSecret(const std::string &said) {
    for (const std::string &secret : {kSecret, kOther})
        EXPECT_EQ(said.find(secret.substr(0, 16)), std::string::npos) << said;
}

// Waits until the file at path has been opened and closed again by someone
// else (the device reading it), or the deadline passes.
class ReadWatch {
public:
    explicit ReadWatch(const std::string &path)
        : fd_(::inotify_init1(IN_CLOEXEC)),
          watch_(::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE)) {}
    ~ReadWatch() { ::close(fd_); }
    bool waitRead(std::chrono::milliseconds limit) const {
        if (watch_ < 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

private:
    int fd_;
    int watch_;
};

} // namespace

// At start: the device refuses the file and says where, not what.
TEST(KeyFileMessages, TheDeviceNamesTheLineAndFieldAtStart) {
    const TempDir dir;
    for (const BadLine &row : kBadDeviceLines) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.write("device.keys", row.line + "\n", 0600);
        const ProcessResult run = runProcess({OLVANE_DEVICE_PATH, "--keys", path, "--port", "0",
                                              "--discovery-port", "0", "--control", "0"},
                                             10s);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("key file " + path + row.where), std::string::npos) << run.err;
        expectNoSecret(run.err + run.out);
    }
}

// On SIGHUP: the keys are kept, and the audit line says where, not what.
TEST(KeyFileMessages, TheDeviceNamesTheLineAndFieldOnReload) {
    const TempDir dir;
    const std::string path = dir.write("device.keys", "good operator " + kOther + "\n", 0600);
    EmulatorProcess device({"--keys", path}, std::nullopt, true);
    dir.write("device.keys", kBadDeviceLines[0].line + "\n", 0600);
    const ReadWatch watch(path);
    ASSERT_EQ(::kill(device.pid(), SIGHUP), 0);
    // On a miss, what the device said (a sanitizer's report, say) tells why.
    ASSERT_TRUE(watch.waitRead(10s)) << "no read of the key file after SIGHUP; the device said:\n"
                                     << device.stopAndReadErrors();
    const std::string err = device.stopAndReadErrors();
    EXPECT_NE(err.find("keys kept as they were: key file " + path + ", line 1, field 2: "),
              std::string::npos)
        << err;
    expectNoSecret(err);
}

// The client's key file: a bad line is skipped and the good ones are used;
// the tool names the skipped line when a connect is refused, never its text.
TEST(KeyFileMessages, AClientKeyFileGoesOnPastABadLine) {
    const TempDir dir;
    const std::string deviceKeys = dir.write("device.keys", "op operator " + kSecret + "\n", 0600);
    EmulatorProcess device({"--keys", deviceKeys});
    const std::string host = device.device().host;
    const std::string clientKeys = dir.write(
        "client.keys", "elsewhere " + kOther + " op\n" + host + " op " + kSecret + "\n", 0600);
    ::setenv("OLVANE_KEYS", clientKeys.c_str(), 1);
    Handle good(host);
    EXPECT_NE(good.get(), 0u) << GetLastError();

    // Only a bad line for this host: refused, and the tool says which line.
    dir.write("client.keys", host + " " + kSecret + " op\n", 0600);
    EXPECT_EQ(ConnectA(host.c_str(), 0), 0u);
    EXPECT_EQ(GetLastError(), code::AccessDenied);
    const ProcessResult tool =
        runProcess({OLVANE_TOOL_PATH, "dio", host, "read"}, 10s, {"OLVANE_KEYS=" + clientKeys});
    EXPECT_NE(tool.exitCode, 0);
    EXPECT_NE(tool.err.find(clientKeys + ", line 1, field 3: the secret is 64 hex digits"),
              std::string::npos)
        << tool.err;
    expectNoSecret(tool.err + tool.out);
    ::unsetenv("OLVANE_KEYS");
}
