// The serial number a device on real hardware keeps across restarts.
#pragma once

#include <string>

namespace olvane::device {

// "OLV-" and 12 hex digits of a keyed hash of the machine id, so the id
// itself never leaves the board (machine-id(5) asks for that). Throws
// std::runtime_error when the file holds no machine id.
std::string machineSerial(const std::string &machineIdFile);

} // namespace olvane::device
