// Command-line options of olvane-device.
#pragma once

#include "Device.h"
#include "access/Cidr.h"
#include "failsafe/FailsafeOptions.h"
#include "hardware/HardwareOptions.h"
#include "http/HttpOptions.h"
#include "modbus/ModbusOptions.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

struct Options {
    int devices = 1;
    // Serial number of the first device; the next count up. Emulators standing
    // side by side need distinct serials, since a scan lists each serial once.
    int firstSerial = 1;
    asio::ip::address listen = asio::ip::make_address_v4("127.0.0.1");
    uint16_t port = protocol::kDefaultPort;                   // 0: any free port per device
    uint16_t discoveryPort = protocol::kDefaultDiscoveryPort; // 0: any free port
    int sessions = 4;
    InputMode inputs = InputMode::Pattern;
    std::array<Range, kChannelCount> ranges = defaultRanges();
    std::string logFile;                 // empty: no log
    std::optional<uint16_t> controlPort; // 0: any free port
    bool legacy = false;                 // refuse the operations newer than firmware 1.0
    HardwareOptions hardware;
    FailsafeOptions failsafe; // start states, the state folder, the watchdog
    std::string keys;         // key file; empty: plain sessions
    std::vector<Cidr> allow;  // blocks that may connect; empty: any
    bool insecure = false;    // real hardware on the network without keys
    int idleSeconds = -1;     // -1: 300 s on hardware, none for the emulator
    ModbusOptions modbus;     // the Modbus/TCP face of the first device
    HttpOptions http;         // the web face of the first device
    bool dnsSd = false;       // announce through avahi-daemon; --dns-sd, else on a board only
    // --name LINE=TEXT and --dac-name CH=TEXT, by DEVICE_NAMES's index
    // (lines, then channels); empty: no name.
    std::array<std::string, protocol::kNameCount> names;
};

// Parses argv; on --help or an error prints to stdout/stderr and returns the
// exit code in `exitCode` with no options.
std::optional<Options> parseOptions(int argc, char **argv, int &exitCode);

} // namespace olvane::device
