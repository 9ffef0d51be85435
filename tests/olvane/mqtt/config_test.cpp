// olvane-mqtt's pure parts: the config file, topic names, discovery payloads
// and secret files.
#include "Config.h"
#include "HomeAssistant.h"
#include "SecretFile.h"
#include "Topics.h"

#include "BridgeRig.h"
#include "MqttBroker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <sys/stat.h>

namespace olvane::mqtt {
namespace {

using olvane::test::TempDir;

// parseConfig on `path`; what it printed to standard error in `errors`.
std::optional<Config> parsePath(const std::string &path, int &exitCode,
                                std::string *errors = nullptr) {
    // The strings are local copies because argv takes char *, which must point at writable text.
    // The count passed below is 3 and leaves out the closing null pointer.
    std::string program = "olvane-mqtt";
    std::string option = "--config";
    std::string file = path;
    char *argv[] = {program.data(), option.data(), file.data(), nullptr};
    // Both streams are captured around the one call, and both captures must be ended before
    // returning: googletest allows one open capture per stream, so a leftover one would abort the
    // next call. Standard output is dropped; only standard error can reach the caller.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto config = parseConfig(3, argv, exitCode);
    const std::string printed = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    if (errors)
        *errors = printed;
    return config;
}

std::optional<Config> parseFile(const TempDir &dir, const std::string &text, int &exitCode) {
    return parsePath(dir.write("mqtt.toml", text), exitCode);
}

// Puts `between` before every word but the first, so repeated("a", 3, ".") gives "a.a.a" and a
// count of 0 gives an empty string.
std::string repeated(const std::string &word, int count, const std::string &between) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? between : "") + word;
    return text;
}

// The shipped example is a config the bridge takes as it is, and it names
// nothing: a bridge started from it shows serials, never a stranger's names.
TEST(Config, ShippedExampleNamesNothing) {
    // Starts at -1 so that a failed assertion shows whether parseConfig set an exit code at all.
    int exitCode = -1;
    const auto c = parsePath(OLVANE_MQTT_EXAMPLE_CONFIG, exitCode);
    ASSERT_TRUE(c) << exitCode;
    EXPECT_TRUE(c->names.devices.empty());
    EXPECT_TRUE(c->names.lines.empty());
    EXPECT_TRUE(c->names.channels.empty());
}

TEST(Config, ReadsEveryKeyOfTheExample) {
    TempDir dir;
    int exitCode = -1;
    const auto c = parseFile(dir, R"([broker]
host = "broker.lan"
port = 8883
client_id = "bridge-2"
username = "olvane"
password_file = "/etc/olvane/mqtt.password"
ca_file = "/etc/ssl/ca.pem"
cert_file = "/etc/olvane/client.pem"
key_file = "/etc/olvane/client.key"
[bridge]
base_topic = "plant/olvane"
poll_ms = 250
qos = 2
home_assistant = false
discovery_prefix = "ha"
[devices]
hosts = ["127.0.0.1:47800", "board.lan"]
scan = true
scan_every_s = 30
[names]
devices = ["OLV-000001=Pump house"]
lines = ["OLV-000001:3=Door contact"]
channels = ["OLV-000001:0=Valve"]
[lines]
pulse_ms = ["OLV-000001:3=500", "OLV:2:15=60000"]
)",
                             exitCode);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->broker.host, "broker.lan");
    EXPECT_EQ(c->broker.port, 8883);
    EXPECT_EQ(c->broker.clientId, "bridge-2");
    EXPECT_EQ(c->broker.username, "olvane");
    EXPECT_EQ(c->broker.passwordFile, "/etc/olvane/mqtt.password");
    EXPECT_EQ(c->broker.keyFile, "/etc/olvane/client.key");
    EXPECT_EQ(c->bridge.baseTopic, "plant/olvane");
    EXPECT_EQ(c->bridge.pollMs, 250);
    EXPECT_EQ(c->bridge.qos, 2);
    EXPECT_FALSE(c->bridge.homeAssistant);
    EXPECT_EQ(c->bridge.discoveryPrefix, "ha");
    EXPECT_EQ(c->devices.hosts, (std::vector<std::string>{"127.0.0.1:47800", "board.lan"}));
    EXPECT_TRUE(c->devices.scan);
    EXPECT_EQ(c->devices.scanEverySeconds, 30);
    EXPECT_EQ(c->names.devices.at("OLV-000001"), "Pump house");
    EXPECT_EQ(c->names.lines.at("OLV-000001:3"), "Door contact");
    EXPECT_EQ(c->names.channels.at("OLV-000001:0"), "Valve");
    EXPECT_EQ(c->lines.pulseMs,
              (std::map<std::string, int>{{"OLV-000001:3", 500}, {"OLV:2:15", 60000}}));
}

// A pulse button the device would refuse is refused at load, with the reason.
TEST(Config, RefusesPulseLengthsNoDeviceTakes) {
    const char *entries[] = {"OLV-1:3=0",         "OLV-1:3=60001", "OLV-1:16=500", "OLV-1:3=",
                             "OLV-1:3=5e2",       "OLV-1:3=-1",    "OLV-1=500",    ":3=500",
                             "OLV-1:x=500",       "OLV-1:3=500ms", "OLV-1:3= 500", "OLV-1:-1=500",
                             "OLV-1:3=4294967796"};
    TempDir dir;
    for (const char *entry : entries) {
        int exitCode = -1;
        std::string errors;
        const std::string path =
            dir.write("mqtt.toml", std::string("[lines]\npulse_ms = [\"") + entry +
                                       "\"]\n[devices]\nscan = true\n");
        EXPECT_FALSE(parsePath(path, exitCode, &errors)) << entry;
        EXPECT_EQ(exitCode, 2) << entry;
        EXPECT_NE(errors.find("lines.pulse-ms"), std::string::npos) << entry << ": " << errors;
        EXPECT_NE(errors.find("MS 1..60000"), std::string::npos) << entry << ": " << errors;
    }
}

// A name for a line or channel no device has would never show: refused at
// load with the reason. A number written with a leading 0 names the same line.
TEST(Config, NamesOnlyLinesAndChannelsADeviceHas) {
    const struct {
        const char *table;
        const char *entry;
        const char *reason; // empty: taken
    } cases[] = {
        {"lines", "OLV-1:16=Pump", "N 0..15"},   {"lines", "OLV-1:99=Pump", "N 0..15"},
        {"lines", "OLV-1:-1=Pump", "N 0..15"},   {"lines", "OLV-1:=Pump", "N 0..15"},
        {"channels", "OLV-1:4=Valve", "N 0..3"}, {"channels", "OLV-1:x=Valve", "N 0..3"},
        {"lines", "OLV-1:15=Pump", ""},          {"channels", "OLV:2:3=Valve", ""},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        int exitCode = -1;
        std::string errors;
        const std::string path =
            dir.write("mqtt.toml", std::string("[names]\n") + c.table + " = [\"" + c.entry +
                                       "\"]\n[devices]\nscan = true\n");
        const auto config = parsePath(path, exitCode, &errors);
        if (*c.reason == '\0') {
            EXPECT_TRUE(config) << errors;
            continue;
        }
        EXPECT_FALSE(config);
        EXPECT_EQ(exitCode, 2);
        EXPECT_NE(errors.find(std::string("names.") + c.table), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
    int exitCode = -1;
    const auto padded =
        parseFile(dir, "[names]\nlines = [\"OLV-1:03=Door\"]\n[devices]\nscan = true\n", exitCode);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->names.lines.at("OLV-1:3"), "Door");
}

// Each text has one flaw and is otherwise complete. That is why the cases about other tables still
// carry a [devices] table with a host or a scan: without it they could be refused for having no
// devices, and the flaw under test would go unproved.
TEST(Config, RefusesWhatItDoesNotKnow) {
    const struct {
        const char *what;
        const char *text;
    } cases[] = {
        {"misspelt key", "[broker]\nhots = \"x\"\n[devices]\nhosts = [\"a\"]\n"},
        {"misspelt table", "[brokr]\nhost = \"x\"\n[devices]\nhosts = [\"a\"]\n"},
        {"key outside its table", "poll_ms = 10\n[devices]\nhosts = [\"a\"]\n"},
        {"qos 3", "[bridge]\nqos = 3\n[devices]\nhosts = [\"a\"]\n"},
        {"poll too fast", "[bridge]\npoll_ms = 1\n[devices]\nhosts = [\"a\"]\n"},
        {"wildcard base", "[bridge]\nbase_topic = \"a/+\"\n[devices]\nhosts = [\"a\"]\n"},
        {"empty level", "[bridge]\nbase_topic = \"a//b\"\n[devices]\nhosts = [\"a\"]\n"},
        {"no devices", "[devices]\nscan = false\n"},
        {"password without user", "[broker]\npassword_file = \"/p\"\n[devices]\nscan = true\n"},
        {"cert without key",
         "[broker]\nca_file = \"c\"\ncert_file = \"x\"\n[devices]\nscan = true\n"},
        {"line name without number", "[names]\nlines = [\"OLV-1=Door\"]\n[devices]\nscan = true\n"},
        {"device name without =", "[names]\ndevices = [\"OLV-1\"]\n[devices]\nscan = true\n"},
        {"port 0", "[broker]\nport = 0\n[devices]\nscan = true\n"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        // Reset for each case, so the 2 expected below has to come from this parse and not from
        // the one before.
        int exitCode = -1;
        EXPECT_FALSE(parseFile(dir, c.text, exitCode)) << c.what;
        EXPECT_EQ(exitCode, 2) << c.what;
    }
}

// Read the bounded way olvane-device reads its own: refused with the reason
// before the file costs memory or time, or blocks the bridge.
TEST(Config, RefusesFilesItShouldNotReadWithTheReason) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.toml";
    const std::string folder = dir.path() + "/folder.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string devices = "[devices]\nhosts = [\"a\"]\n";
    const struct {
        const char *what;
        std::string text; // written to a file, unless path is given
        const char *path;
        const char *says;
    } cases[] = {
        {"too large", devices + "# " + std::string(64 << 10, 'x') + "\n", nullptr,
         "longer than 65536 bytes"},
        {"tables too deep", devices + "[" + repeated("a", 1000, ".") + "]\n", nullptr,
         "tables nest more than 8"},
        {"keys too deep", devices + "[bridge]\n" + repeated("a", 8, ".") + " = 1\n", nullptr,
         "keys nest more than 8"},
        {"a FIFO", "", fifo.c_str(), "fifo.toml is not a regular file"},
        {"a folder", "", folder.c_str(), "folder.toml is not a regular file"},
        {"/dev/zero", "", "/dev/zero", "/dev/zero is not a regular file"},
        {"misspelt key", devices + "[bridge]\npol_ms = 20\n", nullptr, "pol-ms"},
        {"a number as a string", devices + "[bridge]\npoll_ms = \"20\"\n", nullptr,
         "key 'poll-ms' takes a number, not a string"},
        {"one host as an array", "[broker]\nhost = [\"a\"]\n" + devices, nullptr,
         "key 'host' takes one value, not an array"},
    };
    for (const auto &c : cases) {
        int exitCode = -1;
        std::string errors;
        const std::string path = c.path ? c.path : dir.write("mqtt.toml", c.text);
        EXPECT_FALSE(parsePath(path, exitCode, &errors)) << c.what;
        EXPECT_EQ(exitCode, 2) << c.what;
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.what << ": " << errors;
    }
}

// Keys are spelt with dashes; an underscore is taken for a dash, so both
// spellings of a key are one key, at the top and in a table.
TEST(Config, TakesDashesAndUnderscoresAsOneKey) {
    TempDir dir;
    for (const char *text :
         {"[bridge]\npoll-ms = 250\nbase-topic = \"a\"\n[devices]\nscan-every-s = 5\nscan = true\n",
          "[bridge]\npoll_ms = 250\nbase_topic = \"a\"\n[devices]\nscan_every_s = 5\nscan = true\n",
          "bridge.poll_ms = 250\nbridge.base-topic = \"a\"\n[devices]\nscan-every_s = 5\n"
          "scan = true\n"}) {
        SCOPED_TRACE(text);
        int exitCode = -1;
        const auto c = parseFile(dir, text, exitCode);
        ASSERT_TRUE(c) << exitCode;
        EXPECT_EQ(c->bridge.pollMs, 250);
        EXPECT_EQ(c->bridge.baseTopic, "a");
        EXPECT_EQ(c->devices.scanEverySeconds, 5);
    }
}

// An array may span lines, its strings holding '=' and brackets: its later
// lines are values, not keys or tables.
TEST(Config, ReadsArraysThatSpanLines) {
    TempDir dir;
    int exitCode = -1;
    const auto c = parseFile(dir,
                             "[names]\nlines = [\n  \"OLV-1:3=Door [A]\",\n"
                             "  \"OLV-1:4=x=y\",  # a comment ]\n]\n"
                             "[devices]\nhosts = [\n  \"a\",\n  \"b\"\n]\n",
                             exitCode);
    ASSERT_TRUE(c) << exitCode;
    EXPECT_EQ(c->names.lines.at("OLV-1:3"), "Door [A]");
    EXPECT_EQ(c->names.lines.at("OLV-1:4"), "x=y");
    EXPECT_EQ(c->devices.hosts, (std::vector<std::string>{"a", "b"}));
}

// What a wrong config is told, word for word: the file, the line, the key,
// and the key it was likely meant to be.
TEST(Config, SaysWhereAndWhatIsWrong) {
    TempDir dir;
    const std::string path = dir.path() + "/mqtt.toml";
    const std::string devices = "[devices]\nscan = true\n";
    const struct {
        std::string text;
        std::string says; // the first line on standard error, after the file's path
    } cases[] = {
        {"[bridge]\npol-ms = 20\n" + devices,
         ", line 2: unknown key 'pol-ms' in [bridge]; did you mean 'poll-ms'?"},
        {"[bridge]\npoll_mss = 20\n" + devices,
         ", line 2: unknown key 'poll-mss' in [bridge]; did you mean 'poll-ms'?"},
        {devices + "[brokr]\nhost = \"x\"\n",
         ", line 3: unknown table [brokr]; did you mean 'broker'?"},
        {"poll_ms = 10\n" + devices, ", line 1: unknown key 'poll-ms'; it belongs in [bridge]"},
        {devices + "[broker]\nwhatever = 1\n", ", line 4: unknown key 'whatever' in [broker]"},
        {devices + "[bridge]\n\n# a comment\npoll_ms = \"20\"\n",
         ", line 6: key 'poll-ms' takes a number, not a string"},
        {"[broker]\nhost = [\"a\"]\n" + devices,
         ", line 2: key 'host' takes one value, not an array"},
        {"[devices]\nscan = true\nhosts = [\n  \"a\",\n", ", line 3: an array that never closes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int exitCode = -1;
        std::string errors;
        EXPECT_FALSE(parsePath(dir.write("mqtt.toml", c.text), exitCode, &errors));
        EXPECT_EQ(exitCode, 2);
        EXPECT_EQ(errors.substr(0, errors.find('\n')), "TOML file " + path + c.says);
    }
}

// A file that can't be opened gives the same exit code, 2, as one with bad contents.
TEST(Config, AMissingFileIsAnError) {
    int exitCode = -1;
    EXPECT_FALSE(parsePath("/nonexistent/mqtt.toml", exitCode));
    EXPECT_EQ(exitCode, 2);
}

TEST(Topics, ParsesCommandTopicsOnly) {
    const Topics t("olvane");
    using C = Topics::Command;
    const struct {
        const char *topic;
        std::optional<std::tuple<std::string, C, int>> parsed;
    } cases[] = {
        {"olvane/OLV-1/line/3/set", std::make_tuple("OLV-1", C::LineSet, 3)},
        {"olvane/OLV-1/line/15/direction/set", std::make_tuple("OLV-1", C::LineDirectionSet, 15)},
        {"olvane/OLV-1/dac/3/set", std::make_tuple("OLV-1", C::DacSet, 3)},
        {"olvane/OLV-1/dac/enable/set", std::make_tuple("OLV-1", C::DacEnableSet, 0)},
        {"olvane/OLV-1/line/7/pulse", std::make_tuple("OLV-1", C::LinePulse, 7)},
        {"olvane/OLV-1/watchdog/clear", std::make_tuple("OLV-1", C::WatchdogClear, 0)},
        {"olvane/OLV-1/line/16/pulse", std::nullopt},
        {"olvane/OLV-1/line/3/pulse/set", std::nullopt},
        {"olvane/OLV-1/dac/3/pulse", std::nullopt},
        {"olvane/OLV-1/watchdog", std::nullopt},
        {"olvane/OLV-1/watchdog/clear/set", std::nullopt},
        {"olvane//watchdog/clear", std::nullopt},
        {"olvane/OLV-1/dac/enabled", std::nullopt},
        {"olvane/OLV-1/line/16/set", std::nullopt},
        {"olvane/OLV-1/line/03/set", std::nullopt},
        {"olvane/OLV-1/line/-1/set", std::nullopt},
        {"olvane/OLV-1/dac/4/set", std::nullopt},
        {"olvane/OLV-1/line/3", std::nullopt},
        {"olvane/OLV-1/line/3/direction", std::nullopt},
        {"olvane/OLV-1/adc/3/set", std::nullopt},
        {"olvane//line/3/set", std::nullopt},
        {"olvanex/OLV-1/line/3/set", std::nullopt},
        {"other/OLV-1/line/3/set", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto p = t.parseCommand(c.topic);
        ASSERT_EQ(p.has_value(), c.parsed.has_value()) << c.topic;
        if (p) {
            EXPECT_EQ(p->id, std::get<0>(*c.parsed)) << c.topic;
            EXPECT_EQ(p->command, std::get<1>(*c.parsed)) << c.topic;
            EXPECT_EQ(p->index, std::get<2>(*c.parsed)) << c.topic;
        }
    }
}

TEST(Topics, BuildsWhatItParses) {
    const Topics t("a/b");
    EXPECT_EQ(t.bridgeState(), "a/b/bridge/state");
    EXPECT_EQ(t.line("X", 2), "a/b/X/line/2");
    EXPECT_EQ(t.lineDirection("X", 2), "a/b/X/line/2/direction");
    EXPECT_EQ(t.dac("X", 1), "a/b/X/dac/1");
    EXPECT_EQ(t.error("X"), "a/b/X/error");
    EXPECT_EQ(t.availability("X"), "a/b/X/availability");
    EXPECT_EQ(t.watchdog("X"), "a/b/X/watchdog");
    EXPECT_EQ(t.dacEnabled("X"), "a/b/X/dac/enabled");
    for (const auto &topic : {t.lineSet("X", 4), t.lineDirectionSet("X", 4), t.dacSet("X", 2),
                              t.dacEnableSet("X"), t.linePulse("X", 4), t.watchdogClear("X")})
        EXPECT_TRUE(t.parseCommand(topic)) << topic;
    for (const auto &topic : {t.watchdog("X"), t.dacEnabled("X"), t.dac("X", 1), t.line("X", 1)})
        EXPECT_FALSE(t.parseCommand(topic)) << topic;
}

// Each entity's options as the form carries them, keyed by
// "<platform>/<object>" (the device is OLV-000007); null for one removed.
std::map<std::string, nlohmann::json> entitiesOf(const std::vector<Message> &messages) {
    std::vector<olvane::test::MqttMessage> sent;
    for (const auto &m : messages) {
        if (m.topic.starts_with("homeassistant/device/")) {
            const auto config = nlohmann::json::parse(m.payload);
            for (const auto &[key, component] : config.at("cmps").items())
                EXPECT_EQ(key.rfind(component.at("p").get<std::string>() + "_", 0), 0u) << key;
        }
        sent.push_back({m.topic, m.payload, true});
    }
    std::map<std::string, nlohmann::json> found;
    for (auto &[name, config] : olvane::test::discoveredEntities(sent)) {
        const auto slash = name.find('/');
        found[name.substr(0, slash) + name.substr(name.find('/', slash + 1))] = std::move(config);
    }
    return found;
}

// Both forms carry the same entities with the same options, as Home
// Assistant's MQTT docs name them; the device form as one config per device
// whose last message holds only what the device has.
TEST(Discovery, BothFormsCarryTheDocumentedKeys) {
    for (const auto form : {BridgeConfig::Discovery::Device, BridgeConfig::Discovery::Entities}) {
        SCOPED_TRACE(form == BridgeConfig::Discovery::Device ? "device" : "entities");
        BridgeConfig bridge;
        bridge.discovery = form;
        Names names;
        names.lines["OLV-000007:1"] = "Door";
        LineSettings lines;
        lines.pulseMs["OLV-000007:0"] = 750;
        lines.pulseMs["OLV-000007:2"] = 500; // an input: no button
        const Topics topics(bridge.baseTopic);
        const HomeAssistant discovery(bridge, names, lines, topics);
        DeviceInfo device{"OLV-000007", "OLV-16", 0x010203, {}};
        device.ranges[2] = {-5, 5};
        device.watchdog = true;
        device.dacReadback = true;
        const uint32_t direction = 0xfffe; // line 0 an output
        const auto messages = discovery.discovery(device, direction);
        if (form == BridgeConfig::Discovery::Device) {
            ASSERT_EQ(messages.size(), 2u);
            for (const auto &m : messages)
                EXPECT_EQ(m.topic, "homeassistant/device/OLV-000007/config");
            const auto last = nlohmann::json::parse(messages.back().payload);
            for (const auto &[key, component] : last.at("cmps").items())
                EXPECT_GT(component.size(), 1u) << key << " removed in the last config";
        }
        const auto entities = entitiesOf(messages);
        std::map<std::string, int> published; // by platform
        std::set<std::pair<std::string, std::string>> uniqueIds;
        for (const auto &[name, j] : entities) {
            SCOPED_TRACE(name);
            if (j.is_null())
                continue;
            const std::string platform = name.substr(0, name.find('/'));
            ++published[platform];
            // Home Assistant keys an entity by its platform and unique_id.
            EXPECT_TRUE(uniqueIds.emplace(platform, j.at("unique_id").get<std::string>()).second);
            EXPECT_FALSE(j.contains("object_id"));
            EXPECT_EQ(
                j.at("default_entity_id").get<std::string>().rfind(platform + ".olv_000007_", 0),
                0u);
            EXPECT_EQ(j.at("device").at("identifiers"), nlohmann::json::array({"OLV-000007"}));
            EXPECT_EQ(j.at("device").at("sw_version"), "1.2.3");
            EXPECT_EQ(j.at("device").at("model"), "OLV-16");
            EXPECT_EQ(j.at("device").at("serial_number"), "OLV-000007");
            EXPECT_TRUE(j.at("device").contains("manufacturer"));
            EXPECT_EQ(j.at("origin").at("name"), "olvane-mqtt");
            EXPECT_FALSE(j.at("origin").at("sw_version").get<std::string>().empty());
            EXPECT_FALSE(j.at("origin").contains("support_url")) << "none given";
            EXPECT_EQ(j.at("availability_mode"), "all");
            EXPECT_EQ(j.at("availability"),
                      nlohmann::json::parse(R"([{"topic":"olvane/bridge/state"},)"
                                            R"({"topic":"olvane/OLV-000007/availability"}])"));
            EXPECT_TRUE(j.contains("state_topic") || j.contains("command_topic"));
            for (const char *key : {"state_topic", "command_topic"})
                if (j.contains(key))
                    EXPECT_TRUE(j.at(key).get<std::string>().starts_with("olvane/OLV-000007/"));
            EXPECT_EQ(j.contains("entity_category"),
                      name == "binary_sensor/watchdog" || name == "button/watchdog_clear");
        }
        // A level sensor per line, a switch and the pulse button of the
        // output given a length, the channels, outputs enable and enabled,
        // the watchdog's sensor and its clear.
        EXPECT_EQ(
            published,
            (std::map<std::string, int>{
                {"binary_sensor", 16 + 2}, {"switch", 1}, {"button", 1 + 1 + 1}, {"number", 4}}));
        const auto &sw = entities.at("switch/line0");
        EXPECT_EQ(sw.at("command_topic"), "olvane/OLV-000007/line/0/set");
        EXPECT_EQ(sw.at("state_topic"), "olvane/OLV-000007/line/0");
        EXPECT_EQ(sw.at("name"), "Line 0 output");
        EXPECT_EQ(entities.at("binary_sensor/line0").at("name"), "Line 0");
        EXPECT_TRUE(entities.at("switch/line1").is_null());
        EXPECT_EQ(entities.at("binary_sensor/line1").at("name"), "Door");
        EXPECT_FALSE(entities.at("binary_sensor/line1").contains("command_topic"));
        const auto &pulse = entities.at("button/line0_pulse");
        EXPECT_EQ(pulse.at("command_topic"), "olvane/OLV-000007/line/0/pulse");
        EXPECT_EQ(pulse.at("payload_press"), "750");
        EXPECT_TRUE(entities.at("button/line1_pulse").is_null());
        EXPECT_TRUE(entities.at("button/line2_pulse").is_null()) << "an input has no pulse";
        const auto &number = entities.at("number/dac2");
        EXPECT_EQ(number.at("min"), -5.0);
        EXPECT_EQ(number.at("max"), 5.0);
        EXPECT_EQ(number.at("step"), 0.001);
        EXPECT_EQ(number.at("unit_of_measurement"), "V");
        EXPECT_EQ(number.at("device_class"), "voltage");
        EXPECT_EQ(number.at("mode"), "slider");
        EXPECT_EQ(number.at("command_topic"), "olvane/OLV-000007/dac/2/set");
        const auto &watchdog = entities.at("binary_sensor/watchdog");
        EXPECT_EQ(watchdog.at("device_class"), "problem");
        EXPECT_EQ(watchdog.at("entity_category"), "diagnostic");
        EXPECT_EQ(watchdog.at("state_topic"), "olvane/OLV-000007/watchdog");
        EXPECT_EQ(entities.at("button/watchdog_clear").at("payload_press"), "PRESS");
        EXPECT_EQ(entities.at("button/watchdog_clear").at("entity_category"), "config");

        // Line 0 turned input: its switch and pulse button go, its sensor stays.
        const auto turned = entitiesOf(discovery.directionChanged(device, 0xffff, 1));
        EXPECT_TRUE(turned.at("switch/line0").is_null());
        EXPECT_TRUE(turned.at("button/line0_pulse").is_null());
        EXPECT_FALSE(turned.count("binary_sensor/line0") &&
                     turned.at("binary_sensor/line0").is_null());
        EXPECT_TRUE(discovery.directionChanged(device, 0xfffe, 0).empty());

        // A device without a watchdog or a read-back gets those removed.
        device.watchdog = false;
        device.dacReadback = false;
        const auto lacking = entitiesOf(discovery.discovery(device, direction));
        for (const char *name :
             {"binary_sensor/watchdog", "button/watchdog_clear", "binary_sensor/dac_enabled"})
            EXPECT_TRUE(lacking.at(name).is_null()) << name;

        // A support_url only when the config gives one.
        bridge.supportUrl = "https://example.org/help";
        const auto withUrl = entitiesOf(discovery.discovery(device, direction));
        EXPECT_EQ(withUrl.at("number/dac0").at("origin").at("support_url"),
                  "https://example.org/help");
    }
}

// Each character outside the accepted set becomes one underscore, so different texts can give the
// same id: "a/b" and "a+b" both become "a_b". Telling devices apart is left to topicId. An empty
// id still gives "_", since a topic level can't be left blank in discovery.
TEST(Discovery, IdsKeepToWhatHomeAssistantAccepts) {
    EXPECT_EQ(discoveryId("OLV-000001"), "OLV-000001");
    EXPECT_EQ(discoveryId("a/b+c#d e"), "a_b_c_d_e");
    EXPECT_EQ(discoveryId(""), "_");
}

TEST(SecretFile, RefusesFilesOthersCanReach) {
    TempDir dir;
    // Any permission bit for group or others is enough for a refusal, write-only ones such as 0602
    // included. The owner's bits may be 0600 or 0400.
    const struct {
        unsigned mode;
        bool accepted;
    } cases[] = {{0600, true},  {0400, true},  {0640, false},
                 {0604, false}, {0660, false}, {0602, false}};
    for (const auto &c : cases) {
        const std::string path = dir.write("secret", "hunter2\nsecond line\n", c.mode);
        if (c.accepted) {
            // Only the first line is the secret; its newline and whatever follows are left out.
            EXPECT_EQ(readSecretFile(path), "hunter2") << std::oct << c.mode;
        } else {
            // Written out instead of EXPECT_THROW because the message matters: it must tell the
            // user the remedy and must not quote the secret.
            try {
                readSecretFile(path);
                ADD_FAILURE() << "mode " << std::oct << c.mode << " accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
                EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos);
            }
        }
    }
    EXPECT_THROW(readSecretFile(dir.write("empty", "", 0600)), std::runtime_error);
    EXPECT_THROW(readSecretFile(dir.path() + "/missing"), std::runtime_error);
}

// Every refusal of a password file names the file and never its text.
TEST(SecretFile, RefusalsNameTheFileNotThePassword) {
    TempDir dir;
    const std::string password = "hunter2-correct-horse";
    const std::string fifo = dir.path() + "/fifo";
    // Mode 0600 would pass the permission check, so the refusal has to come from the file's type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The oversized file has a short first line followed by 1 << 20 newlines, which shows that the
    // limit applies to the whole file and not just to the password.
    const struct {
        const char *what;
        std::string path;
        std::string said;
        bool checked; // refused by checkPrivateFile too (a TLS key file)
    } cases[] = {
        {"an empty first line", dir.write("blank", "\n" + password + "\n", 0600),
         " holds an empty first line", false},
        {"readable by others", dir.write("open", password + "\n", 0644), " has mode 644", true},
        {"longer than a secret file",
         dir.write("long", password + std::string(1 << 20, '\n'), 0600), " is longer than", false},
        {"a FIFO", fifo, " is not a regular file", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs each case through readSecretFile and then checkPrivateFile. The cases marked false
        // turn on the file's contents or length and are skipped for the second.
        for (const bool readIt : {true, false}) {
            if (!readIt && !c.checked)
                continue;
            try {
                if (readIt)
                    readSecretFile(c.path);
                else
                    checkPrivateFile(c.path);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                const std::string said = e.what();
                // The reason follows the path directly, so the two are searched for as one string.
                EXPECT_NE(said.find(c.path + c.said), std::string::npos) << said;
                // "hunter2" is only the start of the password, so a message quoting a shortened
                // piece from its beginning fails as well.
                EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
            }
        }
    }
}

TEST(DeviceText, NetworkBytesBecomeSafeText) {
    // validUtf8 puts one U+FFFD in place of each bad byte, so the three-byte surrogate gives
    // three; control characters are valid UTF-8 and stay. printable writes bad and control bytes
    // as \xNN and doubles a backslash, so real text can't pass for an escape. "A\xFF" and "B" are
    // separate literals because B is a hex digit and would join the escape.
    const struct {
        std::string raw;
        std::string utf8;
        std::string printed;
    } cases[] = {
        {"OLV-000001", "OLV-000001", "OLV-000001"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"A\xFF"
         "B",
         "A\xEF\xBF\xBD"
         "B",
         "A\\xFFB"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xC0\\xAF"}, // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\\xED\\xA0\\x80"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\xE2\\x82"}, // cut short
        {"a\nb\x1b[2J\x7f\\", "a\nb\x1b[2J\x7f\\", "a\\x0Ab\\x1B[2J\\x7F\\\\"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(validUtf8(c.raw), c.utf8) << c.printed;
        EXPECT_EQ(printable(c.raw), c.printed);
        // dump throws on invalid UTF-8 by default, so this shows that the cleaned text can go into
        // a JSON payload.
        EXPECT_NO_THROW((void)nlohmann::json(validUtf8(c.raw)).dump()) << c.printed;
    }
}

TEST(DeviceText, TopicIdsAreSafeDistinctAndStable) {
    EXPECT_EQ(topicId("OLV-000001"), "OLV-000001");
    EXPECT_EQ(topicId("OLV_1"), "OLV_1");
    // Seeded with an id that a plain serial already holds. Merely replacing the odd character in
    // "OLV/1" by an underscore would collide with it.
    std::set<std::string> ids = {"OLV_1"};
    using namespace std::string_literals;
    // "\000" takes three octal digits at most, so "OLV\0001"s is OLV, a zero byte and a 1. The s
    // suffix keeps all five characters; a plain literal would end at the zero byte and leave
    // "OLV".
    const std::vector<std::string> serials = {
        "OLV/1", "OLV+1", "OLV#1", "OLV\"1\"", "OLV\n1", "OLV 1", "OLV\0001"s, "OLV\xFF!", ""};
    for (const std::string &serial : serials) {
        const std::string id = topicId(serial);
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_EQ(id, topicId(serial));
        // The allowed set leaves out "/", "+" and "#", which would split a topic into more levels
        // or act as wildcards.
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-"),
                  std::string::npos)
            << id;
    }
    // The hashed form of a plain serial, for when another device holds its id.
    EXPECT_NE(hashedTopicId("OLV_1"), "OLV_1");
    // A serial that can't be used as it stands already gets the hashed form from topicId, so both
    // functions must agree on it.
    EXPECT_EQ(hashedTopicId("OLV/1"), topicId("OLV/1"));
}

} // namespace
} // namespace olvane::mqtt
