// The options of the web face, read from the command line.
#pragma once

#include "access/Cidr.h"

#include <asio.hpp>

#include <optional>
#include <string>
#include <vector>

namespace olvane::device {

struct HttpOptions {
    static constexpr int kDefaultSessions = 16;
    std::optional<asio::ip::tcp::endpoint> endpoint; // none: no web face
    std::string certFile;                            // with keyFile: the user's own
    std::string keyFile;
    std::vector<Cidr> allow; // empty: any address
    int sessions = kDefaultSessions;
    bool plain = false; // HTTP without TLS (--insecure)
};

} // namespace olvane::device
