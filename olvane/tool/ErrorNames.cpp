#include "ErrorNames.h"

#include "protocol/ErrorCodes.h"

const char *errorName(uint32_t code) {
    const char *name = olvane::errorCodeName(code);
    return name ? name : "unknown";
}

std::string describeError(uint32_t code) {
    return "error " + std::to_string(code) + " (" + errorName(code) + ")";
}
