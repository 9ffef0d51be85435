#include "ConnectRefusal.h"

#include "ErrorNames.h"
#include "Olvane.h"
#include "Report.h"
#include "protocol/ErrorCodes.h"

#include <vector>

std::string explainRefusedConnect(const std::string &host) {
    // The advice is the library's, so every client of it says the same; it
    // changes only if the key file does between the two calls.
    std::vector<char> text(1024);
    uint32_t needed = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (GetConnectAdviceA(host.c_str(), text.data(), static_cast<uint32_t>(text.size()),
                              &needed) != 0)
            break;
        if (needed <= text.size())
            break;
        text.resize(needed);
    }
    if (needed == 0 || needed > text.size())
        return explainError(olvane::code::AccessDenied, "ConnectA");
    std::string advice(text.data());
    for (size_t end = advice.find('\n'); end != std::string::npos; end = advice.find('\n')) {
        warn(advice.substr(0, end));
        advice.erase(0, end + 1);
    }
    return advice;
}
