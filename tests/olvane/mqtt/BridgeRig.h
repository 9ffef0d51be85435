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
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace olvane::test {

inline constexpr std::chrono::seconds kLimit{15};
inline const std::vector<std::string> kEverything = {"olvane/#", "homeassistant/#"};

// Operations that change nothing on a device.
inline const std::set<std::string> kReads = {
    "hello",           "dio_read_direction", "dio_read_all",
    "dac_get_range",   "dio_wait_change",    "get_device_info",
    "identity",        "watchdog_status",    "dac_get_output_v",
    "state_subscribe", "state_ack"};

inline bool isWrite(const nlohmann::json &line) {
    return kReads.count(line.at("op").get<std::string>()) == 0;
}

inline uint32_t word(const nlohmann::json &state, const char *key) {
    return state.at(key).get<uint32_t>();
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
