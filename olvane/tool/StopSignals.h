// Ctrl-C and SIGTERM during a command that waits on the device: the wait in
// progress ends at its time, then the command closes its session properly.
#pragma once

#include <cstdint>

// Each wait of such a command asks for at most this long, so a stop request is
// noticed after one wait at the most.
constexpr uint32_t kStopCheckMs = 200;

// Installs the handlers, without SA_RESTART, so nothing blocks past a wait.
void catchStopSignals();
// True once SIGINT or SIGTERM arrived.
bool stopRequested();
