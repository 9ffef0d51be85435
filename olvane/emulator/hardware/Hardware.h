// What a device asks of the board it runs on: the lines and analog outputs it
// maps to real hardware. Everything not mapped stays emulated by Device.
#pragma once

#include <cstdint>

namespace olvane::emulator {

// Every call returns 0 or the device status code to answer with; on a
// non-zero code nothing of the request took effect.
class Hardware {
public:
    virtual ~Hardware() = default;

    // Words are 16-bit line words: bit i is device line i, 1 = input.
    virtual uint32_t configureLines(uint32_t latch, uint32_t direction) = 0;
    virtual uint32_t writeLines(uint32_t latch) = 0;
    // Replaces the bits of the mapped input lines in `levels` with what the
    // lines read; output lines keep their latch bit.
    virtual uint32_t readLines(uint32_t &levels) = 0;

    virtual bool mapsChannel(int channel) const = 0;
    // Channel -1 means every channel; unmapped channels are left alone.
    virtual uint32_t output(int channel, double volts) = 0;
    virtual uint32_t enableOutputs() = 0;
};

} // namespace olvane::emulator
