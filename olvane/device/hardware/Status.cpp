#include "hardware/Status.h"

#include "protocol/ErrorCodes.h"

#include <cerrno>

namespace olvane::device {

uint32_t statusForErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return code::AccessDenied;
    case EBUSY:
        return code::Busy;
    default:
        // Vanished chip (ENODEV), I/O error, anything else the driver says.
        return code::GenFailure;
    }
}

} // namespace olvane::device
