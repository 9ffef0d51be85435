// libmodbus's TCP client for tests, closed when it goes out of scope, and
// raw ADUs for what its calls check on the client side first.
#pragma once

#include "Loopback.h"

#include <modbus/modbus.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace olvane::test {

class ModbusClient {
public:
    explicit ModbusClient(uint16_t port, const std::string &address = "127.0.0.1")
        : ctx_(modbus_new_tcp(address.c_str(), port)) {
        if (!ctx_)
            throw std::runtime_error("modbus_new_tcp failed");
        modbus_set_response_timeout(ctx_, 5, 0);
        connected_ = modbus_connect(ctx_) == 0;
    }
    // A master on another host: connected to 127.0.0.1 from `source`
    // (127.0.0.2 and the like), libmodbus's calls then on that socket.
    struct From {
        const char *source;
    };
    ModbusClient(uint16_t port, From from) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        if (!ctx_)
            throw std::runtime_error("modbus_new_tcp failed");
        modbus_set_response_timeout(ctx_, 5, 0);
        const int fd = connectLoopbackFrom(from.source, port);
        connected_ = fd >= 0 && modbus_set_socket(ctx_, fd) == 0;
    }
    ~ModbusClient() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    ModbusClient(const ModbusClient &) = delete;
    ModbusClient &operator=(const ModbusClient &) = delete;

    modbus_t *get() const { return ctx_; }
    bool connected() const { return connected_; }

    // Sends one PDU (function code first) under `unit` on the client's socket
    // and reads the response by its MBAP length, which libmodbus cannot do
    // for every function (FC 43 among them): the unit id and the response's
    // PDU, or empty when none came within 5 s.
    std::vector<uint8_t> raw(const std::vector<uint8_t> &pdu, uint8_t unit = 1) {
        const int fd = modbus_get_socket(ctx_);
        const auto length = static_cast<uint16_t>(pdu.size() + 1);
        std::vector<uint8_t> adu{0,
                                 ++transaction_,
                                 0,
                                 0,
                                 static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length),
                                 unit};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        if (::send(fd, adu.data(), adu.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(adu.size()))
            return {};
        uint8_t header[6];
        if (!readAll(fd, header, sizeof header))
            return {};
        std::vector<uint8_t> rest(static_cast<size_t>(header[4] << 8 | header[5]));
        if (!readAll(fd, rest.data(), rest.size()))
            return {};
        return rest;
    }

private:
    modbus_t *ctx_;
    static bool readAll(int fd, uint8_t *to, size_t size) {
        // libmodbus leaves its socket non-blocking; these reads wait, bounded.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return size == 0 || ::recv(fd, to, size, MSG_WAITALL) == static_cast<ssize_t>(size);
    }

    bool connected_ = false;
    uint8_t transaction_ = 0;
};

} // namespace olvane::test
