#include "ErrorText.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    uint32_t code;
    const char *text;
};

TEST(ErrorText, NamesOnlyThreeCodesAndPrintsTheRestUnsigned) {
    const TextCase cases[] = {
        {0, "Error 0"},
        {5, "Error 5"},
        {13, "ERROR_INVALID_DATA"},
        {14, "Error 14"},
        {1203, "ERROR_NO_NET_OR_BAD_PATH"},
        {1222, "ERROR_NO_NETWORK"},
        {1223, "Error 1223"},
        {4294967295u, "Error 4294967295"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorText(c.code), c.text) << "code " << c.code;
}

struct MessageCase {
    uint32_t code;
    FailedCall call;
    const char *message;
};

TEST(StatusMessage, AppendsTheFailedOperation) {
    const MessageCase cases[] = {
        {1222, FailedCall::Connect, "ERROR_NO_NETWORK from Connect."},
        {1225, FailedCall::Connect, "Error 1225 from Connect."},
        {5, FailedCall::DIO_ReadAll, "Error 5 from DIO_ReadAll."},
        {13, FailedCall::DIO_WriteAll, "ERROR_INVALID_DATA from DIO_WriteAll."},
        {87, FailedCall::DIO_Configure, "Error 87 from DIO_Configure."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StatusMessage(c.code, c.call), c.message) << "code " << c.code;
}

} // namespace
