#include "ConnectRefusal.h"

#include "Report.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ErrorNames.h"
#include <OlvaneClient.hpp>

std::string explainRefusedConnect(const std::string &host) {
    // The advice is the library's, so every client of it says the same.
    std::string advice = olvane::client::connectAdvice(host);
    if (advice.empty())
        return explainError(olvane::code::AccessDenied, "ConnectA");
    for (size_t end = advice.find('\n'); end != std::string::npos; end = advice.find('\n')) {
        warn(advice.substr(0, end));
        advice.erase(0, end + 1);
    }
    return advice;
}
