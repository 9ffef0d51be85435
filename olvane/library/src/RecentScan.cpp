/*
 * Holds one scan list under a mutex: keep overwrites it, take moves it out.
 */
#include "RecentScan.h"

#include <utility>

namespace olvane::library {

void RecentScan::keep(std::string settings, std::string list) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    list_ = std::move(list);
    keptAt_ = Clock::now();
    kept_ = true;
}

std::optional<std::string> RecentScan::take(const std::string &settings, size_t room) {
    std::lock_guard lock(mutex_);
    // A miss leaves the list kept, so a later call with more room can still get it within two
    // seconds.
    if (!kept_ || settings != settings_ || list_.size() > room || Clock::now() - keptAt_ > kKeepFor)
        return std::nullopt;
    kept_ = false;
    settings_.clear();
    return std::move(list_);
}

} // namespace olvane::library
