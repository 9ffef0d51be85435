#include "emulator/ControlCommands.h"

#include "NumberArgument.h"
#include "RangeArgument.h"

#include <functional>
#include <span>
#include <sstream>

namespace olvane::device {

namespace {

using Hubs = std::vector<std::unique_ptr<EmulatedDevice>>;
using Words = std::span<const std::string>;

constexpr long kMaxDelayMs = 600000;

std::vector<std::string> splitWords(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The hubs a `<serial|*>` argument names; empty when none matches.
std::vector<EmulatedDevice *> select(const Hubs &hubs, std::string_view target) {
    std::vector<EmulatedDevice *> out;
    for (const auto &hub : hubs)
        if (target == "*" || hub->hub.core.device().serial() == target)
            out.push_back(hub.get());
    return out;
}

// What a command does to each device it names, or why it does nothing.
struct Change {
    std::function<void(EmulatedDevice &)> apply;
    std::string error;
    // Why a device cannot take the change, checked on every device named
    // before any changes; may be empty.
    std::function<std::string(const EmulatedDevice &)> refusal = nullptr;
};

Change refuse(std::string why) {
    return {nullptr, std::move(why)};
}

Change parseInputs(Words args) {
    std::string_view hex = args[0];
    if (hex.starts_with("0x") || hex.starts_with("0X"))
        hex.remove_prefix(2);
    uint32_t word = 0;
    if (!parseNumber(hex, word, 16))
        return refuse("inputs wants a hex word, not '" + args[0] + "'");
    return {[word](EmulatedDevice &h) {
                h.hub.core.device().setStimulus(word);
                h.hub.core.publish();
            },
            {}};
}

Change parseRange(Words args) {
    const auto parsed = parseChannelRange(args[0], args[1], args[2]);
    if (const auto *why = std::get_if<std::string>(&parsed))
        return refuse(*why);
    const ChannelRange r = std::get<ChannelRange>(parsed);
    return {[r](EmulatedDevice &h) { h.hub.core.device().setRange(r.channel, r.range); },
            {},
            [r](const EmulatedDevice &h) {
                return h.hub.core.device().channelOnBoard(r.channel)
                           ? "channel " + std::to_string(r.channel) + " of " +
                                 h.hub.core.device().serial() +
                                 " is wired to the DAC, whose attributes give its range"
                           : std::string();
            }};
}

Change parseFail(Words args) {
    uint8_t op = 0;
    uint32_t code = 0;
    int count = -1;
    if (!protocol::opFromName(args[0], op))
        return refuse("unknown operation '" + args[0] + "'");
    if (!parseNumber(args[1], code))
        return refuse("code must be a number 0..4294967295");
    if (args.size() == 3 && (!parseNumber(args[2], count) || count < 1))
        return refuse("count must be a positive number");
    return {[op, code, count](EmulatedDevice &h) { h.faults.set(op, code, count); }, {}};
}

Change parseDelay(Words args) {
    std::optional<uint8_t> op;
    if (args[0] != "*") {
        uint8_t code = 0;
        if (!protocol::opFromName(args[0], code))
            return refuse("unknown operation '" + args[0] + "'");
        op = code;
    }
    long ms = 0;
    if (!parseNumber(args[1], ms) || ms < 0 || ms > kMaxDelayMs)
        return refuse("ms must be 0.." + std::to_string(kMaxDelayMs));
    return {[op, ms](EmulatedDevice &h) { h.faults.setDelay(op, std::chrono::milliseconds(ms)); },
            {}};
}

Change parseDrop(Words) {
    return {[](EmulatedDevice &h) { h.hub.dropAll(); }, {}};
}

template <bool FaultHooks::*Flag> Change parseSwitch(Words args) {
    if (args[0] != "on" && args[0] != "off")
        return refuse("expected on or off, not '" + args[0] + "'");
    const bool on = args[0] == "on";
    return {[on](EmulatedDevice &h) { h.faults.*Flag = on; }, {}};
}

// A command that changes the devices its first argument names. Every
// argument is checked before any device changes, so an error changes nothing.
template <Change (*Parse)(Words)> std::string changeEach(const Hubs &hubs, Words args) {
    const auto targets = select(hubs, args[0]);
    if (targets.empty())
        return "error no device " + args[0];
    const Change change = Parse(args.subspan(1));
    if (!change.apply)
        return "error " + change.error;
    for (const EmulatedDevice *hub : targets)
        if (const std::string why = change.refusal ? change.refusal(*hub) : ""; !why.empty())
            return "error " + why;
    for (EmulatedDevice *hub : targets)
        change.apply(*hub);
    return "ok";
}

// The device's state, its watchdog's and how its pulses kept time.
nlohmann::json hubState(const EmulatedDevice &hub, Device::Clock::time_point now) {
    nlohmann::json state = hub.hub.core.device().state(now);
    if (hub.hub.core.failsafe()) {
        const WatchdogStatus w = hub.hub.core.failsafe()->watchdogStatus(now);
        state["watchdog"] = {
            {"timeout_ms", w.timeoutMs},
            {"armed", w.armed},
            {"tripped", w.tripped},
            {"trips", w.trips},
            {"since_feed_ms", w.sinceFeedMs},
            {"mode", hub.hub.core.failsafe()->watchdogMode() == WatchdogMode::Sessions
                         ? "sessions"
                         : "requests"},
            {"operator_sessions", hub.hub.core.failsafe()->operatorSessions()}};
        const PulseTiming &p = hub.hub.core.failsafe()->pulseTiming();
        state["pulses"] = {{"ended", p.ended}, {"last_end_error_us", p.lastEndErrorUs}};
    }
    state["discovery"] = hub.faults.discovery;
    state["stalled"] = hub.faults.stalled;
    state["garbage"] = hub.faults.garbage;
    if (const StateWriter *writer = hub.hub.core.stateWriter())
        state["state_file"] = {{"handed", writer->handed()}, {"saves", writer->saves()}};
    return state;
}

std::string showState(const Hubs &hubs, Words args) {
    const auto now = Device::Clock::now();
    if (args.empty()) {
        nlohmann::json all = nlohmann::json::array();
        for (const auto &hub : hubs)
            all.push_back(hubState(*hub, now));
        return nlohmann::json{{"devices", all}}.dump();
    }
    if (args[0] == "*")
        return "error usage: state [serial]";
    const auto targets = select(hubs, args[0]);
    return targets.empty() ? "error no device " + args[0] : hubState(*targets[0], now).dump();
}

struct Command {
    std::string_view name;
    std::string_view arguments;
    size_t minArgs;
    size_t maxArgs;
    std::string (*run)(const Hubs &, Words);
};

constexpr Command kCommands[] = {
    {"state", "[serial]", 0, 1, showState},
    {"inputs", "<serial|*> <hex>", 2, 2, changeEach<parseInputs>},
    {"range", "<serial|*> <ch> <low> <high>", 4, 4, changeEach<parseRange>},
    {"fail", "<serial|*> <operation> <code> [count]", 3, 4, changeEach<parseFail>},
    {"delay", "<serial|*> <operation|*> <ms>", 3, 3, changeEach<parseDelay>},
    {"stall", "<serial|*> on|off", 2, 2, changeEach<parseSwitch<&FaultHooks::stalled>>},
    {"drop", "<serial|*>", 1, 1, changeEach<parseDrop>},
    {"discovery", "<serial|*> on|off", 2, 2, changeEach<parseSwitch<&FaultHooks::discovery>>},
    {"garbage", "<serial|*> on|off", 2, 2, changeEach<parseSwitch<&FaultHooks::garbage>>},
};

std::string usageOf(const Command &c) {
    return std::string(c.name) + " " + std::string(c.arguments);
}

std::string everyUsage() {
    std::string text = "commands:";
    for (const Command &c : kCommands)
        text += (&c == kCommands ? " " : " | ") + usageOf(c);
    return text;
}

} // namespace

std::string ControlCommands::execute(std::string_view line) {
    const auto words = splitWords(line);
    if (words.empty())
        return "error " + everyUsage();
    for (const Command &c : kCommands) {
        if (words[0] != c.name)
            continue;
        const Words args = Words(words).subspan(1);
        if (args.size() < c.minArgs || args.size() > c.maxArgs)
            return "error usage: " + usageOf(c);
        return c.run(hubs_, args);
    }
    return "error unknown command '" + words[0] + "'; " + everyUsage();
}

} // namespace olvane::device
