// Windows names of the error codes the device library and devices report.
#pragma once

#include <cstdint>
#include <string>

// "ERROR_CONNECTION_REFUSED" for 1225; "unknown" for a code we have no name for.
const char *errorName(uint32_t code);
// "error 1225 (ERROR_CONNECTION_REFUSED)".
std::string describeError(uint32_t code);
