// The bridge follows a device's change stream, between a real mosquitto and
// real emulators: another client's DAC, enable and direction changes and a
// trip reach their topics; the bridge's acks keep the watchdog fed; and once
// its devices are online it sends no device a polling request, with one
// device and with 1000 in one emulator, where a change made by the tool
// still reaches MQTT.
#include "BridgeRig.h"
#include "ChildProcess.h"
#include "LibraryCalls.h"
#include "Polling.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

namespace olvane::test {
namespace {

// What a bridge that polls would ask; one that follows the stream never does.
const std::set<std::string> kPolls = {"dio_read_all", "dio_read_direction", "dio_wait_change",
                                      "dac_get_output_v", "watchdog_status"};

size_t countOps(const std::vector<nlohmann::json> &log, size_t from,
                const std::set<std::string> &ops) {
    size_t n = 0;
    for (size_t i = from; i < log.size(); ++i)
        n += ops.count(log[i].at("op").get<std::string>());
    return n;
}

TEST(MqttBridgeStream, AnotherClientsChangesReachTheirTopicsAndNothingIsPolled) {
    Rig rig({}, {"--inputs", "static", "--watchdog-ms", "400"});
    rig.record();
    rig.startBridge("poll_ms = 20");
    rig.waitOnline();
    const size_t logMark = rig.emulator.logLines().size();
    // Heartbeats every 200 ms, each acked: the watchdog stays fed.
    ASSERT_TRUE(waitUntil(
        [&] { return countOps(rig.emulator.logLines(), logMark, {"state_ack"}) >= 4; }, kLimit));
    EXPECT_FALSE(rig.emulator.stateJson(rig.serial).at("watchdog").at("tripped").get<bool>());

    Handle other(rig.emulator.device().host);
    ASSERT_NE(other.get(), 0u);
    const size_t from = rig.recorder->count();
    ASSERT_EQ(DAC_OutputV(other, 1, 2.25), code::Success);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/1"), "2.25", kLimit, from));
    ASSERT_EQ(DAC_Enable(other), code::Success);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/enabled"), "ON", kLimit, from));
    ASSERT_EQ(configureMasked(other, 1u << 5, 1u << 5, 0), code::Success);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/5/direction"), "out", kLimit, from));
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/5"), "ON", kLimit, from));
    // Another client's hand off, the bridge frozen: it trips, and the topic
    // says so once the bridge reads again.
    Disconnect(other.get());
    ASSERT_EQ(::kill(rig.bridge->pid(), SIGSTOP), 0);
    const bool tripped = waitUntil(
        [&] { return rig.emulator.stateJson(rig.serial).at("watchdog").at("tripped").get<bool>(); },
        kLimit);
    ASSERT_EQ(::kill(rig.bridge->pid(), SIGCONT), 0);
    ASSERT_TRUE(tripped);
    EXPECT_TRUE(rig.recorder->waitFor(
        [&](const MqttMessage &m) {
            return m.topic == rig.topic("watchdog") &&
                   nlohmann::json::parse(m.payload).at("tripped") == true;
        },
        kLimit, from));
    EXPECT_EQ(countOps(rig.emulator.logLines(), logMark, kPolls), 0u) << "no poll, no wait";
}

TEST(MqttBridgeStream, AThousandDevicesAreFollowedWithoutAPoll) {
    constexpr size_t kDevices = 1000;
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--devices", std::to_string(kDevices)});
    // Two topics of each device, not the thousands of discovery messages.
    MqttRecorder recorder(broker.port(), {"olvane/+/availability", "olvane/+/dac/1"});
    std::vector<std::string> hosts;
    for (const auto &d : emulator.devices())
        hosts.push_back(d.host);
    BridgeProcess bridge(bridgeConfig(broker.port(), hosts, ""));
    std::set<std::string> online;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &m : recorder.messages())
                if (m.topic.ends_with("/availability") && m.payload == "online")
                    online.insert(m.topic);
            return online.size() == kDevices;
        },
        std::chrono::seconds(40)))
        << online.size() << " of " << kDevices << " online";
    const size_t logMark = emulator.logLines().size();
    const auto &target = emulator.device(kDevices / 2);
    const size_t from = recorder.count();
    ChildProcess tool({OLVANE_TOOL_PATH, "dac", target.host, "out", "1", "2.5"});
    const auto done = tool.waitExit(kLimit);
    ASSERT_TRUE(done);
    EXPECT_EQ(exitCodeOf(*done), 0);
    EXPECT_TRUE(recorder.waitFor("olvane/" + target.serial + "/dac/1", "2.5", kLimit, from));
    EXPECT_EQ(countOps(emulator.logLines(), logMark, kPolls), 0u)
        << "no device got a polling request";
}

} // namespace
} // namespace olvane::test
