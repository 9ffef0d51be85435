// Analog outputs of a Linux IIO DAC through its sysfs attributes: device
// channel i is out_voltage<Ci> of one IIO device.
#pragma once

#include "hardware/FailureReport.h"
#include "model/DeviceModel.h"

#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

class IioDac {
public:
    // Finds `device` (iio:deviceN or its name attribute) under
    // <sysfsRoot>/bus/iio/devices, reads each channel's scale, offset and raw
    // values (`rawMax` for a driver without _raw_available, 0: none), then
    // sets every channel to the raw value nearest 0 V and powers it down.
    // Throws std::runtime_error naming the missing or refused attribute, one
    // that is no regular file, raw values past 2^53 or a range in volts that
    // is not finite. Writes that fail later, while serving, go to `report`
    // as well as into the status codes.
    IioDac(const std::string &sysfsRoot, const std::string &device,
           const std::vector<int> &channels, long rawMax, FailureReport report = {});

    size_t size() const { return channels_.size(); }
    Range range(size_t channel) const;
    // The raw value whose voltage is nearest `volts`, within the range: volts
    // past either end (infinity too) give that end. `volts` is never NaN.
    long nearestRaw(size_t channel, double volts) const;

    // 0 or a device status code. Before the outputs are enabled a channel
    // that cannot power down keeps the value for later, so it stays at 0 V.
    uint32_t output(size_t channel, double volts);
    // Every channel, all or nothing: when one write fails the channels
    // written before it get their earlier values back.
    uint32_t outputAll(double volts);
    // Channel i to volts[i] where one is given, all or nothing as outputAll.
    uint32_t outputs(const std::vector<std::optional<double>> &volts);
    uint32_t enable();
    // Every channel to 0 V, all or nothing: powered down where the driver
    // can (its raw value stays), else written the raw value of 0 V with the
    // set one kept for the next enable.
    uint32_t disable();

private:
    struct Channel {
        std::string name; // out_voltage<C>
        std::string raw;
        std::string powerdown; // empty: the driver has none
        double scale = 1;      // millivolts per step
        double offset = 0;     // steps
        long min = 0;
        long step = 1;
        long max = 0;
        std::vector<long> values; // the driver lists them instead of a step
        std::optional<long> pending;
        long written = 0; // the raw value last written
    };
    Channel openChannel(const std::string &dir, int index, long rawMax) const;
    static Range voltsOf(const Channel &c);

    // Writes a raw value and remembers it; 0 or errno.
    int writeRaw(Channel &c, long raw);
    // writeAttribute, its failure reported.
    int write(const std::string &path, const std::string &text);

    std::string label_; // for messages: iio:deviceN (name)
    std::vector<Channel> channels_;
    bool enabled_ = false;
    FailureReport report_;
};

} // namespace olvane::device
