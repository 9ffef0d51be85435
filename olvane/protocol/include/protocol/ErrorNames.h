// Windows names of the error codes the device library and devices report, and
// what they mean to a person: the tool's messages and the web face's errors.
#pragma once

#include <cstdint>
#include <string>

// "ERROR_CONNECTION_REFUSED" for 1225; "unknown" for a code we have no name for.
const char *errorName(uint32_t code);
// "error 1225 (ERROR_CONNECTION_REFUSED)".
std::string describeError(uint32_t code);
// What the code means from `call`, in plain words, and what to do where there
// is something: "nothing listens on that port: is olvane-device running ...".
// Empty for a code with nothing more to say.
std::string explainError(uint32_t code, const std::string &call);
