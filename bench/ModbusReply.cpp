/*
 * One poll loop serves the listening socket and its clients through a single libmodbus context,
 * which is pointed at whichever socket is ready before each receive and reply.
 */
#include "ModbusReply.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace olvane::bench {

void serveWithModbusReply(int listener, modbus_mapping_t *map) {
    modbus_t *context = modbus_new_tcp("127.0.0.1", 0);
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::array<uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> query;
    while (::poll(fds.data(), fds.size(), -1) >= 0) {
        // Runs from the last entry down to 1, so erasing entry i shifts only entries already
        // visited. Entry 0 is the listener, handled after this pass, so a client accepted there is
        // first served after the next poll.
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
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                fds.push_back({fd, POLLIN, 0});
            }
        }
    }
    modbus_free(context);
}

} // namespace olvane::bench
