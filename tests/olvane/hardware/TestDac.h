// The DAC the board's tests drive: two 12-bit channels over 0 to 3.3 V with
// power-down switches, on a sysfs tree.
#pragma once

#include "SysfsTree.h"
#include "hardware/IioDac.h"

#include <memory>
#include <string>
#include <vector>

constexpr const char *kDac = "iio:device0";

inline std::unique_ptr<olvane::device::IioDac> openDac(olvane::test::SysfsTree &tree) {
    tree.set(kDac, "name", "test-dac");
    for (const char *channel : {"0", "1"}) {
        const std::string name = std::string("out_voltage") + channel;
        tree.set(kDac, name + "_raw", "1234");
        tree.set(kDac, name + "_scale", "0.805664062");
        tree.set(kDac, name + "_raw_available", "[0 1 4095]");
        tree.set(kDac, name + "_powerdown", "0");
    }
    return std::make_unique<olvane::device::IioDac>(tree.root(), "test-dac", std::vector<int>{0, 1},
                                                    0);
}
