#include "Announcements.h"

#include <map>
#include <mutex>
#include <utility>

namespace olvane::library {

namespace {

constexpr size_t kMaxAnnouncements = 4096;

struct Book {
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint16_t>, Announcement> entries;
};

Book &book() {
    static Book instance;
    return instance;
}

} // namespace

void rememberAnnouncement(uint32_t ipv4HostOrder, uint16_t port, Announcement announcement) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    if (b.entries.size() >= kMaxAnnouncements)
        b.entries.clear();
    b.entries[{ipv4HostOrder, port}] = std::move(announcement);
}

std::optional<Announcement> announcementOf(uint32_t ipv4HostOrder, uint16_t port) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    const auto it = b.entries.find({ipv4HostOrder, port});
    if (it == b.entries.end())
        return std::nullopt;
    return it->second;
}

} // namespace olvane::library
