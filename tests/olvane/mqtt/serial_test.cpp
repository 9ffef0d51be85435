// Serials and models as the network sends them: topic-unsafe characters,
// control characters, bytes that are not UTF-8. The real bridge between a real
// mosquitto and real emulators (or a device that reports such bytes) keeps
// running, gives every device an id of its own and prints nothing raw.
#include "BridgeProcess.h"
#include "BridgeRig.h"
#include "EmulatorProcess.h"
#include "MqttBroker.h"
#include "OddDevice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <set>

namespace olvane::test {
namespace {

using namespace std::chrono_literals;

std::string idOfAvailability(const std::string &topic) {
    return topic.substr(7, topic.size() - 7 - 13);
}

bool isOnline(const MqttMessage &m) {
    return m.topic.starts_with("olvane/") && m.topic.ends_with("/availability") &&
           m.payload == "online";
}

// Topic id -> the serial its Home Assistant entities name, once this start of
// the bridge has published `count` devices online (retained ones from an
// earlier start do not count).
std::map<std::string, std::string> waitForIds(MqttRecorder &recorder, size_t count) {
    std::set<std::string> online;
    bool started = false;
    recorder.waitFor(
        [&](const MqttMessage &m) {
            if (m.topic == "olvane/bridge/state")
                started = m.payload == "online";
            else if (started && isOnline(m))
                online.insert(idOfAvailability(m.topic));
            return online.size() >= count;
        },
        kLimit);
    std::map<std::string, std::string> serials;
    for (const auto &id : online) {
        const auto entities = discoveredEntities(recorder.messages());
        const auto it = entities.find("number/" + id + "/dac0");
        const auto json = it == entities.end() ? nlohmann::json::object() : it->second;
        serials[id] =
            json.contains("device") ? json.at("device").at("name").get<std::string>() : "";
    }
    return serials;
}

bool topicSafe(const std::string &id) {
    for (const unsigned char c : id)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == '+' || c == '#')
            return false;
    return !id.empty();
}

TEST(MqttSerials, SerialsThatMapToOneIdEachGetTheirOwn) {
    const std::vector<std::string> serials = {"OLV_1", "OLV/1", "OLV+1", "OLV#1", "OLV\"1\""};
    MqttBroker broker;
    std::vector<std::unique_ptr<EmulatorProcess>> emulators;
    std::vector<std::string> hosts;
    for (const auto &serial : serials) {
        emulators.push_back(std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--inputs", "static", "--serial", serial}));
        hosts.push_back(emulators.back()->device().host);
    }
    const OddDevice withNewline("OLV\n1", "ODD");
    hosts.push_back(withNewline.host());

    std::map<std::string, std::string> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "restart");
        MqttRecorder recorder(broker.port(), kEverything);
        BridgeProcess bridge(bridgeConfig(broker.port(), hosts));
        const auto ids = waitForIds(recorder, serials.size() + 1);
        ASSERT_EQ(ids.size(), serials.size() + 1);
        std::set<std::string> named;
        for (const auto &[id, serial] : ids) {
            EXPECT_TRUE(topicSafe(id)) << id;
            named.insert(serial);
        }
        EXPECT_EQ(named.size(), ids.size());
        // A serial that is already an id keeps it.
        EXPECT_EQ(ids.count("OLV_1"), 1u);
        if (run == 0)
            first = ids;
        else
            EXPECT_EQ(ids, first); // the same ids after a restart
        // Commands reach the device the id names, and only it.
        for (size_t i = 0; i < serials.size(); ++i) {
            const auto id = std::find_if(ids.begin(), ids.end(), [&](const auto &entry) {
                return entry.second == serials[i];
            });
            ASSERT_NE(id, ids.end()) << serials[i];
            const size_t from = recorder.count();
            recorder.publish("olvane/" + id->first + "/line/" + std::to_string(i) +
                                 "/direction/set",
                             run == 0 ? "out" : "in");
            EXPECT_TRUE(recorder.waitFor("olvane/" + id->first + "/line/" + std::to_string(i) +
                                             "/direction",
                                         run == 0 ? "out" : "in", kLimit, from));
            const uint32_t expected = run == 0 ? 0xffffu & ~(1u << i) : 0xffffu;
            EXPECT_EQ(emulators[i]->stateJson(serials[i]).at("direction").get<uint32_t>(), expected)
                << serials[i];
        }
    }
}

TEST(MqttSerials, TextThatIsNotUtf8NeverStopsTheBridge) {
    MqttBroker broker;
    const OddDevice broken("OLV\xff\xfe", "M\xc3(\x80");
    const OddDevice escaping("\x1b[2J\x7f"
                             "OLV",
                             "\xe2\x82");
    MqttRecorder recorder(broker.port(), kEverything);
    BridgeProcess bridge(bridgeConfig(broker.port(), {broken.host(), escaping.host()}), {}, true);
    const auto ids = waitForIds(recorder, 2);
    ASSERT_EQ(ids.size(), 2u);
    for (const auto &[id, serial] : ids)
        EXPECT_TRUE(topicSafe(id)) << id;
    // Every retained message the bridge made parses, and what it carries is UTF-8.
    for (const auto &m : recorder.messages()) {
        if (!m.topic.starts_with("homeassistant/") || m.payload.empty())
            continue;
        const auto json = nlohmann::json::parse(m.payload);
        EXPECT_NO_THROW((void)json.dump()) << m.topic;
    }
    EXPECT_FALSE(bridge.waitExit(0ms)); // still running
    ::kill(bridge.pid(), SIGTERM);
    const std::string errors = bridge.errors(kLimit);
    const auto status = bridge.waitExit(kLimit);
    ASSERT_TRUE(status);
    EXPECT_EQ(exitCodeOf(*status), 0);
    EXPECT_NE(errors.find("online"), std::string::npos) << errors;
    for (size_t start = 0; start < errors.size();) {
        const size_t end = errors.find('\n', start);
        const std::string line = errors.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("olvane-mqtt: ")) << line;
        for (const unsigned char c : line)
            EXPECT_TRUE(c >= ' ' && c < 0x7f) << line;
        start = end == std::string::npos ? errors.size() : end + 1;
    }
}

} // namespace
} // namespace olvane::test
