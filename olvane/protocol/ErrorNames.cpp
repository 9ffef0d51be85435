#include "protocol/ErrorNames.h"

#include "protocol/ErrorCodes.h"

namespace code = olvane::code;

const char *errorName(uint32_t code) {
    const char *name = olvane::errorCodeName(code);
    return name ? name : "unknown";
}

std::string describeError(uint32_t code) {
    return "error " + std::to_string(code) + " (" + errorName(code) + ")";
}

std::string explainError(uint32_t error, const std::string &call) {
    switch (error) {
    case code::InvalidFunction:
        // The pulse and the watchdog came without a firmware number of their own.
        if (call == "DIO_WriteMasked" || call == "DIO_WaitChange")
            return "the device does not know this operation: its firmware predates it (" + call +
                   " needs firmware 1.1.0); update the device";
        return "the device does not know this operation (" + call +
               "): its olvane-device predates it; update the device";
    case code::NotReady:
        return "the device's watchdog has tripped: outputs refuse changes until an operator "
               "clears it (olvane watchdog HOST clear)";
    case code::TooManyOpenFiles:
        return "this process has no file descriptor left; close other connections";
    case code::AccessDenied:
        return call == "ConnectA" ? "the device refused the session: it requires a key, or did "
                                    "not accept ours"
                                  : "refused by the device: the key's role or restrictions do "
                                    "not allow it, or the board's own permissions; the device's "
                                    "log says which";
    case code::InvalidHandle:
        return "the connection is closed";
    case code::NotEnoughMemory:
        return "this machine ran out of memory";
    case code::InvalidData:
        return "the answer was outside the protocol: is this an Olvane device?";
    case code::GenFailure:
        return "the device failed to carry out the request";
    case code::InvalidParameter:
        return "the device refused an argument";
    case code::Busy:
        return call == "ConnectA"
                   ? "all of the device's sessions are in use: close another client or raise "
                     "its --sessions"
                   : "a line is held by another program on the device";
    case code::NoNetOrBadPath:
        return "the host is malformed or its name does not resolve: check the host text";
    case code::NoNetwork:
        return "no route to the host: check the network and the address";
    case code::ConnectionRefused:
        return "nothing listens on that port: is olvane-device running there, on that port?";
    case code::ConnectionAborted:
        return "the device closed the connection";
    case code::Timeout:
        return "the device did not answer in time: is it up and reachable?";
    default:
        return {};
    }
}
