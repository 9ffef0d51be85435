// olvane-device: emulates Olvane network I/O devices for tests and demos.
#include "Emulator.h"

#include <iostream>

int main(int argc, char **argv) {
    int exitCode = 0;
    const auto options = olvane::emulator::parseOptions(argc, argv, exitCode);
    // Without options the program ends here with whatever parseOptions left in exitCode.
    if (!options) {
        return exitCode;
    }
    try {
        // Constructed inside the try, so a failure while starting up is also printed and exits
        // with 1.
        olvane::emulator::Emulator emulator(*options);
        emulator.printEndpoints(std::cout);
        emulator.run();
    } catch (const std::exception &e) {
        std::cerr << "olvane-device: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
