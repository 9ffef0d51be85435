#include "Announcements.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace olvane::library {

namespace {

// Above the most one scan lists (kMaxScanHosts), so a full scan always fits.
constexpr size_t kMaxAnnouncements = 16384;

struct Entry {
    Announcement announcement;
    uint64_t round = 0;
};

struct Book {
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint16_t>, Entry> entries;
    uint64_t round = 0;

    void makeRoom() {
        std::erase_if(entries, [this](const auto &item) { return item.second.round != round; });
        // Only possible past one scan's worth of answers: start afresh.
        if (entries.size() >= kMaxAnnouncements)
            entries.clear();
    }
};

Book &book() {
    static Book instance;
    return instance;
}

} // namespace

void beginAnnouncementRound() {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    ++b.round;
}

void rememberAnnouncement(uint32_t ipv4HostOrder, uint16_t port, Announcement announcement) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    const std::pair key(ipv4HostOrder, port);
    if (b.entries.size() >= kMaxAnnouncements && !b.entries.contains(key))
        b.makeRoom();
    b.entries[key] = Entry{std::move(announcement), b.round};
}

std::optional<Announcement> announcementOf(uint32_t ipv4HostOrder, uint16_t port) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    const auto it = b.entries.find({ipv4HostOrder, port});
    if (it == b.entries.end())
        return std::nullopt;
    return it->second.announcement;
}

std::vector<Announcer> announcersOf(const std::string &serial) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    std::vector<Announcer> found;
    for (const auto &[where, entry] : b.entries)
        if (entry.announcement.serial == serial)
            found.push_back({where.first, where.second});
    return found;
}

uint32_t claimantsOf(uint32_t ipv4HostOrder, uint16_t port) {
    Book &b = book();
    std::lock_guard lock(b.mutex);
    const auto asked = b.entries.find({ipv4HostOrder, port});
    if (asked == b.entries.end())
        return 0;
    const Entry &heard = asked->second;
    return static_cast<uint32_t>(
        std::count_if(b.entries.begin(), b.entries.end(), [&](const auto &item) {
            return item.second.announcement.serial == heard.announcement.serial &&
                   item.second.round >= heard.round;
        }));
}

} // namespace olvane::library
