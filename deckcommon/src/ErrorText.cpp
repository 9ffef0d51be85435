#include "ErrorText.h"

std::string ErrorText(uint32_t code) {
    switch (code) {
    case 13:
        return "ERROR_INVALID_DATA";
    case 1203:
        return "ERROR_NO_NET_OR_BAD_PATH";
    case 1222:
        return "ERROR_NO_NETWORK";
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

std::string StatusMessage(uint32_t code, FailedCall call) { return ErrorText(code) + suffix(call); }
