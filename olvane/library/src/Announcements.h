// What devices said of themselves in this process's scans: the serial behind
// an address and port, and whether the device wants keys. A connect uses it
// to find a key filed under a serial, before any byte of the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace olvane::library {

struct Announcement {
    std::string serial;
    bool keysRequired = false;
};

// Thread-safe; bounded (it starts afresh when full).
void rememberAnnouncement(uint32_t ipv4HostOrder, uint16_t port, Announcement announcement);
std::optional<Announcement> announcementOf(uint32_t ipv4HostOrder, uint16_t port);

} // namespace olvane::library
