// `olvane key new` and `olvane key add` run as programs, and the hint the tool
// gives when the user's key file is not used.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "KeyFile.h"
#include "LibraryTest.h"
#include "TempDir.h"
#include "secret/WebPassword.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

// Runs the tool and hands back its exit code and output. The entries in environment come on top of
// what the test process itself has: AddFilesKeysPrivately passes none, and its XDG_CONFIG_HOME
// still reaches the tool.
ProcessResult keyTool(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), OLVANE_TOOL_PATH);
    return runProcess(args, 10s, environment);
}

// The tool with its standard input read from the file at input.
ProcessResult keyToolReading(const std::string &input, std::vector<std::string> args,
                             std::vector<std::string> environment) {
    // The words after the script become $0 and "$@", so the tool gets its arguments unsplit even
    // when one holds a space. exec puts the tool in the shell's place, so the exit code is the
    // tool's own.
    args.insert(args.begin(),
                {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$OLVANE_TEST_INPUT\"", OLVANE_TOOL_PATH});
    // The path travels as a variable and not inside the script text, so it needs no shell quoting
    // of its own.
    environment.push_back("OLVANE_TEST_INPUT=" + input);
    return runProcess(args, 10s, environment);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string contentOf(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names come in the order readdir gives them, unsorted, and a folder that cannot be opened gives
// an empty list.
std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        // The length test drops "." and ".." but keeps longer dotted names, so a hidden temporary
        // file would still be listed.
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// The mask strips the file type and keeps the set-id and sticky bits, so comparing with 0600 rules
// those out too. A path that cannot be read gives 0, which matches no mode expected here.
mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class KeyCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/olvane-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Goes from the innermost entry outwards, because rmdir removes only empty folders. Results
    // are ignored: the tests that file no key never create these paths.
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
    // regex_match must cover the whole output, so an extra line or a missing final newline fails.
    // The two groups capture the secret from the device line and from the client line.
    const std::regex lines("bench monitor ([0-9a-f]{64}) from=10.0.0.0/24 lines=0-7,12 "
                           "channels=0,2 sessions=2\nHOST bench ([0-9a-f]{64})\n");
    // The matches point into made.out, so made has to outlive every use of m.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(made.out, m, lines));
    EXPECT_EQ(m[1], m[2]);
    const ProcessResult again = keyTool({"key", "new", "bench"});
    EXPECT_EQ(again.out.find(m[1].str()), std::string::npos) << "the same secret twice";
}

// With --json anywhere, each prints one JSON document: key new its two
// lines, key add what it did and where.
TEST_F(KeyCommandsTest, NewAndAddPrintJsonWhenAsked) {
    const ProcessResult made = keyTool({"--json", "key", "new", "bench", "--lines", "0-7"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto lines = nlohmann::json::parse(made.out);
    const std::regex device("bench operator ([0-9a-f]{64}) lines=0-7");
    std::smatch m;
    const std::string deviceLine = lines["device_line"];
    ASSERT_TRUE(std::regex_match(deviceLine, m, device)) << made.out;
    EXPECT_EQ(lines["client_line"], "HOST bench " + m[1].str());

    const std::string config = dir_ + "/config";
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.c_str());
    const ScopedEnvironment named("OLVANE_KEYS", nullptr);
    const std::string file = dir_ + "/config/olvane/keys";
    for (const char *result : {"added", "replaced"}) {
        const ProcessResult added = keyTool({"key", "add", "127.0.0.1", "bench", m[1], "--json"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        EXPECT_EQ(
            nlohmann::json::parse(added.out),
            (nlohmann::json{
                {"result", result}, {"name", "bench"}, {"host", "127.0.0.1"}, {"file", file}}));
        EXPECT_EQ(added.out.find(m[1].str()), std::string::npos) << "the secret printed";
    }
}

// --web adds the password's hash to the device line, which the device takes,
// and prints the password once; the role may follow the name.
TEST_F(KeyCommandsTest, NewWithWebPrintsAPasswordOnceAndItsHashInTheDeviceLine) {
    const ProcessResult made = keyTool({"key", "new", "panel", "monitor", "--web"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::regex lines("panel monitor [0-9a-f]{64} web=(scrypt\\$[^ ]+)\nHOST panel "
                           "[0-9a-f]{64}\nweb password for panel \\(shown once\\): "
                           "([A-Za-z0-9]{20})\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(made.out, m, lines)) << made.out;
    EXPECT_TRUE(olvane::secret::checkWebPassword(m[1].str(), m[2].str()));
    EXPECT_EQ(made.out.find(m[2].str()), made.out.rfind(m[2].str())) << "printed twice";

    const ProcessResult json = keyTool({"--json", "key", "new", "panel", "--web"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    const std::string deviceLine = doc["device_line"];
    const auto keys = olvane::device::parseKeyFile(deviceLine);
    ASSERT_TRUE(keys) << keys.text();
    EXPECT_EQ(keys->front()->role, olvane::device::Role::Operator);
    EXPECT_TRUE(olvane::secret::checkWebPassword(keys->front()->web,
                                                 doc["web_password"].get<std::string>()));
}

// A device line's web= is checked like its other fields, and named by field only.
TEST(KeyFileWeb, ABadOrRepeatedWebHashIsRefusedByField) {
    const auto hash = olvane::secret::hashWebPassword("pw");
    ASSERT_TRUE(hash);
    const std::string line = "a operator " + std::string(64, '1');
    EXPECT_TRUE(olvane::device::parseKeyFile(line + " web=" + *hash));
    const struct {
        std::string options;
        std::string text;
    } cases[] = {
        {" web=plain", "line 1, field 4: web= wants the hash olvane key new --web makes"},
        {" web=" + *hash + " web=" + *hash, "line 1, field 5: web= is given twice"},
    };
    for (const auto &c : cases) {
        const auto parsed = olvane::device::parseKeyFile(line + c.options);
        ASSERT_FALSE(parsed) << c.options;
        EXPECT_EQ(parsed.text(), c.text);
    }
    const auto a = olvane::device::parseKeyFile(line + " web=" + *hash);
    const auto b = olvane::device::parseKeyFile(line);
    EXPECT_FALSE(olvane::device::sameKey(*a->front(), *b->front()))
        << "a new password is a new key";
}

TEST_F(KeyCommandsTest, NewRefusesWhatADeviceWouldNotTake) {
    // Each row spoils one value and puts it last, so args.back() names the culprit in a failure.
    // The first row spells out its type because the list's element type cannot be deduced from
    // bare braces.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"key", "new", "a b"},
                                                 {"key", "new", "x", "--role", "admin"},
                                                 {"key", "new", "x", "--lines", "0-16"},
                                                 {"key", "new", "x", "--from", "10.0.0.0/33"},
                                                 {"key", "new", "x", "--sessions", "0"}}) {
        const ProcessResult r = keyTool(args);
        // Exit code 2 is for bad arguments. Standard output stays empty, so a caller who redirects
        // it to a key file gets no half-made line.
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_TRUE(r.out.empty()) << args.back();
    }
}

// The file and its folder are made private; a second key is appended; a file
// others can read is refused, and a connect names the fix.
TEST_F(KeyCommandsTest, AddFilesKeysPrivately) {
    // Only dir_ exists so far; the first key add has to create config and olvane below it.
    const std::string config = dir_ + "/config";
    const ScopedEnvironment home("XDG_CONFIG_HOME", config.c_str());
    // The KeyAdd tests name the key file through OLVANE_KEYS. Were it set here, the keys would not
    // land under XDG_CONFIG_HOME.
    const ScopedEnvironment named("OLVANE_KEYS", nullptr);
    const std::vector<std::string> env;
    const std::string file = dir_ + "/config/olvane/keys";
    const std::string secret(64, '7');
    ASSERT_EQ(keyTool({"key", "add", "127.0.0.1", "bench", secret}, env).exitCode, 0);
    ASSERT_EQ(keyTool({"key", "add", "OLV-000002", "lab", secret}, env).exitCode, 0);
    // Checked after the second add, so appending has to keep the mode as well.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir_ + "/config/olvane"), 0700u);
    // Same host and name as the first add; only the short secret earns the 2.
    EXPECT_EQ(keyTool({"key", "add", "127.0.0.1", "bench", "abc"}, env).exitCode, 2);

    // Group read alone is enough for a refusal. The next add is well formed, so its exit code 1
    // comes from the file's mode and not from its arguments.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0) << std::strerror(errno);
    const ProcessResult refused = keyTool({"key", "add", "h", "n", secret}, env);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("chmod 600 " + file), std::string::npos) << refused.err;
    // This test starts no device, so the access error comes from the key file and not from a
    // device's answer.
    const ProcessResult connect = keyTool({"dio", "127.0.0.1:1", "read"}, env);
    EXPECT_EQ(connect.exitCode, 1);
    EXPECT_NE(connect.err.find("chmod 600 " + file), std::string::npos) << connect.err;
    EXPECT_NE(connect.err.find("ERROR_ACCESS_DENIED"), std::string::npos) << connect.err;
    EXPECT_EQ(connect.err.find(secret), std::string::npos);
}

// A file whose last line has no newline gets its line ended first, and a
// rotated key replaces its old line where it stands (an older duplicate goes:
// the first match would win); the file is replaced whole, 0600, with no
// temporary left beside it.
TEST(KeyAdd, EndsTheLastLineAndReplacesARotatedKey) {
    const TempDir dir;
    // One repeated digit per secret shows which key ended up on which line.
    const std::string old(64, '1'), other(64, '2'), rotated(64, '3'), fresh(64, '4');
    const std::string file = dir.write("keys",
                                       "# lab keys\n"
                                       "10.0.0.5 laptop " +
                                           old +
                                           "  # first\n"
                                           "10.0.0.6 laptop " +
                                           other +
                                           "\n"
                                           "10.0.0.5 laptop " +
                                           old +
                                           "\n"
                                           "OLV-000002 display " +
                                           other,
                                       0600);
    const std::vector<std::string> env = {"OLVANE_KEYS=" + file};
    // Without a newline put in first, this key would run on from the secret of the OLV-000002
    // line.
    const ProcessResult added = keyTool({"key", "add", "10.0.0.7", "bench", fresh}, env);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "added key bench for 10.0.0.7 to " + file + "\n");
    const ProcessResult replaced = keyTool({"key", "add", "10.0.0.5", "laptop", rotated}, env);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(replaced.out, "replaced key laptop for 10.0.0.5 in " + file + "\n");
    EXPECT_EQ(contentOf(file), "# lab keys\n"
                               "10.0.0.5 laptop " +
                                   rotated +
                                   "\n"
                                   "10.0.0.6 laptop " +
                                   other +
                                   "\n"
                                   "OLV-000002 display " +
                                   other +
                                   "\n"
                                   "10.0.0.7 bench " +
                                   fresh + "\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"keys"}) << "a temporary was left";
    EXPECT_EQ(added.out.find(fresh), std::string::npos);
    EXPECT_EQ(replaced.out.find(rotated), std::string::npos);
}

// docs/security.md's walk, in its own commands, against a device on loopback:
// key new prints the device's line and the client's; the client's line is
// given to key add as printed (HOST put in), whole on standard input, as the
// answer to `-`, or as three words; a connect then opens a secured session.
TEST(KeyAdd, TheWalkOfTheSecurityPage) {
    const TempDir dir;
    const ProcessResult made = keyTool({"key", "new", "laptop", "--role", "operator"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The + 1 keeps the newline with the device line, so the rest of the output is exactly the
    // client line.
    const std::string deviceLine = made.out.substr(0, made.out.find('\n') + 1);
    const std::string clientLine = made.out.substr(deviceLine.size());
    ASSERT_TRUE(clientLine.starts_with("HOST laptop ")) << made.out;
    // "HOST laptop " is 5 + 7 = 12 characters, so the 64 digits of the secret start at 12.
    const std::string secret = clientLine.substr(12, 64);
    EmulatorProcess device({"--keys", dir.write("device.keys", deviceLine, 0600)});
    const std::string host = device.device().host;
    const std::string address = host.substr(0, host.find(':'));
    // Dropping four characters removes HOST but keeps the space after it.
    const std::string filled = host + clientLine.substr(4);
    // With host and name as arguments, a printed line may keep HOST, and the argument is what gets
    // filed; with `-` alone the line itself must name the device. Rows that fail leave filedAs
    // out, since the loop moves on before reading it.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input; // standard input, when any
        int exitCode;
        std::string err; // a part of standard error
        std::string filedAs = "";
    } rows[] = {
        {"the secret answers -", {"key", "add", host, "laptop", "-"}, secret + "\n", 0, "", host},
        {"the printed line answers -",
         {"key", "add", address, "laptop", "-"},
         clientLine,
         0,
         "",
         address},
        {"the line with HOST put in", {"key", "add", "-"}, filled, 0, "", host},
        {"three words", {"key", "add", host, "laptop", secret}, "", 0, "", host},
        {"HOST left in", {"key", "add", "-"}, clientLine, 2, "HOST stands for the device"},
        {"both lines of key new", {"key", "add", "-"}, made.out, 2, "more than one line"},
        {"another key's line",
         {"key", "add", host, "desk", "-"},
         clientLine,
         2,
         "is not for " + host + " desk"},
        {"two words", {"key", "add", host, "laptop"}, "", 2, "give HOST NAME SECRET"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before each row, so a key filed by an earlier row can neither be replaced nor
        // open the session.
        const std::string keys = dir.path() + "/client.keys";
        ::unlink(keys.c_str());
        const std::vector<std::string> env = {"OLVANE_KEYS=" + keys};
        const ProcessResult added =
            keyToolReading(dir.write("input", row.input, 0600), row.args, env);
        EXPECT_EQ(added.exitCode, row.exitCode) << added.err;
        EXPECT_NE(added.err.find(row.err), std::string::npos) << added.err;
        // Holds for refused input too: an error may describe the line but not repeat its secret.
        EXPECT_EQ((added.out + added.err).find(secret), std::string::npos) << "the secret printed";
        if (row.exitCode != 0)
            continue;
        EXPECT_EQ(contentOf(keys), row.filedAs + " laptop " + secret + "\n");
        // Shows that the device accepts the filed key, also when it is filed under the address
        // without a port.
        const ProcessResult info = keyTool({"info", host}, env);
        EXPECT_EQ(info.exitCode, 0) << info.err;
    }
}
