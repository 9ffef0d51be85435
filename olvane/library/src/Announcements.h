// What devices said of themselves in this process's scans (and probes): the
// serial behind an address and port, and whether the device wants keys. A
// connect uses it to find a key filed under a serial, or under another address
// that announced the same serial, before any byte of the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvane::library {

struct Announcement {
    std::string serial;
    bool keysRequired = false;
};

struct Announcer {
    uint32_t ipv4HostOrder = 0;
    uint16_t port = 0;
};

// Thread-safe and bounded. A scan opens a round (beginAnnouncementRound);
// when the book is full, what was not heard since the latest round began
// makes room, so a scan never loses what it heard itself.
void beginAnnouncementRound();
void rememberAnnouncement(uint32_t ipv4HostOrder, uint16_t port, Announcement announcement);
std::optional<Announcement> announcementOf(uint32_t ipv4HostOrder, uint16_t port);
// Every address and port whose latest announcement names serial.
std::vector<Announcer> announcersOf(const std::string &serial);

} // namespace olvane::library
