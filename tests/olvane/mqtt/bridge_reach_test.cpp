// What the bridge says of a device it cannot reach, and the key file that
// lets it reach a keyed one: a real bridge, a real mosquitto, a keyed
// emulator and a port where nothing listens.
#include "BridgeRig.h"
#include "Loopback.h"
#include "Polling.h"
#include "TempDir.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace olvane::test
