// Hands freed heap memory back to the system once a burst of connections has
// closed. The allocator keeps what it frees for reuse, so a flood of
// connections (a slowloris, say) would otherwise leave the device at its
// peak memory for good.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <functional>

namespace olvane::device {

class MemoryRelease {
public:
    // openConnections: how many connections the server holds now.
    MemoryRelease(asio::io_context &io, std::function<size_t()> openConnections);

    // A connection was accepted. From kBurst connections on, the count is
    // looked at every second until it has fallen by kBurst from its peak,
    // when the memory goes back; fewer cost nothing.
    void connectionOpened();

    static constexpr size_t kBurst = 64;

    // Makes the event loop's record of a socket for `connections` sockets at
    // once, in one block. The loop keeps those records for good and reuses
    // them; made one by one as connections arrive, they would lie among the
    // connections' memory and keep its pages from going back.
    static void reserveSocketRecords(asio::io_context &io, size_t connections);

private:
    void arm();
    void look();

    asio::steady_timer timer_;
    std::function<size_t()> openConnections_;
    size_t peak_ = 0;
    bool armed_ = false;
};

} // namespace olvane::device
