// A TCP relay on 127.0.0.1 to one device connection that hands on every chunk
// in two parts, the first three bytes (inside a TLS record's five-byte
// header) and then, a moment later, the rest: each end receives part of a
// record before the rest of it, as over a slow link or through a middlebox.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace olvane::test {

class TricklingRelay {
public:
    // Listens at once; relays the first connection it accepts to targetPort.
    explicit TricklingRelay(uint16_t targetPort);
    ~TricklingRelay();
    TricklingRelay(const TricklingRelay &) = delete;
    TricklingRelay &operator=(const TricklingRelay &) = delete;

    uint16_t port() const { return port_; }
    // How many chunks were handed on in two parts so far.
    int cuts() const { return cuts_.load(); }

private:
    void run();
    bool handOn(int to, const uint8_t *data, size_t size);

    uint16_t targetPort_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> cuts_{0};
    std::thread thread_;
};

} // namespace olvane::test
