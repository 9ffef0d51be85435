// The device's DNS-SD face: announces what the device serves through the
// system's avahi-daemon (libavahi-client over D-Bus), never through an mDNS
// responder of its own.
//
// Avahi runs on a thread of its own, its threaded poll, and not on the
// device's io_context: libavahi-client waits for the reply to each D-Bus call
// it makes (up to 25 s when the daemon hangs), and on the device's thread that
// wait would hold up every session, pulse and watchdog. The list is handed
// over before that thread starts and never changes; log lines come back
// through the io_context, so they are written on the device's thread. Nothing
// else is shared.
//
// Without a daemon (or a system bus) the device serves as always: one line
// says so, and the announcer tries again quietly. When avahi-daemon restarts,
// the announcements come again. A name the network already has takes Avahi's
// alternative ("olvane OLV-000001 #2"), said once.
#pragma once

#include "Announcement.h"

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace olvane::device::dnssd {

class Announcer {
public:
    // Runs on the io_context's thread, one line at a time.
    using Log = std::function<void(const std::string &line)>;

    // Nothing is announced before start(). A service on a loopback address
    // is left out (no one else could reach it), said on the log now.
    Announcer(asio::io_context &io, Announcements announcements, Log log);
    // Stops avahi's thread; the daemon withdraws the announcements.
    ~Announcer();
    Announcer(const Announcer &) = delete;
    Announcer &operator=(const Announcer &) = delete;

    // Starts avahi's thread, which connects to the daemon.
    void start();

    // How often the announcer looks for a system bus that was not there.
    static constexpr int kRetryMs = 5000;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace olvane::device::dnssd
