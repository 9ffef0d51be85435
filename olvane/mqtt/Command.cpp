#include "Command.h"

#include "protocol/ErrorCodes.h"
#include "protocol/Operations.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

namespace olvane::mqtt {

namespace {

// A whole payload as a finite number, nothing else.
std::optional<double> parseVolts(std::string_view payload) {
    double v = 0;
    const char *first = payload.data();
    const char *last = first + payload.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    if (payload.empty() || ec != std::errc() || end != last || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A whole payload as a pulse length in ms the device takes, nothing else.
std::optional<uint32_t> parsePulseMs(std::string_view payload) {
    uint32_t ms = 0;
    const char *first = payload.data();
    const char *last = first + payload.size();
    const auto [end, ec] = std::from_chars(first, last, ms);
    if (payload.empty() || ec != std::errc() || end != last || ms < protocol::kMinPulseMs ||
        ms > protocol::kMaxPulseMs)
        return std::nullopt;
    return ms;
}

const char *callOf(Topics::Command kind) {
    switch (kind) {
    case Topics::Command::LineSet:
        return "DIO_WriteOutputs";
    case Topics::Command::LineDirectionSet:
        return "DIO_ConfigureMasked";
    case Topics::Command::DacSet:
        return "DAC_OutputV";
    case Topics::Command::DacEnableSet:
        return "DAC_Enable";
    case Topics::Command::LinePulse:
        return "DIO_Pulse";
    case Topics::Command::WatchdogClear:
        return "WDT_Clear";
    }
    return "";
}

std::variant<Command, Refusal> parsePayload(const Topics::Parsed &topic, std::string_view payload,
                                            const std::array<Range, kChannels> &ranges) {
    const char *call = callOf(topic.command);
    const int n = topic.index;
    switch (topic.command) {
    case Topics::Command::LineSet:
        if (payload != "ON" && payload != "OFF")
            return Refusal{code::InvalidParameter, call, "set takes ON or OFF"};
        return SetLine{n, payload == "ON"};
    case Topics::Command::LineDirectionSet:
        if (payload != "in" && payload != "out")
            return Refusal{code::InvalidParameter, call, "direction/set takes in or out"};
        return SetDirection{n, payload == "in"};
    case Topics::Command::DacSet: {
        const auto volts = parseVolts(payload);
        if (!volts) {
            const Range r = ranges[static_cast<size_t>(n)];
            return Refusal{code::InvalidParameter, call,
                           "channel " + std::to_string(n) + " takes a number of volts, " +
                               voltsText(r.low) + ".." + voltsText(r.high)};
        }
        return SetVolts{n, *volts};
    }
    case Topics::Command::DacEnableSet:
        if (payload != "ON" && payload != "OFF")
            return Refusal{code::InvalidParameter, call, "dac/enable/set takes ON or OFF"};
        return EnableDac{payload == "ON"};
    case Topics::Command::LinePulse:
        if (const auto ms = parsePulseMs(payload))
            return PulseLine{n, *ms};
        return Refusal{code::InvalidParameter, call,
                       "pulse takes a length in ms, " + std::to_string(protocol::kMinPulseMs) +
                           ".." + std::to_string(protocol::kMaxPulseMs)};
    case Topics::Command::WatchdogClear:
        if (payload != "PRESS")
            return Refusal{code::InvalidParameter, call, "watchdog/clear takes PRESS"};
        return ClearWatchdog{};
    }
    return Refusal{code::InvalidParameter, call, "unknown command"};
}

} // namespace

std::variant<Command, Refusal> parseCommand(const Topics::Parsed &topic, std::string_view payload,
                                            bool retained,
                                            const std::array<Range, kChannels> &ranges) {
    if (retained) {
        // A retained command would be replayed onto a real output at every
        // subscribe; the bridge only acts on live ones.
        return Refusal{code::AccessDenied, callOf(topic.command),
                       "retained command ignored: publish commands without the retain flag"};
    }
    return parsePayload(topic, payload, ranges);
}

const char *callOf(const Command &command) {
    static_assert(std::is_same_v<std::variant_alternative_t<2, Command>, SetVolts>);
    static_assert(std::is_same_v<std::variant_alternative_t<5, Command>, ClearWatchdog>);
    if (const auto *enable = std::get_if<EnableDac>(&command); enable && !enable->on)
        return "DAC_Disable";
    return callOf(static_cast<Topics::Command>(command.index()));
}

std::string errorPayload(const Refusal &refusal) {
    const char *name = errorCodeName(refusal.code);
    return nlohmann::json{{"code", refusal.code},
                          {"name", name ? name : "unknown"},
                          {"call", refusal.call},
                          {"message", refusal.message}}
        .dump();
}

std::string voltsText(double volts) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, volts);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

} // namespace olvane::mqtt
