// The bridge and a device's fail-safe parts, through a real mosquitto and a
// real emulator: its watchdog published and cleared, pulses the device times.
#include "BridgeRig.h"
#include "LibraryCalls.h"
#include "Polling.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

namespace olvane::test {
namespace {

bool isWatchdog(const Rig &rig, const MqttMessage &m, bool tripped, uint32_t trips) {
    return m.topic == rig.topic("watchdog") &&
           nlohmann::json::parse(m.payload) ==
               nlohmann::json{{"tripped", tripped}, {"trips", trips}};
}

bool waitWatchdog(const Rig &rig, bool tripped, uint32_t trips, size_t from) {
    return rig.recorder
        ->waitFor([&](const MqttMessage &m) { return isWatchdog(rig, m, tripped, trips); }, kLimit,
                  from)
        .has_value();
}

bool deviceTripped(const Rig &rig) {
    return rig.emulator.stateJson(rig.serial).at("watchdog").at("tripped").get<bool>();
}

// A bridge frozen for a while feeds nothing: the device's watchdog trips.
void tripWhileFrozen(Rig &rig) {
    ASSERT_EQ(::kill(rig.bridge->pid(), SIGSTOP), 0);
    const bool tripped = waitUntil([&] { return deviceTripped(rig); }, kLimit);
    ASSERT_EQ(::kill(rig.bridge->pid(), SIGCONT), 0);
    ASSERT_TRUE(tripped) << "the watchdog never tripped";
}

// Waits until `topic` carried each payload in turn, from message `from` on.
bool sawInTurn(const Rig &rig, const std::string &topic, const std::vector<std::string> &payloads,
               size_t from) {
    return waitUntil(
        [&] {
            size_t next = 0;
            const auto all = rig.recorder->messages();
            for (size_t i = from; i < all.size() && next < payloads.size(); ++i)
                if (all[i].topic == topic && all[i].payload == payloads[next])
                    ++next;
            return next == payloads.size();
        },
        kLimit);
}

std::vector<nlohmann::json> pulsesLogged(const Rig &rig) {
    std::vector<nlohmann::json> args;
    for (const auto &line : rig.emulator.logLines())
        if (line.at("op") == "dio_pulse")
            args.push_back(line.at("args"));
    return args;
}

TEST(MqttBridgeFailSafe, TheWatchdogIsPublishedAndClearedThroughTheBroker) {
    Rig rig({}, {"--inputs", "static", "--watchdog-ms", "300"});
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    EXPECT_TRUE(waitWatchdog(rig, false, 0, 0));
    const auto sensor = rig.discovered("binary_sensor/watchdog");
    ASSERT_TRUE(sensor && !sensor->empty());
    const auto sensorConfig = nlohmann::json::parse(*sensor);
    EXPECT_EQ(sensorConfig.at("device_class"), "problem");
    EXPECT_EQ(sensorConfig.at("state_topic"), rig.topic("watchdog"));
    const auto button = rig.discovered("button/watchdog_clear");
    ASSERT_TRUE(button && !button->empty());
    const auto buttonConfig = nlohmann::json::parse(*button);
    EXPECT_EQ(buttonConfig.at("command_topic"), rig.topic("watchdog/clear"));
    rig.makeOutput(3);

    size_t from = rig.recorder->count();
    tripWhileFrozen(rig);
    ASSERT_TRUE(waitWatchdog(rig, true, 1, from));
    // Tripped: the device refuses outputs, and the error says why.
    from = rig.recorder->count();
    rig.send("line/3/set", "ON");
    const auto refused = rig.errorAfter(from);
    ASSERT_FALSE(refused.is_null());
    EXPECT_EQ(refused.at("code"), 21u);
    EXPECT_EQ(refused.at("name"), "ERROR_NOT_READY");
    EXPECT_NE(refused.at("message").get<std::string>().find("watchdog/clear"), std::string::npos);

    // Cleared with the button's payload: published at once, the count kept.
    from = rig.recorder->count();
    rig.send("watchdog/clear", buttonConfig.at("payload_press").get<std::string>());
    ASSERT_TRUE(waitWatchdog(rig, false, 1, from));
    EXPECT_FALSE(deviceTripped(rig));
    rig.setLine(3, true);

    // Tripped and cleared by another client: both seen within a poll.
    from = rig.recorder->count();
    tripWhileFrozen(rig);
    ASSERT_TRUE(waitWatchdog(rig, true, 2, from));
    from = rig.recorder->count();
    {
        Handle other(rig.emulator.device().host);
        ASSERT_EQ(WDT_Clear(other), code::Success);
    }
    EXPECT_TRUE(waitWatchdog(rig, false, 2, from));
}

// A device that predates the watchdog and the DAC read-back: nothing of
// either is published, nor shown in Home Assistant; what the bridge applies
// still shows, and a direction set takes the old way.
TEST(MqttBridgeFailSafe, ADeviceThatPredatesTheReadsPublishesNoneOfThem) {
    Rig rig({}, {"--inputs", "static", "--legacy"});
    rig.record();
    rig.startBridge("poll_ms = 20");
    rig.waitOnline();
    // Its availability comes last, after every state.
    EXPECT_FALSE(rig.recorder->last(rig.topic("watchdog")));
    EXPECT_FALSE(rig.recorder->last(rig.topic("dac/enabled")));
    EXPECT_FALSE(rig.recorder->last(rig.topic("dac/0")));
    for (const char *entity :
         {"binary_sensor/watchdog", "button/watchdog_clear", "binary_sensor/dac_enabled"})
        EXPECT_EQ(rig.discovered(entity), "") << entity;
    size_t from = rig.recorder->count();
    rig.send("dac/1/set", "1.5");
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/1"), "1.5", kLimit, from));
    rig.makeOutput(2);
    EXPECT_EQ(word(rig.emulator.stateJson(rig.serial), "direction"), 0xfffbu);
}

// A pulse flips the line from where it rests and back, timed by the device:
// the line comes back even when the bridge is gone.
TEST(MqttBridgeFailSafe, APulseEndsByItself) {
    Rig rig;
    rig.record();
    rig.startBridge("", "[lines]\npulse_ms = [\"" + rig.serial + ":3=300\"]\n");
    rig.waitOnline();
    rig.makeOutput(3);
    const auto button = rig.discovered("button/line3_pulse");
    ASSERT_TRUE(button && !button->empty());
    const auto press = nlohmann::json::parse(*button);
    EXPECT_EQ(press.at("payload_press"), "300");
    EXPECT_EQ(rig.discovered("button/line4_pulse"), "");

    size_t from = rig.recorder->count();
    rig.recorder->publish(press.at("command_topic").get<std::string>(),
                          press.at("payload_press").get<std::string>());
    EXPECT_TRUE(sawInTurn(rig, rig.topic("line/3"), {"ON", "OFF"}, from));
    ASSERT_EQ(pulsesLogged(rig).size(), 1u);
    EXPECT_EQ(pulsesLogged(rig)[0],
              (nlohmann::json{{"mask", 8}, {"levels", 8}, {"length_ms", 300}}));

    rig.setLine(3, true);
    from = rig.recorder->count();
    rig.send("line/3/pulse", "1500");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/3"), "OFF", kLimit, from));
    EXPECT_EQ(pulsesLogged(rig).back(),
              (nlohmann::json{{"mask", 8}, {"levels", 0}, {"length_ms", 1500}}));
    rig.bridge->kill();
    EXPECT_TRUE(waitUntil(
        [&] { return (word(rig.emulator.stateJson(rig.serial), "latch") & 8u) == 8u; }, kLimit));
}

} // namespace
} // namespace olvane::test
