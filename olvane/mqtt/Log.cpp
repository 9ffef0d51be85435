#include "Log.h"

#include "DeviceText.h"

#include <cstdio>
#include <string>

namespace olvane::mqtt {

void log(std::string_view line) {
    const std::string text = "olvane-mqtt: " + printable(line) + "\n";
    // One write per line, so lines from several threads never interleave.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace olvane::mqtt
