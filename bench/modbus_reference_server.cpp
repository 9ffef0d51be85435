// The reference the Modbus face is measured against: libmodbus's own server
// side, modbus_reply on a mapping of 16 coils, 16 discrete inputs and 12
// holding registers, answering every client from one thread. Prints
// "port N" once it listens on 127.0.0.1.
#include <modbus.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

int main() {
    modbus_t *context = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t *map = modbus_mapping_new(16, 16, 12, 44);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!context || !map || listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 1;
    std::printf("port %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::array<uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> query;
    while (::poll(fds.data(), fds.size(), -1) >= 0) {
        for (size_t i = fds.size(); i-- > 1;) {
            if (!fds[i].revents)
                continue;
            modbus_set_socket(context, fds[i].fd);
            const int length = modbus_receive(context, query.data());
            if (length < 0 ||
                (length > 0 && modbus_reply(context, query.data(), length, map) < 0)) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        }
    }
    return 0;
}
