// What the bridge's process tests share: one emulator, one broker, a
// recorder on every topic and the bridge, driven and watched through the
// broker; and the device operations that change nothing.
#pragma once

#include "BridgeProcess.h"
#include "EmulatorProcess.h"
#include "MqttBroker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace olvane::test {

inline constexpr std::chrono::seconds kLimit{15};
inline const std::vector<std::string> kEverything = {"olvane/#", "homeassistant/#"};

// Operations that change nothing on a device.
inline const std::set<std::string> kReads = {
    "hello",         "dio_read_direction", "dio_read_all",
    "dac_get_range", "dio_wait_change",    "get_device_info",
    "identity",      "watchdog_status",    "dac_get_output_v",
    "device_names",  "state_subscribe",    "state_ack"};

inline bool isWrite(const nlohmann::json &line) {
    return kReads.count(line.at("op").get<std::string>()) == 0;
}

inline uint32_t word(const nlohmann::json &state, const char *key) {
    return state.at(key).get<uint32_t>();
}

// Home Assistant's entities as the discovery messages from index `from` on
// leave them, in either form, by "<platform>/<id>/<object>": the entity's
// options, a device config's shared ones merged in; null for one removed.
inline std::map<std::string, nlohmann::json>
discoveredEntities(const std::vector<MqttMessage> &messages, size_t from = 0) {
    std::map<std::string, nlohmann::json> found;
    const std::string prefix = "homeassistant/";
    for (size_t i = from; i < messages.size(); ++i) {
        const MqttMessage &m = messages[i];
        if (!m.topic.starts_with(prefix) || !m.topic.ends_with("/config"))
            continue;
        const std::string levels =
            m.topic.substr(prefix.size(), m.topic.size() - 7 - prefix.size());
        if (!levels.starts_with("device/")) {
            found[levels] = m.payload.empty() ? nlohmann::json() : nlohmann::json::parse(m.payload);
            continue;
        }
        const std::string id = levels.substr(7);
        if (m.payload.empty()) {
            std::erase_if(found, [&](const auto &e) {
                return e.first.find("/" + id + "/") != std::string::npos;
            });
            continue;
        }
        const auto config = nlohmann::json::parse(m.payload);
        for (const auto &[key, component] : config.at("cmps").items()) {
            const std::string platform = component.at("p");
            const std::string name = platform + "/" + id + "/" + key.substr(platform.size() + 1);
            if (component.size() == 1) {
                found[name] = nlohmann::json();
                continue;
            }
            nlohmann::json merged = component;
            merged.erase("p");
            merged["device"] = config.at("dev");
            merged["origin"] = config.at("o");
            for (const char *shared : {"availability", "availability_mode", "qos"})
                merged[shared] = config.at(shared);
            found[name] = std::move(merged);
        }
    }
    return found;
}

struct Rig {
    explicit Rig(BrokerOptions options = {},
                 const std::vector<std::string> &emulatorArguments = {"--inputs", "static"})
        : broker(options), emulator(emulatorArguments), serial(emulator.device().serial) {}

    // `tables`: more tables of the config, after [devices].
    void startBridge(const std::string &bridgeTable = "", const std::string &tables = "") {
        bridge = std::make_unique<BridgeProcess>(
            bridgeConfig(broker.port(), {emulator.device().host}, bridgeTable) + tables);
    }
    void record(const RecorderLogin &login = {}) {
        recorder = std::make_unique<MqttRecorder>(broker.port(), kEverything, login);
    }

    // Waits for the device to come online and learns its topic id.
    std::string waitOnline(size_t from = 0) {
        const auto m = recorder->waitFor(
            [](const MqttMessage &m) {
                return m.topic.ends_with("/availability") && m.payload == "online";
            },
            kLimit, from);
        if (!m) {
            ADD_FAILURE() << "the device never came online";
            return {};
        }
        id = m->topic.substr(7, m->topic.size() - 7 - 13);
        return id;
    }
    std::string topic(const std::string &rest) const { return "olvane/" + id + "/" + rest; }
    void send(const std::string &rest, const std::string &payload, bool retain = false) {
        recorder->publish(topic(rest), payload, retain);
    }
    // Makes `line` an output through the bridge.
    void makeOutput(int line) {
        const size_t from = recorder->count();
        send("line/" + std::to_string(line) + "/direction/set", "out");
        ASSERT_TRUE(recorder->waitFor(topic("line/" + std::to_string(line) + "/direction"), "out",
                                      kLimit, from));
    }
    // Sets an output line through the bridge and waits for its state.
    void setLine(int line, bool on) {
        const size_t from = recorder->count();
        const std::string level = on ? "ON" : "OFF";
        send("line/" + std::to_string(line) + "/set", level);
        ASSERT_TRUE(recorder->waitFor(topic("line/" + std::to_string(line)), level, kLimit, from));
    }
    // An entity's config as "<platform>/<object>" names it: its options as
    // JSON text, "" once removed, nothing when never announced.
    std::optional<std::string> discovered(const std::string &entity) const {
        const auto slash = entity.find('/');
        const auto all = discoveredEntities(recorder->messages());
        const auto it = all.find(entity.substr(0, slash) + "/" + id + entity.substr(slash));
        if (it == all.end())
            return std::nullopt;
        return it->second.is_null() ? std::string() : it->second.dump();
    }
    nlohmann::json errorAfter(size_t from) {
        const auto m = recorder->waitFor(
            [&](const MqttMessage &m) { return m.topic == topic("error"); }, kLimit, from);
        return m ? nlohmann::json::parse(m->payload) : nlohmann::json();
    }

    MqttBroker broker;
    EmulatorProcess emulator;
    std::string serial;
    std::string id;
    std::unique_ptr<MqttRecorder> recorder;
    std::unique_ptr<BridgeProcess> bridge;
};

} // namespace olvane::test
