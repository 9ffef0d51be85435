#include "ErrorText.h"

#include <protocol/ErrorCodes.h>

std::string ErrorText(uint32_t code) {
    switch (code) {
    // Only these three are named on screen, by their Windows names.
    case olvane::code::InvalidData:
    case olvane::code::NoNetOrBadPath:
    case olvane::code::NoNetwork:
        return olvane::errorCodeName(code);
    default:
        return "Error " + std::to_string(code);
    }
}

static const char *suffix(FailedCall call) {
    switch (call) {
    case FailedCall::Connect:
        return " from Connect."; // the user's word, not the library function's name
    case FailedCall::DIO_Configure:
        return " from DIO_Configure.";
    case FailedCall::DIO_ReadAll:
        return " from DIO_ReadAll.";
    case FailedCall::DIO_WriteAll:
        return " from DIO_WriteAll.";
    }
    return "";
}

std::string StatusMessage(uint32_t code, FailedCall call) {
    return ErrorText(code) + suffix(call);
}
