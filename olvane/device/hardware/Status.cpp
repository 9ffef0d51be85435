#include "Status.h"

#include <cerrno>

namespace olvane::device {

uint32_t statusForErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kStatusAccessDenied;
    case EBUSY:
        return kStatusDeviceBusy;
    default:
        // Vanished chip (ENODEV), I/O error, anything else the driver says.
        return kStatusGenFailure;
    }
}

} // namespace olvane::device
