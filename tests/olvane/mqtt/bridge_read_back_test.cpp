// What the bridge reads back and how it changes a direction, through a real
// mosquitto and real emulators: DAC volts and enable known from the connect
// on and after any client's change, a direction set without undoing another
// client's, and Home Assistant with no entity "unknown".
#include "BridgeRig.h"
#include "LibraryCalls.h"
#include "Polling.h"
#include "protocol/Version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace olvane::test {
namespace {

TEST(MqttBridgeReadBack, EveryNumberAndTheEnableAreKnownRightAfterConnect) {
    Rig rig({}, {"--inputs", "static", "--dac-start", "1=2.5", "--dac-start", "3=-1.25", "--range",
                 "3:-5:5", "--dac-enable-start", "yes"});
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    // Availability comes last: every state is there before it.
    const std::map<std::string, std::string> expected = {{"dac/0", "0"},
                                                         {"dac/1", "2.5"},
                                                         {"dac/2", "0"},
                                                         {"dac/3", "-1.25"},
                                                         {"dac/enabled", "ON"}};
    for (const auto &[rest, payload] : expected)
        EXPECT_EQ(rig.recorder->last(rig.topic(rest)), payload) << rest;
}

TEST(MqttBridgeReadBack, AnotherClientsChangeShowsWithinAPoll) {
    Rig rig;
    rig.record();
    rig.startBridge("poll_ms = 50");
    rig.waitOnline();
    ASSERT_EQ(rig.recorder->last(rig.topic("dac/enabled")), "OFF");
    Handle other(rig.emulator.device().host);
    ASSERT_NE(other.get(), 0u);
    size_t from = rig.recorder->count();
    ASSERT_EQ(DAC_OutputV(other, 2, 1.75), code::Success);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/2"), "1.75", kLimit, from));
    ASSERT_EQ(DAC_Enable(other), code::Success);
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/enabled"), "ON", kLimit, from));
}

// An idle device polled for its DAC costs the bridge's wait and the read in
// each period, a direction read every 2 s, and nothing more. A wait that ended
// short of the poll and was followed by waits of 0 ms cost some 30 requests a
// period. Counted over 50 periods of 100 ms, 5 s, on a device without the
// change stream, which the bridge polls.
TEST(MqttBridgeReadBack, AnIdleDeviceGetsAboutTwoRequestsAPoll) {
    Rig rig;
    rig.record();
    ASSERT_EQ(rig.emulator.control("fail " + rig.serial + " state_subscribe 1"), "ok");
    rig.startBridge("poll_ms = 100");
    rig.waitOnline();
    const size_t mark = rig.emulator.logLines().size();
    constexpr size_t kPolls = 50;
    size_t requests = 0;
    std::map<std::string, size_t> byOp;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto log = rig.emulator.logLines();
            size_t reads = 0;
            byOp.clear();
            for (size_t i = mark; i < log.size() && reads < kPolls; ++i) {
                const std::string op = log[i].at("op");
                ++byOp[op];
                reads += op == "dac_get_output_v" ? 1 : 0;
                requests = i + 1 - mark;
            }
            return reads == kPolls;
        },
        kLimit))
        << "fewer than " << kPolls << " reads of the DAC";
    std::string ops;
    for (const auto &[op, n] : byOp)
        ops += op + "=" + std::to_string(n) + " ";
    // The wait and the read each period, the direction every 20 periods, and
    // a few for the period the count starts in.
    EXPECT_LE(requests, 2 * kPolls + kPolls / 20 + 4) << ops;
}

// A read of the outputs under way when the bridge sets a channel answers with
// the old volts: it is dropped, so the channel never shows them again. The
// device answers as one without the change stream, which the bridge polls.
TEST(MqttBridgeReadBack, AReadOlderThanASetIsDropped) {
    Rig rig;
    rig.record();
    ASSERT_EQ(rig.emulator.control("fail " + rig.serial + " state_subscribe 1"), "ok");
    rig.startBridge("poll_ms = 20");
    rig.waitOnline();
    // Every read's answer held back, and the set sent once one is under way.
    ASSERT_EQ(rig.emulator.control("delay " + rig.serial + " dac_get_output_v 150"), "ok");
    const size_t logMark = rig.emulator.logLines().size();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto log = rig.emulator.logLines();
            for (size_t i = logMark; i < log.size(); ++i)
                if (log[i].at("op") == "dac_get_output_v")
                    return true;
            return false;
        },
        kLimit));
    size_t from = rig.recorder->count();
    rig.send("dac/1/set", "2.5");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("dac/1"), "2.5", kLimit, from));
    // Once another client's later change shows, every read begun before the
    // set has been answered and handled.
    Handle other(rig.emulator.device().host);
    ASSERT_EQ(DAC_OutputV(other, 2, 1.5), code::Success);
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("dac/2"), "1.5", kLimit, from));
    std::vector<std::string> shown;
    const auto all = rig.recorder->messages();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].topic == rig.topic("dac/1"))
            shown.push_back(all[i].payload);
    EXPECT_EQ(shown, std::vector<std::string>{"2.5"});
}

// Home Assistant's outputs switch turns them on and off, and shows which.
TEST(MqttBridgeReadBack, TheEnableSwitchTurnsTheOutputsOnAndOff) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    const auto config = rig.discovered("switch/dac_enable");
    ASSERT_TRUE(config && !config->empty());
    const auto button = rig.discovered("button/dac_enable");
    EXPECT_TRUE(button && button->empty()) << "the button that only enabled is removed";
    const auto entity = nlohmann::json::parse(*config);
    EXPECT_EQ(entity.at("state_topic"), rig.topic("dac/enabled"));
    EXPECT_EQ(entity.at("device").at("sw_version"), std::string(olvane::kProjectVersion))
        << "Home Assistant is told the device's firmware, the project's version";
    for (const char *payload : {"payload_on", "payload_off"}) {
        const std::string value = entity.at(payload).get<std::string>();
        const size_t from = rig.recorder->count();
        rig.recorder->publish(entity.at("command_topic").get<std::string>(), value);
        EXPECT_TRUE(rig.recorder->waitFor(rig.topic("dac/enabled"), value, kLimit, from));
        EXPECT_EQ(rig.emulator.stateJson(rig.serial).at("enabled").get<bool>(), value == "ON");
    }
}

// A device that cannot disable keeps the button, which enables its outputs.
TEST(MqttBridgeReadBack, AnOlderDeviceKeepsTheEnableButton) {
    Rig rig({}, {"--inputs", "static", "--legacy"});
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    const auto button = rig.discovered("button/dac_enable");
    ASSERT_TRUE(button && !button->empty());
    const auto press = nlohmann::json::parse(*button);
    rig.recorder->publish(press.at("command_topic").get<std::string>(),
                          press.at("payload_press").get<std::string>());
    EXPECT_TRUE(
        waitUntil([&] { return rig.emulator.stateJson(rig.serial).at("enabled").get<bool>(); }));
    const auto sw = rig.discovered("switch/dac_enable");
    EXPECT_TRUE(sw && sw->empty());
}

// The device's own names show where the bridge's [names] gives none.
TEST(MqttBridgeReadBack, TheDevicesNamesShowWhereTheConfigGivesNone) {
    Rig rig({}, {"--inputs", "static", "--name", "3=pump", "--name", "4=valve", "--dac-name",
                 "1=heater"});
    rig.record();
    rig.startBridge("", "[names]\nlines = [\"" + rig.serial + ":4=Inlet\"]\n");
    rig.waitOnline();
    const auto nameOf = [&](const std::string &component, const std::string &object) {
        const auto config = rig.discovered(component + "/" + object);
        return config && !config->empty()
                   ? nlohmann::json::parse(*config).at("name").get<std::string>()
                   : std::string("(none)");
    };
    EXPECT_EQ(nameOf("binary_sensor", "line3"), "pump");
    EXPECT_EQ(nameOf("binary_sensor", "line4"), "Inlet") << "the bridge's own name wins";
    EXPECT_EQ(nameOf("binary_sensor", "line5"), "Line 5");
    EXPECT_EQ(nameOf("number", "dac1"), "heater");
    EXPECT_EQ(nameOf("number", "dac0"), "DAC 0");
}

// The bridge changes one line's direction in one masked request: another
// client turning another line at the same moment keeps its change. A
// read-modify-write would write back the direction it read before the other
// client's change (the read's reply is held back here to hold that window open).
TEST(MqttBridgeReadBack, ADirectionSetLeavesAnotherClientsChangeAlone) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    Handle other(rig.emulator.device().host);
    ASSERT_NE(other.get(), 0u);
    // Held back less than the library's 250 ms for a reply.
    ASSERT_EQ(rig.emulator.control("delay " + rig.serial + " dio_read_all 150"), "ok");
    const size_t logMark = rig.emulator.logLines().size();
    const size_t from = rig.recorder->count();
    rig.send("line/5/direction/set", "out");
    const auto bridgeActed = [&] {
        const auto log = rig.emulator.logLines();
        for (size_t i = logMark; i < log.size(); ++i)
            if (log[i].at("op") == "dio_read_all" || log[i].at("op") == "dio_configure_masked")
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(bridgeActed, kLimit));
    uint32_t length = OLVANE_LINE_WORD_SIZE;
    uint32_t mask = 1u << 9;
    uint32_t latch = 0;
    uint32_t direction = 0; // line 9 an output
    ASSERT_EQ(DIO_ConfigureMasked(other, &length, &mask, &latch, &direction), code::Success);
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/5/direction"), "out", kLimit, from));
    const uint32_t now = word(rig.emulator.stateJson(rig.serial), "direction");
    EXPECT_EQ(now & (1u << 5), 0u) << "line 5 is not an output";
    EXPECT_EQ(now & (1u << 9), 0u) << "line 9 went back to an input";
    EXPECT_TRUE(rig.recorder->waitFor(rig.topic("line/9/direction"), "out", kLimit, from));
}

// A line turned output keeps its latch: a level set before, while it was an
// output, is the level it comes back with.
TEST(MqttBridgeReadBack, ALineTurnedOutputKeepsItsLatch) {
    Rig rig;
    rig.record();
    rig.startBridge();
    rig.waitOnline();
    rig.makeOutput(6);
    rig.setLine(6, true);
    const size_t from = rig.recorder->count();
    rig.send("line/6/direction/set", "in");
    ASSERT_TRUE(rig.recorder->waitFor(rig.topic("line/6/direction"), "in", kLimit, from));
    rig.makeOutput(6);
    const auto state = rig.emulator.stateJson(rig.serial);
    EXPECT_EQ(word(state, "latch") & (1u << 6), 1u << 6);
    EXPECT_EQ(word(state, "direction") & (1u << 6), 0u);
}

// Whether `payload` is a state the entity `config` shows: one of its
// payloads, or a number within its range.
bool showable(const std::string &domain, const nlohmann::json &config, const std::string &payload) {
    if (domain == "number") {
        try {
            const double v = std::stod(payload);
            return v >= config.at("min").get<double>() && v <= config.at("max").get<double>();
        } catch (const std::exception &) {
            return false;
        }
    }
    if (config.contains("value_template")) // the watchdog's JSON
        return nlohmann::json::parse(payload, nullptr, false).contains("tripped");
    return payload == config.at("payload_on") || payload == config.at("payload_off");
}

// What a user walks through: three devices, lines turned, a DAC set by
// another client, Home Assistant restarted. At the end every entity of every
// device reads a retained state it can show.
TEST(MqttBridgeReadBack, AWalkWithThreeDevicesLeavesNoEntityUnknown) {
    MqttBroker broker;
    EmulatorProcess emulator({"--inputs", "static", "--devices", "3", "--watchdog-ms", "2000"});
    MqttRecorder recorder(broker.port(), kEverything);
    std::vector<std::string> hosts;
    for (const auto &d : emulator.devices())
        hosts.push_back(d.host);
    BridgeProcess bridge(bridgeConfig(broker.port(), hosts, "poll_ms = 50") +
                         "[lines]\npulse_ms = [\"" + emulator.device(1).serial + ":2=100\"]\n");
    for (const auto &d : emulator.devices())
        ASSERT_TRUE(recorder.waitFor("olvane/" + d.serial + "/availability", "online", kLimit));

    const std::string first = "olvane/" + emulator.device(0).serial + "/";
    size_t from = recorder.count();
    recorder.publish(first + "line/3/direction/set", "out");
    ASSERT_TRUE(recorder.waitFor(first + "line/3/direction", "out", kLimit, from));
    // The second's pulse button is there while its line is an output.
    const std::string second = "olvane/" + emulator.device(1).serial + "/";
    from = recorder.count();
    recorder.publish(second + "line/2/direction/set", "out");
    ASSERT_TRUE(recorder.waitFor(second + "line/2/direction", "out", kLimit, from));
    {
        Handle other(emulator.device(2).host);
        ASSERT_EQ(DAC_OutputV(other, 0, 3.5), code::Success);
    }
    EXPECT_TRUE(recorder.waitFor("olvane/" + emulator.device(2).serial + "/dac/0", "3.5", kLimit));
    from = recorder.count();
    recorder.publish("homeassistant/status", "online");
    for (const auto &d : emulator.devices())
        ASSERT_TRUE(
            recorder.waitFor("olvane/" + d.serial + "/availability", "online", kLimit, from));

    // The entities as Home Assistant now knows them: the last config of each.
    std::map<std::string, nlohmann::json> entities = discoveredEntities(recorder.messages());
    std::erase_if(entities, [](const auto &e) { return e.second.is_null(); });
    // Per device: 16 level sensors, 1 switch on the first, a switch and a
    // pulse button on the second, 4 numbers, enable and enabled, watchdog
    // sensor and clear.
    EXPECT_EQ(entities.size(), 3u * (16 + 4 + 2 + 2) + 1 + 2);
    // A new subscriber, as Home Assistant after its restart, is handed a
    // retained state for every entity that reads one.
    MqttRecorder fresh(broker.port(), {"olvane/#"});
    std::map<std::string, std::pair<std::string, nlohmann::json>> reads; // state topic: entity
    for (const auto &[topic, config] : entities)
        if (config.contains("state_topic"))
            reads[config.at("state_topic")] = {topic, config};
    const auto retained = [&] {
        std::map<std::string, std::string> out;
        for (const auto &m : fresh.messages())
            if (m.retained)
                out[m.topic] = m.payload;
        return out;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto have = retained();
            for (const auto &[state, entity] : reads)
                if (!have.count(state))
                    return false;
            return true;
        },
        kLimit));
    const auto have = retained();
    for (const auto &[state, entity] : reads) {
        const auto &[topic, config] = entity;
        const std::string domain = topic.substr(0, topic.find('/'));
        const auto it = have.find(state);
        ASSERT_NE(it, have.end()) << topic << " shows unknown";
        EXPECT_TRUE(showable(domain, config, it->second)) << topic << ": " << it->second;
    }
}

} // namespace
} // namespace olvane::test
