// The reference the Modbus face is measured against: libmodbus's own server
// side, modbus_reply on a mapping of 16 coils, 16 discrete inputs and 12
// holding registers, answering every client from one thread. Prints
// "port N" once it listens on 127.0.0.1.
#include "ModbusReply.h"

#include <modbus.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main() {
    modbus_mapping_t *map = modbus_mapping_new(16, 16, 12, 44);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!map || listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 1;
    std::printf("port %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    olvane::bench::serveWithModbusReply(listener, map);
    return 0;
}
