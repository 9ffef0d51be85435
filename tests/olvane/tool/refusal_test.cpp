// Error 5 as the tool explains it against a keyed device over real TLS: no
// key, a key the device does not take, and a request the key's role refuses
// each get their own words, and no secret is ever printed.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace olvane::test;
using namespace std::chrono_literals;

TEST(ToolRefusals, EachErrorFiveSaysWhichItIs) {
    const TempDir dir;
    const std::string operatorSecret(64, 'a');
    const std::string monitorSecret(64, 'b');
    const std::string wrongSecret(64, 'e');
    // One device serves every row. It knows two names with different roles, so a row can fail on
    // the secret, on the name or on the role alone.
    EmulatorProcess keyed({"--keys", dir.write("device.keys",
                                               "laptop operator " + operatorSecret + "\n" +
                                                   "display monitor " + monitorSecret + "\n",
                                               0600)});
    const std::string host = keyed.device().host;
    // The host without its port; a key may be filed under either form.
    const std::string address = host.substr(0, host.find(':'));
    // Expected both with no key at all and with a key filed only for another host: the tool treats
    // a line for a different host as no key for this one.
    const char *noKey = "from ConnectA: this device requires a key: `olvane key new` on the "
                        "board, then `olvane key add`\n";
    const char *refusedRequest =
        "from DIO_WriteAll: refused by the device: the key's role or restrictions do not allow "
        "it, or the board's own permissions; the device's log says which\n";
    // The wrong secret goes with a name the device knows, and the unknown name goes with a secret
    // it knows, yet both get the same wording. The monitor's key is valid, so that row gets past
    // ConnectA and is refused only at DIO_WriteAll.
    const struct {
        const char *name;
        std::string clientKeys;
        std::vector<std::string> args;
        std::string err; // the end of standard error
    } rows[] = {
        {"no key file", "", {"dio", host, "read"}, noKey},
        {"a key for another host",
         "10.9.9.9 laptop " + operatorSecret + "\n",
         {"dio", host, "read"},
         noKey},
        {"a wrong secret",
         host + " laptop " + wrongSecret + "\n",
         {"info", host},
         "from ConnectA: the device did not accept the key laptop (wrong secret, unknown name, "
         "or not allowed from this address)\n"},
        {"an unknown name, filed by address",
         address + " stranger " + operatorSecret + "\n",
         {"dio", host, "read"},
         "from ConnectA: the device did not accept the key stranger (wrong secret, unknown "
         "name, or not allowed from this address)\n"},
        {"a monitor's write",
         host + " display " + monitorSecret + "\n",
         {"dio", host, "write", "1"},
         refusedRequest},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, so no key carries over from the one before.
        const std::string keys = dir.write("client.keys", row.clientKeys, 0600);
        std::vector<std::string> argv = {OLVANE_TOOL_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const ProcessResult run = runProcess(argv, 10s, {"OLVANE_KEYS=" + keys});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // This start and the expected end both contain "from ", so together they cover the message
        // from the error number to its last newline.
        EXPECT_TRUE(run.err.starts_with("olvane: error 5 (ERROR_ACCESS_DENIED) from ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(row.err)) << run.err;
        EXPECT_EQ(run.err.find("permissions of olvane-device"), std::string::npos) << run.err;
        // All three secrets are looked for in every row, including those the client was not given
        // in that row.
        for (const std::string &secret : {operatorSecret, monitorSecret, wrongSecret})
            EXPECT_EQ(run.err.find(secret), std::string::npos) << "a secret printed";
    }
    // Asked of the device itself, because an error message alone would not prove that the
    // monitor's write of 1 left the outputs untouched.
    EXPECT_EQ(keyed.stateJson(keyed.device().serial)["latch"], 0) << "the refused write landed";
}
