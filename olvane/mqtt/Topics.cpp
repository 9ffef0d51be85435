#include "Topics.h"

#include "DeviceShape.h"

#include <charconv>

namespace olvane::mqtt {

namespace {

// Empty levels are kept: "a//b" gives "a", "", "b". The views point into `topic` and must not
// outlive its text.
std::vector<std::string_view> splitLevels(std::string_view topic) {
    std::vector<std::string_view> levels;
    size_t start = 0;
    for (size_t slash; (slash = topic.find('/', start)) != std::string_view::npos;
         start = slash + 1)
        levels.push_back(topic.substr(start, slash - start));
    levels.push_back(topic.substr(start));
    return levels;
}

// A decimal number below `limit` without sign or leading zero.
std::optional<int> index(std::string_view text, int limit) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "7x"; a
    // number too large for int comes back as an error in `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value >= limit)
        return std::nullopt;
    return value;
}

} // namespace

std::string Topics::device(std::string_view id) const {
    return base_ + "/" + std::string(id);
}

std::optional<std::string> Topics::availabilityId(std::string_view topic) const {
    constexpr std::string_view kLeaf = "/availability";
    if (!topic.starts_with(base_ + "/") || !topic.ends_with(kLeaf))
        return std::nullopt;
    const std::string_view id =
        topic.substr(base_.size() + 1, topic.size() - base_.size() - 1 - kLeaf.size());
    if (id.empty() || id.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(id);
}

std::string Topics::availability(std::string_view id) const {
    return device(id) + "/availability";
}

std::string Topics::line(std::string_view id, int line) const {
    return device(id) + "/line/" + std::to_string(line);
}

std::string Topics::lineDirection(std::string_view id, int n) const {
    return line(id, n) + "/direction";
}

std::string Topics::lineSet(std::string_view id, int n) const {
    return line(id, n) + "/set";
}

std::string Topics::lineDirectionSet(std::string_view id, int n) const {
    return lineDirection(id, n) + "/set";
}

std::string Topics::linePulse(std::string_view id, int n) const {
    return line(id, n) + "/pulse";
}

std::string Topics::dac(std::string_view id, int channel) const {
    return device(id) + "/dac/" + std::to_string(channel);
}

std::string Topics::dacSet(std::string_view id, int channel) const {
    return dac(id, channel) + "/set";
}

std::string Topics::dacEnableSet(std::string_view id) const {
    return device(id) + "/dac/enable/set";
}

std::string Topics::dacEnabled(std::string_view id) const {
    return device(id) + "/dac/enabled";
}

std::string Topics::watchdog(std::string_view id) const {
    return device(id) + "/watchdog";
}

std::string Topics::watchdogClear(std::string_view id) const {
    return watchdog(id) + "/clear";
}

std::string Topics::error(std::string_view id) const {
    return device(id) + "/error";
}

std::vector<std::string> Topics::commandFilters() const {
    return {base_ + "/+/line/+/set", base_ + "/+/line/+/direction/set", base_ + "/+/line/+/pulse",
            base_ + "/+/dac/+/set", base_ + "/+/watchdog/clear"};
}

std::optional<Topics::Parsed> Topics::parseCommand(std::string_view topic) const {
    if (!topic.starts_with(base_) || topic.size() <= base_.size() || topic[base_.size()] != '/')
        return std::nullopt;
    const auto l = splitLevels(topic.substr(base_.size() + 1));
    if (l.size() < 3 || l[0].empty())
        return std::nullopt;
    Parsed p{std::string(l[0]), Command::LineSet, 0};
    if (l.size() == 3 && l[1] == "watchdog" && l[2] == "clear") {
        p.command = Command::WatchdogClear;
        return p;
    }
    const bool isLine = l[1] == "line";
    if (l.size() == 4 && isLine && l[3] == "pulse") {
        const auto n = index(l[2], kLines);
        if (!n)
            return std::nullopt;
        p.command = Command::LinePulse;
        p.index = *n;
        return p;
    }
    if (l.size() < 4 || l.back() != "set")
        return std::nullopt;
    if (l.size() == 4 && l[1] == "dac" && l[2] == "enable") {
        p.command = Command::DacEnableSet;
        return p;
    }
    const auto n = index(l[2], isLine ? kLines : kChannels);
    if (!n || (!isLine && l[1] != "dac"))
        return std::nullopt;
    p.index = *n;
    if (l.size() == 4) {
        p.command = isLine ? Command::LineSet : Command::DacSet;
        return p;
    }
    if (l.size() == 5 && isLine && l[3] == "direction") {
        p.command = Command::LineDirectionSet;
        return p;
    }
    return std::nullopt;
}

} // namespace olvane::mqtt
