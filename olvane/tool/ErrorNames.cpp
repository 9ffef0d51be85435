#include "ErrorNames.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<uint32_t, const char *>, 15> kNames{{
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {4, "ERROR_TOO_MANY_OPEN_FILES"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {31, "ERROR_GEN_FAILURE"},
    {87, "ERROR_INVALID_PARAMETER"},
    {170, "ERROR_BUSY"},
    {1203, "ERROR_NO_NET_OR_BAD_PATH"},
    {1222, "ERROR_NO_NETWORK"},
    {1225, "ERROR_CONNECTION_REFUSED"},
    {1236, "ERROR_CONNECTION_ABORTED"},
    {1460, "ERROR_TIMEOUT"},
}};

} // namespace

const char *errorName(uint32_t code) {
    for (const auto &[known, name] : kNames)
        if (known == code)
            return name;
    return "unknown";
}

std::string describeError(uint32_t code) {
    return "error " + std::to_string(code) + " (" + errorName(code) + ")";
}
