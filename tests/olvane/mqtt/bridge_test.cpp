// olvane-mqtt as its users meet it: the real binary between a real mosquitto
// and real emulators, watched and driven through the broker.
#include "BridgeRig.h"
#include "LibraryCalls.h"
#include "Loopback.h"
#include "NetworkSandbox.h"
#include "Polling.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

namespace olvane::test {
namespace {

using namespace std::chrono_literals;

TEST(MqttBridge, PublishesTheDeviceUnderItsSerial) {
    Rig rig;
    rig.record();
    rig.startBridge();
    EXPECT_EQ(rig.waitOnline(), rig.serial);
    EXPECT_EQ(rig.recorder->last("olvane/bridge/state"), "online");
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(rig.recorder->last(rig.topic("line/" + std::to_string(n))), "OFF") << n;
        EXPECT_EQ(rig.recorder->last(rig.topic("line/" + std::to_string(n) + "/direction")), "in");
    }
}

TEST(MqttBridge, AnInputChangeArrivesOnItsLine) {
    for (const std::string bridgeTable : {"", "poll_ms = 20"}) {
        Rig rig;
        rig.record();
        rig.startBridge(bridgeTable);
        rig.waitOnline();
        const size_t from = rig.recorder->count();
        EXPECT_EQ(rig.emulator.control("inputs " + rig.serial + " 0x5"), "ok");
        EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/0"), "ON", kLimit, from));
        EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/2"), "ON", kLimit, from));
    }
}

TEST(MqttBridge, SetMovesAnOutputAndOnlyIt) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    rig.makeOutput(4);
    EXPECT_EQ(word(rig.emulator.stateJson(rig.serial), "direction"), 0xffe7u);
    size_t from = rig.recorder->count();
    rig.send("line/4/set", "ON");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/4"), "ON", kLimit, from));
    from = rig.recorder->count();
    rig.send("line/3/set", "ON");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/3"), "ON", kLimit, from));
    EXPECT_EQ(word(rig.emulator.stateJson(rig.serial), "latch") & 0x18u, 0x18u);
    from = rig.recorder->count();
    rig.send("line/4/set", "OFF");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/4"), "OFF", kLimit, from));
    EXPECT_EQ(word(rig.emulator.stateJson(rig.serial), "latch") & 0x18u, 0x08u);

    from = rig.recorder->count();
    rig.send("dac/1/set", "2.5");
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/1"), "2.5", kLimit, from));
    EXPECT_EQ(rig.emulator.stateJson(rig.serial).at("dac").at(1).at("set"), 2.5);
}

TEST(MqttBridge, RefusedCommandsLeaveTheDeviceAlone) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    const auto before = rig.emulator.stateJson(rig.serial);
    const size_t logBefore = rig.emulator.logLines().size();
    const struct {
        const char *topic;
        const char *payload;
        bool retained;
        uint32_t code;
        const char *call;
    } cases[] = {
        {"line/4/set", "ON", false, 87, "DIO_WriteOutputs"}, // an input
        {"line/3/set", "ON", true, 5, "DIO_WriteOutputs"},   // retained
        {"line/3/set", "on", false, 87, "DIO_WriteOutputs"}, // not ON/OFF
        {"line/3/direction/set", "output", false, 87, "DIO_ConfigureMasked"},
        {"dac/1/set", "1V", false, 87, "DAC_OutputV"},
        {"dac/1/set", "nan", false, 87, "DAC_OutputV"},
        {"dac/1/set", "inf", false, 87, "DAC_OutputV"},
        {"dac/1/set", "", false, 87, "DAC_OutputV"},
        {"dac/1/set", "five", false, 87, "DAC_OutputV"},
        {"dac/0/set", "1", true, 5, "DAC_OutputV"},
        {"dac/enable/set", "off", false, 87, "DAC_Enable"},
        {"line/3/pulse", "0", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "60001", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "4294967296", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "-5", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "1.5", false, 87, "DIO_Pulse"},
        {"line/3/pulse", " 100", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "100ms", false, 87, "DIO_Pulse"},
        {"line/3/pulse", "", false, 87, "DIO_Pulse"},
        {"line/4/pulse", "100", false, 87, "DIO_Pulse"}, // an input
        {"line/3/pulse", "100", true, 5, "DIO_Pulse"},
        {"watchdog/clear", "clear", false, 87, "WDT_Clear"},
        {"watchdog/clear", "PRESS", true, 5, "WDT_Clear"},
    };
    for (const auto &c : cases) {
        const size_t from = rig.recorder->count();
        rig.send(c.topic, c.payload, c.retained);
        const auto error = rig.errorAfter(from);
        ASSERT_FALSE(error.is_null()) << c.topic << " " << c.payload;
        EXPECT_EQ(error.at("code"), c.code) << c.topic << " " << c.payload;
        EXPECT_EQ(error.at("call"), std::string(c.call)) << c.topic << " " << c.payload;
        EXPECT_TRUE(error.at("name").get<std::string>().starts_with("ERROR_"));
        EXPECT_FALSE(error.at("message").get<std::string>().empty());
        if (c.retained) {
            // Leaves no retained command behind; the empty one is refused too.
            const size_t cleared = rig.recorder->count();
            rig.send(c.topic, "", true);
            EXPECT_EQ(rig.errorAfter(cleared).at("code"), 5u);
        }
    }
    const auto after = rig.emulator.stateJson(rig.serial);
    EXPECT_EQ(after.at("latch"), before.at("latch"));
    EXPECT_EQ(after.at("direction"), before.at("direction"));
    EXPECT_EQ(after.at("dac"), before.at("dac"));
    const auto log = rig.emulator.logLines();
    for (size_t i = logBefore; i < log.size(); ++i)
        EXPECT_FALSE(isWrite(log[i])) << log[i].dump();
}

// The device is the truth: a line another client has just made an input is
// not written, though the bridge still counts it an output (its level stays,
// so the bridge learns of the change only at its next read of the direction).
TEST(MqttBridge, ASetOnALineAnotherClientJustMadeAnInputIsRefused) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(5);
    Handle other(rig.emulator.device().host);
    ASSERT_NE(other.get(), 0u);
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t latch = 0;
    uint32_t direction = 0xFFFF;
    ASSERT_EQ(DIO_Configure(other, &length, &latch, &direction), code::Success);
    const size_t from = rig.recorder->count();
    rig.send("line/5/set", "ON");
    const auto error = rig.errorAfter(from);
    ASSERT_FALSE(error.is_null()) << "no error for a set on an input";
    EXPECT_EQ(error.at("code"), 87u);
    EXPECT_EQ(error.at("call"), "DIO_WriteOutputs");
    EXPECT_EQ(error.at("message"), "line 5 is an input");
    EXPECT_EQ(word(rig.emulator.stateJson(rig.serial), "latch"), 0u);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/5/direction"), "in", kLimit, from));
}

// A payload the bridge cannot run is refused where it arrives: it never waits
// for, nor takes, a place in a device's queue, even a full one.
TEST(MqttBridge, BadPayloadsAreRefusedBeforeTheQueue) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    ASSERT_EQ(rig.emulator.control("delay " + rig.serial + " dio_write_outputs 3000"), "ok");
    const size_t from = rig.recorder->count();
    for (int i = 0; i < 80; ++i) // more than the 64 a device may have waiting
        rig.send("line/3/set", i % 2 == 0 ? "ON" : "OFF");
    ASSERT_TRUE(rig.recorder->waitFor(
        [&](const MqttMessage &m) {
            return m.topic == rig.topic("error") &&
                   nlohmann::json::parse(m.payload).at("code") == 170; // busy: the queue is full
        },
        kLimit, from));
    const size_t full = rig.recorder->count();
    rig.send("line/3/set", "on");
    const auto refused = rig.recorder->waitFor(
        [&](const MqttMessage &m) {
            return m.topic == rig.topic("error") &&
                   nlohmann::json::parse(m.payload).at("code") == 87;
        },
        kLimit, full);
    ASSERT_TRUE(refused) << "refused as busy, not as a bad payload";
    EXPECT_EQ(nlohmann::json::parse(refused->payload).at("message"), "set takes ON or OFF");
    // The queued sets fail fast once the device is gone, so the bridge stops at once.
    rig.emulator.kill();
}

// Volts past a channel's end go to that end, with one error saying so.
TEST(MqttBridge, VoltsOutsideTheRangeAreClampedAndReported) {
    Rig rig({}, {"--inputs", "static", "--range", "2:-2.5:2.5"});
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    const struct {
        int channel;
        const char *payload;
        double applied;
        const char *message; // of the one error, or none when in range
    } cases[] = {
        {1, "5.5", 5.0, "channel 1: 5.5 V is outside 0..5 V; applied 5 V"},
        {1, "-0.1", 0.0, "channel 1: -0.1 V is outside 0..5 V; applied 0 V"},
        {1, "1e300", 5.0, "channel 1: 1e+300 V is outside 0..5 V; applied 5 V"},
        {1, "3.25", 3.25, nullptr},
        {2, "-7", -2.5, "channel 2: -7 V is outside -2.5..2.5 V; applied -2.5 V"},
        {2, "2.5", 2.5, nullptr},
        {2, "2.5000001", 2.5, "channel 2: 2.5000001 V is outside -2.5..2.5 V; applied 2.5 V"},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.channel) + " " + c.payload;
        const std::string dac = "dac/" + std::to_string(c.channel);
        const size_t from = rig.recorder->count();
        rig.send(dac + "/set", c.payload);
        const auto state = rig.recorder->waitFor(
            [&](const MqttMessage &m) { return m.topic == rig.topic(dac); }, kLimit, from);
        ASSERT_TRUE(state) << what;
        EXPECT_EQ(std::stod(state->payload), c.applied) << what;
        EXPECT_EQ(rig.emulator.stateJson(rig.serial).at("dac").at(c.channel).at("set"), c.applied)
            << what;
        // The error leaves before the state it explains.
        std::vector<nlohmann::json> errors;
        const auto all = rig.recorder->messages();
        for (size_t i = from; i < all.size() && all[i].topic != state->topic; ++i)
            if (all[i].topic == rig.topic("error"))
                errors.push_back(nlohmann::json::parse(all[i].payload));
        ASSERT_EQ(errors.size(), c.message ? 1u : 0u) << what;
        if (c.message) {
            EXPECT_EQ(errors[0].at("code"), 87u) << what;
            EXPECT_EQ(errors[0].at("name"), "ERROR_INVALID_PARAMETER") << what;
            EXPECT_EQ(errors[0].at("call"), "DAC_OutputV") << what;
            EXPECT_EQ(errors[0].at("message"), c.message) << what;
        }
    }
    // A subscriber that comes later is handed what was applied last.
    MqttRecorder late(rig.broker.port(), {rig.topic("dac/+")});
    EXPECT_TRUE(late.waitFor(
        [&](const MqttMessage &m) {
            return m.topic == rig.topic("dac/1") && m.retained && m.payload == "3.25";
        },
        kLimit));
    EXPECT_TRUE(late.waitFor(
        [&](const MqttMessage &m) {
            return m.topic == rig.topic("dac/2") && m.retained && m.payload == "2.5";
        },
        kLimit));
}

TEST(MqttBridge, ASetToAnUnreachableDeviceIsRefusedNotQueued) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    const uint16_t port = rig.emulator.device().port;
    size_t from = rig.recorder->count();
    rig.emulator.kill();
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "offline", kLimit, from));
    from = rig.recorder->count();
    rig.send("line/3/set", "ON");
    const auto error = rig.errorAfter(from);
    ASSERT_FALSE(error.is_null());
    EXPECT_NE(error.at("message").get<std::string>().find("unreachable"), std::string::npos);
    // Back on the same port: the refused set never reaches it.
    EmulatorProcess again({"--inputs", "static", "--port", std::to_string(port)});
    from = rig.recorder->count();
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "online", kLimit, from));
    EXPECT_EQ(word(again.stateJson(rig.serial), "latch"), 0u);
    for (const auto &line : again.logLines())
        EXPECT_FALSE(isWrite(line)) << line.dump();
}

TEST(MqttBridge, ADeviceBackFromDeadShowsItsTrueState) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    size_t from = rig.recorder->count();
    EXPECT_EQ(rig.emulator.control("inputs " + rig.serial + " 0x1"), "ok");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/0"), "ON", kLimit, from));
    const uint16_t port = rig.emulator.device().port;
    from = rig.recorder->count();
    rig.emulator.kill();
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "offline", kLimit, from));
    from = rig.recorder->count();
    EmulatorProcess again({"--inputs", "static", "--port", std::to_string(port)});
    EXPECT_EQ(again.control("inputs " + rig.serial + " 0x2"), "ok");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "online", kLimit, from));
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/1"), "ON", kLimit, from));
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/0"), "OFF", kLimit, from));
    for (const auto &line : again.logLines())
        EXPECT_FALSE(isWrite(line)) << line.dump();
}

// A stopping bridge does not work through a slow device's queue: what is
// still waiting is dropped, and each dropped command is answered.
TEST(MqttBridge, AStopDropsTheQueuedCommandsAndAnswersEach) {
    constexpr int kSets = 60;
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    ASSERT_EQ(rig.emulator.control("delay * dio_write_outputs 100"), "ok");
    const size_t logMark = rig.emulator.logLines().size();
    for (int i = 0; i < kSets; ++i)
        rig.send("line/3/set", i % 2 == 0 ? "ON" : "OFF");
    const auto writes = [&] {
        int n = 0;
        const auto log = rig.emulator.logLines();
        for (size_t i = logMark; i < log.size(); ++i)
            n += log[i].at("op") == "dio_write_outputs" ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return writes() > 0; }, kLimit));
    // The bridge takes commands in the order the broker hands them over, so
    // once a refusal sent after the sets is answered, every set is queued.
    const size_t sent = rig.recorder->count();
    rig.send("line/3/set", "maybe");
    ASSERT_EQ(rig.errorAfter(sent).value("code", 0u), code::InvalidParameter);
    rig.bridge->stop();
    const auto dropped = [&] {
        int n = 0;
        for (const auto &m : rig.recorder->messages())
            if (m.topic == rig.topic("error") &&
                nlohmann::json::parse(m.payload).at("code") == code::ConnectionAborted)
                ++n;
        return n;
    };
    // Every command either ran or was answered.
    EXPECT_TRUE(waitUntil([&] { return writes() + dropped() == kSets; }, kLimit))
        << writes() << " written, " << dropped() << " dropped";
    EXPECT_GT(dropped(), 0);
}

TEST(MqttBridge, AKilledBridgeLeavesItsWillAndItsRestartWritesNothing) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(3);
    size_t from = rig.recorder->count();
    rig.send("line/3/set", "ON");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/3"), "ON", kLimit, from));

    from = rig.recorder->count();
    rig.bridge->kill();
    EXPECT_TRUE(rig.recorder->waitFor("olvane/bridge/state", "offline", kLimit, from));
    const size_t logMark = rig.emulator.logLines().size();
    const auto before = rig.emulator.stateJson(rig.serial);

    from = rig.recorder->count();
    rig.startBridge();
    ASSERT_TRUE(rig.recorder->waitFor("olvane/bridge/state", "online", kLimit, from));
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "online", kLimit, from));
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/3"), "ON", kLimit, from));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto entities = discoveredEntities(rig.recorder->messages(), from);
            const auto sw = entities.find("switch/" + rig.id + "/line3");
            return sw != entities.end() && !sw->second.is_null();
        },
        kLimit));
    const auto log = rig.emulator.logLines();
    ASSERT_GT(log.size(), logMark);
    for (size_t i = logMark; i < log.size(); ++i)
        EXPECT_FALSE(isWrite(log[i])) << log[i].dump();
    const auto after = rig.emulator.stateJson(rig.serial);
    EXPECT_EQ(after.at("latch"), before.at("latch"));
    EXPECT_EQ(after.at("direction"), before.at("direction"));
}

TEST(MqttBridge, CatchesUpWithABrokerThatRestarts) {
    uint16_t port = 0;
    ::close(bindLoopback(SOCK_STREAM, port));
    EmulatorProcess emulator({"--inputs", "static"});
    const std::string serial = emulator.device().serial;
    // Down at start: the bridge has tried and failed once it talks to the device.
    BridgeProcess bridge(bridgeConfig(port, {emulator.device().host}));
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (emulator.logLines().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto broker = std::make_unique<MqttBroker>(BrokerOptions{port, {}, nullptr});
    auto recorder = std::make_unique<MqttRecorder>(port, kEverything);
    ASSERT_TRUE(recorder->waitFor("olvane/bridge/state", "online", 4 * kLimit));
    const std::string id = "olvane/" + serial + "/";
    EXPECT_TRUE(recorder->waitFor(id + "availability", "online", kLimit));

    // Lost mid-run, with a change while it is away.
    recorder.reset();
    broker->kill();
    broker.reset();
    EXPECT_EQ(emulator.control("inputs " + serial + " 0x4"), "ok");
    broker = std::make_unique<MqttBroker>(BrokerOptions{port, {}, nullptr});
    recorder = std::make_unique<MqttRecorder>(port, kEverything);
    EXPECT_TRUE(recorder->waitFor("olvane/bridge/state", "online", 4 * kLimit));
    EXPECT_TRUE(recorder->waitFor(id + "line/2", "ON", kLimit));
    EXPECT_TRUE(recorder->waitFor(id + "availability", "online", kLimit));
    // Subscribed again: commands work.
    const size_t from = recorder->count();
    recorder->publish(id + "line/5/direction/set", "out");
    EXPECT_TRUE(recorder->waitFor(id + "line/5/direction", "out", kLimit, from));
}

// In either form: every entity's config consistent and its states there;
// a line's switch and pulse button come and go with its direction while its
// level sensor stays; all of it again when Home Assistant restarts.
TEST(MqttBridge, DiscoveryIsConsistentAndRepublishedForHomeAssistant) {
    for (const char *form : {"device", "entities"}) {
        SCOPED_TRACE(form);
        Rig rig;
        rig.record();
        rig.startBridge(std::string("discovery = \"") + form + "\"",
                        "[lines]\npulse_ms = [\"" + rig.serial + ":5=200\"]\n");
        rig.waitOnline();
        const auto present = [&](size_t from) {
            auto entities = discoveredEntities(rig.recorder->messages(), from);
            std::erase_if(entities, [](const auto &e) { return e.second.is_null(); });
            return entities;
        };
        for (const auto &m : rig.recorder->messages())
            if (m.topic.starts_with("homeassistant/"))
                EXPECT_EQ(m.topic.starts_with("homeassistant/device/"),
                          std::string(form) == "device")
                    << m.topic;
        std::set<std::string> published;
        for (const auto &m : rig.recorder->messages())
            published.insert(m.topic);
        // A level sensor a line, a number a channel, outputs enable and
        // enabled, the watchdog's sensor and clear.
        constexpr size_t kEntities = 16 + 4 + 2 + 2;
        const auto first = present(0);
        ASSERT_EQ(first.size(), kEntities);
        // Home Assistant keys an entity by its platform and unique_id.
        std::set<std::string> uniqueIds;
        for (const auto &[entity, c] : first) {
            SCOPED_TRACE(entity);
            const std::string platform = entity.substr(0, entity.find('/'));
            EXPECT_TRUE(
                uniqueIds.insert(platform + " " + c.at("unique_id").get<std::string>()).second);
            EXPECT_TRUE(c.contains("default_entity_id"));
            EXPECT_FALSE(c.contains("object_id"));
            EXPECT_EQ(c.at("device").at("identifiers").at(0), rig.serial);
            EXPECT_EQ(c.at("device").at("serial_number"), rig.serial);
            EXPECT_EQ(c.at("origin").at("name"), "olvane-mqtt");
            EXPECT_EQ(c.at("availability_mode"), "all");
            for (const auto &a : c.at("availability"))
                EXPECT_TRUE(published.count(a.at("topic").get<std::string>()));
            // What an entity shows is there from the start: no "unknown".
            if (c.contains("state_topic"))
                EXPECT_TRUE(published.count(c.at("state_topic").get<std::string>()));
            else
                EXPECT_EQ(platform, "button");
            if (c.contains("command_topic"))
                EXPECT_TRUE(c.at("command_topic").get<std::string>().starts_with(rig.topic("")));
        }

        // A line turned output: its level sensor stays, a switch and its
        // pulse button come.
        const std::string sensor = "binary_sensor/" + rig.id + "/line5";
        const std::string sw = "switch/" + rig.id + "/line5";
        const std::string pulse = "button/" + rig.id + "/line5_pulse";
        rig.makeOutput(5);
        EXPECT_TRUE(
            waitUntil([&] { return present(0).count(sw) && present(0).count(pulse); }, kLimit));
        // And back to an input: they go, the sensor stays.
        const size_t back = rig.recorder->count();
        rig.send("line/5/direction/set", "in");
        EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/5/direction"), "in", kLimit, back));
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto now = discoveredEntities(rig.recorder->messages(), back);
                return now.count(sw) && now.at(sw).is_null() && now.count(pulse) &&
                       now.at(pulse).is_null();
            },
            kLimit));
        EXPECT_TRUE(present(0).count(sensor)) << "the level sensor went";
        rig.makeOutput(5);

        // Home Assistant restarted: everything again.
        const size_t from = rig.recorder->count();
        rig.recorder->publish("homeassistant/status", "online");
        ASSERT_TRUE(rig.recorder->waitFor(rig.topic("availability"), "online", kLimit, from));
        EXPECT_EQ(present(from).size(), kEntities + 2); // and line 5's switch and pulse
        EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/5/direction"), "out", kLimit, from));
        // A late subscriber is handed the last config, with the switch there.
        MqttRecorder late(rig.broker.port(), {"homeassistant/#"});
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto retained = discoveredEntities(late.messages());
                return retained.count(sensor) && !retained.at(sensor).is_null() &&
                       retained.count(sw) && !retained.at(sw).is_null();
            },
            kLimit));
    }
}

TEST(MqttBridge, LogsInWithAPasswordFileOnly) {
    const std::string password = "pw-7f3a91";
    Rig rig(BrokerOptions{0, {{"bridge", password}, {"test", "test-pw"}}, nullptr});
    rig.record({"test", "test-pw", ""});
    TempDir dir;
    const std::string config = bridgeConfig(rig.broker.port(), {rig.emulator.device().host}) + "";
    auto withPassword = [&](unsigned mode) {
        const std::string file = dir.write("password", password + "\n", mode);
        std::string text = config;
        text.replace(text.find("[bridge]"), 8,
                     "username = \"bridge\"\npassword_file = \"" + file + "\"\n[bridge]");
        return text;
    };
    {
        BridgeProcess open(withPassword(0644), {}, true);
        const auto status = open.waitExit(kLimit);
        ASSERT_TRUE(status);
        EXPECT_EQ(exitCodeOf(*status), 1);
        const std::string err = open.errors(kLimit);
        EXPECT_NE(err.find("chmod 600"), std::string::npos) << err;
        EXPECT_EQ(err.find(password), std::string::npos);
    }
    rig.bridge = std::make_unique<BridgeProcess>(withPassword(0600));
    EXPECT_TRUE(rig.recorder->waitFor("olvane/bridge/state", "online", kLimit));
    EXPECT_EQ(rig.waitOnline(), rig.serial);
}

TEST(MqttBridge, TalksTlsToTheBroker) {
    TempDir dir;
    const TlsFiles tls = makeTlsFiles(dir);
    Rig rig(BrokerOptions{0, {}, &tls});
    rig.record({"", "", tls.caFile});
    std::string text = bridgeConfig(rig.broker.port(), {rig.emulator.device().host});
    text.replace(text.find("[bridge]"), 8, "ca_file = \"" + tls.caFile + "\"\n[bridge]");
    rig.bridge = std::make_unique<BridgeProcess>(text);
    EXPECT_TRUE(rig.recorder->waitFor("olvane/bridge/state", "online", kLimit));
    EXPECT_EQ(rig.waitOnline(), rig.serial);
}

TEST(MqttBridge, FindsDevicesByScanning) {
    std::string why;
    if (!enterNetworkSandbox(why))
        GTEST_SKIP() << "no network namespace of our own: " << why;
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--listen", "0.0.0.0"});
    MqttRecorder recorder(broker.port(), kEverything);
    BridgeProcess bridge("[broker]\nport = " + std::to_string(broker.port()) +
                             "\n[devices]\nscan = true\n",
                         {"OLVANE_DISCOVERY_PORT=" + std::to_string(emulator.discoveryPort())});
    EXPECT_TRUE(
        recorder.waitFor("olvane/" + emulator.device().serial + "/availability", "online", kLimit));
}

} // namespace
} // namespace olvane::test
