// The list of a scan that did not fit the caller's buffer, kept briefly so the
// caller's second call, with room, costs no second scan window.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace olvane::library {

class RecentScan {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kKeepFor = std::chrono::seconds(2);

    // Keeps the list of a scan made with these settings (a key that names the
    // port and the targets), replacing any kept before.
    void keep(std::string settings, std::string list);
    // The kept list when it was made with the same settings, is younger than
    // kKeepFor and fits in room; it is given out once.
    std::optional<std::string> take(const std::string &settings, size_t room);

private:
    std::mutex mutex_;
    std::string settings_;
    std::string list_;
    Clock::time_point keptAt_;
    bool kept_ = false;
};

} // namespace olvane::library
