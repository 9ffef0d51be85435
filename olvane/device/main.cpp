// olvane-device: serves Olvane network I/O devices, emulated or backed by a board's lines and DAC.
#include "DeviceServer.h"
#include "emulator/Emulation.h"

#include <iostream>

int main(int argc, char **argv) {
    int exitCode = 0;
    const auto options = olvane::device::parseOptions(argc, argv, exitCode);
    if (!options)
        return exitCode;
    try {
        olvane::device::DeviceServer server(*options, olvane::device::makeEmulation);
        server.printEndpoints(std::cout);
        server.run();
        // A clean stop leaves every state in its file, or says which is lost.
        if (!server.saveStates())
            return 1;
    } catch (const olvane::device::UsageError &e) {
        std::cerr << "olvane-device: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "olvane-device: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
