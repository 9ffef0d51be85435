// Plain sockets on 127.0.0.1 for test peers and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olvane::test {

// A socket of type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a free port;
// throws std::runtime_error when that fails.
int bindLoopback(int type, uint16_t &port);
// A TCP connection to 127.0.0.1:port without Nagle, or -1.
int connectLoopback(uint16_t port);
// The same from another address of 127.0.0.0/8 (every one is on lo), so a
// test can play several hosts: "127.0.0.2" and so on; -1 when it fails.
int connectLoopbackFrom(const char *source, uint16_t port);
// Waits for a connection on listener; the accepted socket (close-on-exec), or
// -1 once stopFd (an eventfd) is readable or the wait fails.
int acceptUntilStopped(int listener, int stopFd);
// Reads exactly size bytes; false on close, error, or no byte for timeoutMs
// (-1: plain blocking reads, the cheapest for benchmarks).
bool readExactly(int fd, uint8_t *into, size_t size, int timeoutMs = -1);

} // namespace olvane::test
