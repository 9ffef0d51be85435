// The bridge's one way to say something: a line on standard error (the
// journal, under systemd), "olvane-mqtt: " first. Whatever the line carries
// (a serial or host from the network, a broker's message) is passed through
// printable(), so no byte of it can forge a line or move the terminal.
#pragma once

#include <string_view>

namespace olvane::mqtt {

void log(std::string_view line);

} // namespace olvane::mqtt
