#include "MemoryRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <vector>

namespace olvane::device {

namespace {

constexpr std::chrono::seconds kLookEvery{1};

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // Also the free pages in the middle of the heap, not only at its top.
    ::malloc_trim(0);
#endif
}

} // namespace

MemoryRelease::MemoryRelease(asio::io_context &io, std::function<size_t()> openConnections)
    : timer_(io), openConnections_(std::move(openConnections)) {}

void MemoryRelease::reserveSocketRecords(asio::io_context &io, size_t connections) {
    std::vector<asio::ip::tcp::socket> sockets;
    sockets.reserve(connections);
    asio::error_code ec;
    for (size_t i = 0; i < connections && !ec; ++i)
        sockets.emplace_back(io).open(asio::ip::tcp::v4(), ec);
    // Closed, the records stay with the loop for the sockets to come.
}

void MemoryRelease::connectionOpened() {
    peak_ = std::max(peak_, openConnections_());
    if (peak_ >= kBurst && !armed_)
        arm();
}

void MemoryRelease::arm() {
    armed_ = true;
    timer_.expires_after(kLookEvery);
    timer_.async_wait([this](const asio::error_code &ec) {
        armed_ = false;
        if (!ec)
            look();
    });
}

void MemoryRelease::look() {
    const size_t open = openConnections_();
    if (peak_ >= open + kBurst) {
        releaseFreedMemory();
        peak_ = open;
    }
    if (peak_ >= kBurst)
        arm();
}

} // namespace olvane::device
