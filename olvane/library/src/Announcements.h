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
// Every address and port whose latest announcement names serial, however
// long ago: a key guards them all.
std::vector<Announcer> announcersOf(const std::string &serial);
// How many addresses and ports claim the serial ipv4:port announced: those
// whose latest announcement names it, heard in the round that last heard
// ipv4:port or in a later one. One no scan heard since (a device that moved
// to another address or port, a rogue gone) no longer counts. 0 when
// ipv4:port was never heard.
uint32_t claimantsOf(uint32_t ipv4HostOrder, uint16_t port);

} // namespace olvane::library
