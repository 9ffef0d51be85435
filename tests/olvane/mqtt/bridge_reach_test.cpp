// What the bridge says of a device it cannot reach, and the key file that
// lets it reach a keyed one: a real bridge, a real mosquitto, a keyed
// emulator and a port where nothing listens.
#include "BridgeRig.h"
#include "Loopback.h"
#include "Polling.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {
namespace {

const std::string kSecret(64, 'a');

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Refused with the reason and the tool's advice, unreachable with the next
// try: one line each, not one per attempt; and once the bridge has the key,
// online.
TEST(MqttBridgeReach, SaysOnceWhyADeviceIsRefusedOrUnreachable) {
    TempDir dir;
    MqttBroker broker;
    EmulatorProcess keyed({"--inputs", "static", "--keys",
                           dir.write("device.keys", "bridge operator " + kSecret + "\n", 0600)},
                          std::nullopt, true);
    uint16_t deadPort = 0;
    ::close(bindLoopback(SOCK_STREAM, deadPort));
    const std::string dead = "127.0.0.1:" + std::to_string(deadPort);
    const std::string host = keyed.device().host;
    const std::string noKeys = "OLVANE_KEYS=" + dir.path() + "/no-keys";
    // What a bridge left retained when it last reached the device.
    MqttRecorder recorder(broker.port(), {"olvane/#"});
    const std::string availability = "olvane/" + keyed.device().serial + "/availability";
    recorder.publish(availability, "online", true);
    ASSERT_TRUE(recorder.waitFor(availability, "online", kLimit));
    {
        const size_t from = recorder.count();
        BridgeProcess bridge(bridgeConfig(broker.port(), {host, dead}), {noKeys}, true);
        // A device the bridge cannot reach is not left "online".
        EXPECT_TRUE(recorder.waitFor(availability, "offline", kLimit, from));
        const auto refused = bridge.waitForLog(host + " refused", kLimit);
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, "olvane-mqtt: " + host +
                                " refused: error 5 (ERROR_ACCESS_DENIED) from ConnectA: this "
                                "device requires a key: `olvane key new` on the board, then "
                                "`olvane key add`" +
                                refused->substr(refused->find("; next try at ")));
        EXPECT_TRUE(refused->ends_with(" (in 1 s)")) << *refused;
        const auto unreachable = bridge.waitForLog(dead + " unreachable", kLimit);
        ASSERT_TRUE(unreachable);
        EXPECT_TRUE(unreachable->starts_with("olvane-mqtt: " + dead + " unreachable: error "))
            << *unreachable;
        EXPECT_NE(unreachable->find(" from ConnectA; next try at "), std::string::npos)
            << *unreachable;
        // The device refused it again since, and the bridge said nothing new.
        EXPECT_TRUE(waitUntil([&] { return keyed.logLines().size() >= 3; }, kLimit));
        ::kill(bridge.pid(), SIGTERM);
        const std::string rest = bridge.errors(kLimit);
        EXPECT_EQ(count(rest, host + " refused"), 0u) << rest;
        EXPECT_EQ(count(rest, dead + " unreachable"), 0u) << rest;
    }
    // With its key file named in the config, the bridge reaches the device.
    const std::string keys = dir.write("bridge.keys", host + " bridge " + kSecret + "\n", 0600);
    BridgeProcess bridge(bridgeConfig(broker.port(), {host}) + "keys = \"" + keys + "\"\n",
                         {noKeys}, true);
    EXPECT_TRUE(bridge.waitForLog(host + ": " + keyed.device().serial + " online", kLimit));
    EXPECT_TRUE(recorder.waitFor(availability, "online", kLimit));
    // Its own "online", retained, is not taken for one from before.
    const size_t from = recorder.count();
    MqttRecorder late(broker.port(), {availability});
    EXPECT_TRUE(late.waitFor(availability, "online", kLimit));
    const auto putRight = recorder.waitFor(
        [&](const MqttMessage &m) { return m.topic == availability && m.payload == "offline"; },
        std::chrono::milliseconds(0), from);
    EXPECT_FALSE(putRight);
}

// A key file others may read is refused at start, as the tool refuses one.
TEST(MqttBridgeReach, RefusesAKeyFileOthersCanRead) {
    TempDir dir;
    MqttBroker broker;
    const std::string keys = dir.write("bridge.keys", "h bridge " + kSecret + "\n", 0644);
    BridgeProcess bridge(bridgeConfig(broker.port(), {"127.0.0.1:1"}) + "keys = \"" + keys + "\"\n",
                         {}, true);
    const auto status = bridge.waitExit(kLimit);
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 1);
    const std::string errors = bridge.errors(kLimit);
    EXPECT_NE(errors.find(keys + " has mode 644"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kSecret), std::string::npos);
}

// The code blocks of a section of docs/mqtt.md, in order, each with the
// language its fence names.
std::vector<std::pair<std::string, std::string>> codeBlocks(const std::string &heading) {
    std::ifstream file(OLVANE_MQTT_DOC);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const size_t begin = all.find("\n" + heading + "\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = all.find("\n#", begin + heading.size() + 2);
    const std::string section = all.substr(begin, end - begin);
    std::vector<std::pair<std::string, std::string>> blocks;
    for (size_t at = section.find("\n```"); at != std::string::npos;) {
        const size_t langEnd = section.find('\n', at + 4);
        const size_t close = section.find("\n```", langEnd);
        if (langEnd == std::string::npos || close == std::string::npos)
            break;
        blocks.emplace_back(section.substr(at + 4, langEnd - at - 4),
                            section.substr(langEnd + 1, close - langEnd));
        at = section.find("\n```", close + 4);
    }
    return blocks;
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// docs/mqtt.md's walk from a keyed board to Home Assistant, its commands run
// as written: the board's address is the emulator's on loopback, /etc/olvane
// a folder of the test's, the credential the file systemd would copy, and
// `sudo` left out. The bridge then reaches the board and announces it.
TEST(MqttBridgeReach, TheKeyedBoardWalkRunsAsWritten) {
    const auto blocks = codeBlocks("### A keyed board");
    ASSERT_EQ(blocks.size(), 3u) << "the walk's blocks: the board's, the bridge's, its config";
    ASSERT_EQ(blocks[0].first, "sh");
    ASSERT_EQ(blocks[1].first, "sh");
    ASSERT_EQ(blocks[2].first, "toml");
    TempDir dir;
    const auto asHere = [&](std::string line, const std::string &host) {
        line = replaced(line, "sudo ", "");
        line = replaced(line, "/etc/olvane/", dir.path() + "/");
        line = replaced(line, "/run/credentials/olvane-mqtt.service/", dir.path() + "/");
        line = replaced(line, "192.168.1.50", host);
        line = replaced(line, " olvane ", std::string(" ") + OLVANE_TOOL_PATH + " ");
        return line.starts_with("olvane ") ? OLVANE_TOOL_PATH + line.substr(6) : line;
    };

    // On the board: the key; its first line into the device's key file.
    const std::string keyNew = blocks[0].second.substr(0, blocks[0].second.find('\n'));
    const ProcessResult made = runProcess({"sh", "-c", asHere(keyNew, "")}, kLimit);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string deviceLine = made.out.substr(0, made.out.find('\n') + 1);
    const std::string clientLine = made.out.substr(deviceLine.size());
    ASSERT_TRUE(clientLine.starts_with("HOST mqtt-bridge ")) << made.out;
    const std::string secret = clientLine.substr(clientLine.rfind(' ') + 1, 64);
    EmulatorProcess board(
        {"--inputs", "static", "--keys", dir.write("device.keys", deviceLine, 0600)}, std::nullopt,
        true);
    const std::string host = board.device().host;

    // On the bridge's machine, each command as written, the secret pasted.
    const std::string pasted = dir.write("pasted", secret + "\n");
    std::istringstream commands(blocks[1].second);
    int run = 0;
    for (std::string line; std::getline(commands, line);) {
        if (line.empty())
            continue;
        SCOPED_TRACE(line);
        std::string command = asHere(line, host);
        if (command.ends_with(" -"))
            command += " < " + pasted;
        const ProcessResult r = runProcess({"sh", "-c", command}, kLimit);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ++run;
    }
    EXPECT_EQ(run, 3);
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() + "/mqtt.keys").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The config as written, after the broker's table; then the bridge.
    MqttBroker broker;
    MqttRecorder recorder(broker.port(), kEverything);
    const std::string config =
        "[broker]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker.port()) + "\n" +
        asHere(blocks[2].second, host);
    BridgeProcess bridge(config, {"OLVANE_KEYS=" + dir.path() + "/none"}, true);
    const std::string serial = board.device().serial;
    EXPECT_TRUE(bridge.waitForLog(host + ": " + serial + " online", kLimit));
    EXPECT_TRUE(recorder.waitFor("olvane/" + serial + "/availability", "online", kLimit));
    EXPECT_TRUE(recorder.waitFor(
        [](const MqttMessage &m) {
            return m.topic.starts_with("homeassistant/device/") && !m.payload.empty();
        },
        kLimit));
    const std::string audit = board.stopAndReadErrors();
    EXPECT_NE(audit.find("key=mqtt-bridge role=operator"), std::string::npos) << audit;
    EXPECT_EQ(audit.find(secret), std::string::npos) << "a secret in the log";
}

} // namespace
} // namespace olvane::test
