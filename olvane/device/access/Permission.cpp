#include "access/Permission.h"

#include "protocol/ErrorCodes.h"

#include <concepts>

namespace olvane::device {

namespace {

using namespace protocol;

std::string firstOutside(const char *what, uint32_t touched, uint32_t allowed) {
    const uint32_t outside = touched & ~allowed;
    for (int n = 0; n < 32; ++n)
        if (outside & (1u << n))
            return std::string(what) + " " + std::to_string(n) + " not allowed";
    return {};
}

// What one request touches, judged against the key's lines and channels.
struct Judge {
    const Key &key;
    uint32_t latch;
    uint32_t direction;

    std::string lines(uint32_t touched) const {
        return firstOutside("line", touched & kLineMask, key.lines);
    }
    std::string operator()(const WriteAllRequest &r) const { return lines(r.data ^ latch); }
    std::string operator()(const WriteMaskedRequest &r) const {
        return lines((r.data ^ latch) & r.mask);
    }
    // Every masked line moves, and moves back.
    std::string operator()(const PulseRequest &r) const { return lines(r.mask); }
    std::string operator()(const WriteOutputsRequest &r) const {
        return lines((r.data ^ latch) & r.mask);
    }
    std::string operator()(const ConfigureRequest &r) const {
        return lines((r.data ^ latch) | (r.direction ^ direction));
    }
    // Every masked line is named, changed or not: a key names the lines it
    // may configure.
    std::string operator()(const ConfigureMaskedRequest &r) const { return lines(r.mask); }
    std::string everyChannel(const char *what) const {
        return (key.channels & kAllChannelBits) == kAllChannelBits
                   ? std::string()
                   : std::string(what) + " needs all four channels";
    }
    std::string operator()(const DacOutputRequest &r) const {
        if (r.channel == kAllChannels)
            return everyChannel("channel -1");
        if (isChannel(r.channel))
            return firstOutside("channel", 1u << r.channel, key.channels);
        return {}; // the device answers a bad channel as it always does
    }
    // Enabling powers every channel at its set value.
    std::string operator()(const DacEnableRequest &) const { return everyChannel("dac enable"); }
    // Disabling drops every channel to 0 V: the same channels as enabling.
    std::string operator()(const DacDisableRequest &) const { return everyChannel("dac disable"); }
    // WATCHDOG_CLEAR changes no line or channel of its own.
    std::string operator()(const WatchdogClearRequest &) const { return {}; }
};

template <typename T>
concept HasRule = requires(const Judge &judge, const T &request) {
    { judge(request) } -> std::same_as<std::string>;
};

// A request that changes nothing needs no rule; one that changes outputs
// must have its own, so a new op never passes a key's lines unjudged.
struct Rules {
    Judge judge;
    template <typename T> std::string operator()(const T &request) const {
        if constexpr (!kChangesOutputs<T>) {
            return {};
        } else {
            static_assert(HasRule<T>, "an op that changes outputs needs its rule in Judge");
            return judge(request);
        }
    }
};

} // namespace

bool mayChangeOutputs(const Key &key) {
    return key.role == Role::Operator;
}

Result<void> refusal(const Key &key, const protocol::Request &request, uint32_t latch,
                     uint32_t direction) {
    if (!changesOutputs(request))
        return {};
    if (!mayChangeOutputs(key))
        return Failure{static_cast<int>(code::AccessDenied), "monitor role"};
    std::string why = std::visit(Rules{{key, latch, direction}}, request);
    if (why.empty())
        return {};
    return Failure{static_cast<int>(code::AccessDenied), std::move(why)};
}

} // namespace olvane::device
