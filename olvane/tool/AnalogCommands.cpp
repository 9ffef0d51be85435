#include "AnalogCommands.h"

#include "CommandLine.h"
#include "Numbers.h"
#include "Olvane.h"
#include "Report.h"
#include "protocol/Shape.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

namespace {

std::string volts(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

} // namespace

int showRange(uint32_t handle, int32_t channel, bool json) {
    double low = 0;
    double high = 0;
    if (const uint32_t result = DAC_GetRange(handle, channel, 0, &low, &high); result != 0)
        return fail(result, "DAC_GetRange");
    if (json)
        printJson({{"channel", channel}, {"low", low}, {"high", high}});
    else
        printLine(volts(low) + " " + volts(high));
    return 0;
}

int setOutput(uint32_t handle, int32_t channel, double value, bool json) {
    const bool all = channel == olvane::protocol::kAllChannels;
    const int32_t first = all ? 0 : channel;
    const int32_t last = all ? olvane::protocol::kChannelCount - 1 : channel;
    nlohmann::json outputs = nlohmann::json::array();
    std::vector<std::string> clamped;
    for (int32_t ch = first; ch <= last; ++ch) {
        double low = 0;
        double high = 0;
        if (const uint32_t result = DAC_GetRange(handle, ch, 0, &low, &high); result != 0)
            return fail(result, "DAC_GetRange");
        const double set = std::clamp(value, low, high);
        if (set != value)
            clamped.push_back("channel " + std::to_string(ch) + " takes " + volts(low) + ".." +
                              volts(high) + " V: " + volts(value) + " V is set as " + volts(set) +
                              " V");
        outputs.push_back({{"channel", ch}, {"volts", set}, {"clamped", set != value}});
    }
    if (const uint32_t result = DAC_OutputV(handle, channel, value); result != 0)
        return fail(result, "DAC_OutputV");
    for (const std::string &note : clamped)
        warn(note);
    if (json)
        printJson({{"outputs", outputs}});
    return 0;
}

int showOutputs(uint32_t handle, int32_t channel, bool json) {
    double set[olvane::protocol::kChannelCount] = {};
    uint32_t enabled = 0;
    if (const uint32_t result = DAC_GetOutputV(handle, channel, set, &enabled); result != 0)
        return fail(result, "DAC_GetOutputV");
    const bool all = channel == olvane::protocol::kAllChannels;
    nlohmann::json outputs = nlohmann::json::array();
    for (int32_t i = 0; i < (all ? olvane::protocol::kChannelCount : 1); ++i) {
        const int32_t ch = all ? i : channel;
        const double value = set[i];
        if (json)
            outputs.push_back({{"channel", ch}, {"volts", value}});
        else
            printLine(std::to_string(ch) + " " + volts(value));
    }
    if (json)
        printJson({{"outputs", outputs}, {"enabled", enabled != 0}});
    else
        printLine(enabled != 0 ? "enabled" : "disabled");
    return 0;
}

int enableOutputs(uint32_t handle, bool json) {
    if (const uint32_t result = DAC_Enable(handle); result != 0)
        return fail(result, "DAC_Enable");
    if (json)
        printJson({{"enabled", true}});
    return 0;
}

int disableOutputs(uint32_t handle, bool json) {
    if (const uint32_t result = DAC_Disable(handle); result != 0)
        return fail(result, "DAC_Disable");
    if (json)
        printJson({{"enabled", false}});
    return 0;
}

namespace {

struct AnalogArguments {
    std::string channel;
    std::string volts;
};

} // namespace

void addAnalogCommands(CommandLine &cli) {
    auto &a = cli.keep<AnalogArguments>();
    CLI::App *dac = cli.deviceGroup("dac", "Analog outputs, channels 0-3", "Host text");
    CLI::App *range = cli.leaf(dac, "range", "Print a channel's range in volts: LOW HIGH");
    range->add_option("CH", a.channel, "Channel 0-3, or its name")->required();
    range->callback([&] {
        const auto channel = parseChannel(a.channel, "CH", 0);
        cli.onDevice([&, channel](uint32_t h) { return showRange(h, channel, cli.json); });
    });
    CLI::App *out = cli.leaf(dac, "out", "Set a channel's output (channel -1: all)");
    out->add_option("CH", a.channel, "Channel -1..3, or its name")->required();
    out->add_option("VOLTS", a.volts, "Volts in decimal, e.g. -2.5")->required();
    out->callback([&] {
        const auto channel = parseChannel(a.channel, "CH", -1);
        const double volts = parseDecimal(a.volts, "VOLTS", "volts");
        cli.onDevice(
            [&, channel, volts](uint32_t h) { return setOutput(h, channel, volts, cli.json); });
    });
    CLI::App *get = cli.leaf(dac, "get",
                             "Print each channel's set volts, CH VOLTS, then whether the outputs "
                             "are enabled or disabled");
    get->add_option("CH", a.channel, "Channel 0-3, or -1 for all (default: all)");
    get->callback([&] {
        const auto channel =
            a.channel.empty() ? olvane::protocol::kAllChannels : parseChannel(a.channel, "CH", -1);
        cli.onDevice([&, channel](uint32_t h) { return showOutputs(h, channel, cli.json); });
    });
    cli.leaf(dac, "enable", "Enable the outputs")->callback([&] {
        cli.onDevice([&](uint32_t h) { return enableOutputs(h, cli.json); });
    });
    cli.leaf(dac, "disable", "Disable the outputs: 0 V until the next enable, set volts kept")
        ->callback([&] { cli.onDevice([&](uint32_t h) { return disableOutputs(h, cli.json); }); });
}
