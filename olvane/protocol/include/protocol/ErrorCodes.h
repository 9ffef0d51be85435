// The error codes the library returns and devices report: Windows system error
// codes, each with its Windows name. The table is the only place a code's number
// is written; code uses the constants below, derived from the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace olvane {

struct ErrorCodeName {
    uint32_t code;
    const char *name;
};

// One row a line, sorted by code: scripts and docs read the table from this file.
inline constexpr ErrorCodeName kErrorCodes[] = {
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {4, "ERROR_TOO_MANY_OPEN_FILES"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {21, "ERROR_NOT_READY"},
    {31, "ERROR_GEN_FAILURE"},
    {50, "ERROR_NOT_SUPPORTED"},
    {87, "ERROR_INVALID_PARAMETER"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {170, "ERROR_BUSY"},
    {1203, "ERROR_NO_NET_OR_BAD_PATH"},
    {1222, "ERROR_NO_NETWORK"},
    {1225, "ERROR_CONNECTION_REFUSED"},
    {1236, "ERROR_CONNECTION_ABORTED"},
    {1460, "ERROR_TIMEOUT"},
};

constexpr bool strictlyIncreasing() {
    for (size_t i = 1; i < std::size(kErrorCodes); ++i)
        if (kErrorCodes[i - 1].code >= kErrorCodes[i].code)
            return false;
    return true;
}
static_assert(strictlyIncreasing(), "each code once, in order");

// The code a name stands for; a name missing from the table fails to compile.
consteval uint32_t errorCode(std::string_view name) {
    for (const ErrorCodeName &row : kErrorCodes)
        if (name == row.name)
            return row.code;
    throw "no such name in the error table";
}

// The Windows name of a code, or nullptr for a code missing from the table.
constexpr const char *errorCodeName(uint32_t code) {
    for (const ErrorCodeName &row : kErrorCodes)
        if (row.code == code)
            return row.name;
    return nullptr;
}

namespace code {

inline constexpr uint32_t Success = errorCode("ERROR_SUCCESS");
inline constexpr uint32_t InvalidFunction = errorCode("ERROR_INVALID_FUNCTION");
inline constexpr uint32_t TooManyOpenFiles = errorCode("ERROR_TOO_MANY_OPEN_FILES");
inline constexpr uint32_t AccessDenied = errorCode("ERROR_ACCESS_DENIED");
inline constexpr uint32_t InvalidHandle = errorCode("ERROR_INVALID_HANDLE");
inline constexpr uint32_t NotEnoughMemory = errorCode("ERROR_NOT_ENOUGH_MEMORY");
inline constexpr uint32_t InvalidData = errorCode("ERROR_INVALID_DATA");
inline constexpr uint32_t NotReady = errorCode("ERROR_NOT_READY");
inline constexpr uint32_t GenFailure = errorCode("ERROR_GEN_FAILURE");
inline constexpr uint32_t NotSupported = errorCode("ERROR_NOT_SUPPORTED");
inline constexpr uint32_t InvalidParameter = errorCode("ERROR_INVALID_PARAMETER");
inline constexpr uint32_t InsufficientBuffer = errorCode("ERROR_INSUFFICIENT_BUFFER");
inline constexpr uint32_t Busy = errorCode("ERROR_BUSY");
inline constexpr uint32_t NoNetOrBadPath = errorCode("ERROR_NO_NET_OR_BAD_PATH");
inline constexpr uint32_t NoNetwork = errorCode("ERROR_NO_NETWORK");
inline constexpr uint32_t ConnectionRefused = errorCode("ERROR_CONNECTION_REFUSED");
inline constexpr uint32_t ConnectionAborted = errorCode("ERROR_CONNECTION_ABORTED");
inline constexpr uint32_t Timeout = errorCode("ERROR_TIMEOUT");

} // namespace code

} // namespace olvane
