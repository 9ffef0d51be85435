#include "hardware/HardwareOptions.h"

#include "DecimalNumbers.h"
#include "hardware/GpioLines.h"
#include "model/DeviceModel.h"
#include "protocol/Frame.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <set>

namespace olvane::device {

namespace {

template <typename T> bool distinct(const std::vector<T> &values) {
    return std::set<T>(values.begin(), values.end()).size() == values.size();
}

} // namespace

void addHardwareOptions(CLI::App &app, HardwareOptions &o) {
    const char *group = "Hardware";
    app.add_option("--gpio-chip", o.gpioChip, "GPIO chip: gpiochipN, its /dev path or its label")
        ->group(group);
    app.add_option("--gpio-lines", o.gpioLines,
                   "Chip line offsets O0,O1,... (1 to 16): device line i is chip line Oi")
        ->delimiter(',')
        ->check(cli::DecimalInteger)
        ->group(group);
    app.add_option("--iio-device", o.iioDevice, "IIO DAC: iio:deviceN or its name attribute")
        ->group(group);
    app.add_option("--iio-channels", o.iioChannels,
                   "DAC channels C0,... (1 to 4): device channel i is out_voltage<Ci>")
        ->delimiter(',')
        ->check(cli::DecimalInteger)
        ->check(CLI::NonNegativeNumber)
        ->group(group);
    app.add_option("--sysfs-root", o.sysfsRoot, "Where sysfs is mounted")
        ->capture_default_str()
        ->group(group);
    app.add_option("--iio-raw-max", o.iioRawMax,
                   "Largest raw value of a DAC whose driver lists none (4095 for 12 bits)")
        ->check(cli::DecimalInteger)
        ->check(CLI::PositiveNumber)
        ->group(group);
    app.add_option("--serial", o.serial,
                   "Serial number (default: OLV-<n> emulated, from the machine id on hardware)")
        ->group(group);
    app.add_option("--machine-id", o.machineIdFile, "Machine id file a hardware serial comes from")
        ->capture_default_str()
        ->group(group);
}

void checkHardwareOptions(const HardwareOptions &o, int devices) {
    if (o.gpioChip.empty() != o.gpioLines.empty())
        throw CLI::ValidationError("--gpio-chip", "--gpio-chip and --gpio-lines go together");
    if (o.gpioLines.size() > GpioLines::kMaxLines || !distinct(o.gpioLines))
        throw CLI::ValidationError("--gpio-lines", "1 to 16 distinct line offsets");
    if (o.iioDevice.empty() != o.iioChannels.empty())
        throw CLI::ValidationError("--iio-device", "--iio-device and --iio-channels go together");
    if (o.iioChannels.size() > static_cast<size_t>(kChannelCount) || !distinct(o.iioChannels))
        throw CLI::ValidationError("--iio-channels", "1 to 4 distinct channel numbers");
    if ((o.any() || !o.serial.empty()) && devices != 1) {
        throw CLI::ValidationError("--devices",
                                   "a board or a --serial is one device: leave --devices at 1");
    }
    const bool printable =
        std::all_of(o.serial.begin(), o.serial.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (o.serial.size() > protocol::kSerialSize || !printable)
        throw CLI::ValidationError("--serial", "up to 16 printable ASCII characters, no spaces");
}

} // namespace olvane::device
