// Options that put olvane-device on real hardware and give it an identity.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace olvane::device {

struct HardwareOptions {
    std::string gpioChip;
    std::vector<unsigned> gpioLines; // device line i is chip line gpioLines[i]
    std::string iioDevice;
    std::vector<int> iioChannels; // device channel i is out_voltage<iioChannels[i]>
    std::string sysfsRoot = "/sys";
    long iioRawMax = 0; // 0: the driver lists its raw values
    std::string serial; // empty: see serialOf()
    std::string machineIdFile = "/etc/machine-id";

    bool any() const { return !gpioChip.empty() || !iioDevice.empty(); }
};

void addHardwareOptions(CLI::App &app, HardwareOptions &options);
// Throws CLI::ValidationError for options that do not fit together.
void checkHardwareOptions(const HardwareOptions &options, int devices);

} // namespace olvane::device
