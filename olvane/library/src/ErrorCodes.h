// The Windows system error codes the library returns, by their Windows names.
#pragma once

#include <cstdint>

namespace olvane::library::code {

constexpr uint32_t Success = 0;
constexpr uint32_t TooManyOpenFiles = 4;     // ERROR_TOO_MANY_OPEN_FILES
constexpr uint32_t InvalidHandle = 6;        // ERROR_INVALID_HANDLE
constexpr uint32_t NotEnoughMemory = 8;      // ERROR_NOT_ENOUGH_MEMORY
constexpr uint32_t InvalidData = 13;         // ERROR_INVALID_DATA
constexpr uint32_t InvalidParameter = 87;    // ERROR_INVALID_PARAMETER
constexpr uint32_t Busy = 170;               // ERROR_BUSY
constexpr uint32_t NoNetOrBadPath = 1203;    // ERROR_NO_NET_OR_BAD_PATH
constexpr uint32_t NoNetwork = 1222;         // ERROR_NO_NETWORK
constexpr uint32_t ConnectionRefused = 1225; // ERROR_CONNECTION_REFUSED
constexpr uint32_t ConnectionAborted = 1236; // ERROR_CONNECTION_ABORTED
constexpr uint32_t Timeout = 1460;           // ERROR_TIMEOUT

} // namespace olvane::library::code
