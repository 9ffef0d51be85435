// A device on 127.0.0.1 that reports whatever serial and model bytes it is
// given, for what a real device never sends: text that is not UTF-8, control
// characters. It answers the reads a bridge makes (every line an input, low;
// channels 0..5 V), lacks DIO_WAIT_CHANGE and refuses every write.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace olvane::test {

class OddDevice {
public:
    OddDevice(std::string serial, std::string model);
    ~OddDevice();
    OddDevice(const OddDevice &) = delete;
    OddDevice &operator=(const OddDevice &) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void accept();
    void serve(int fd);

    const std::string serial_;
    const std::string model_;
    int listener_ = -1;
    int stop_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> sessions_;
    std::thread acceptor_;
};

} // namespace olvane::test
