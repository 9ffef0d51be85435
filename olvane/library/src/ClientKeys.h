// The user's keys for secured devices: a file of `HOST NAME SECRET` lines
// (`#` starts a comment), HOST being a host as typed, an address or a device
// serial, SECRET 64 hex digits. The file is $OLVANE_KEYS, else
// $XDG_CONFIG_HOME/olvane/keys, else ~/.config/olvane/keys. Shared by the
// library and the tool.
#pragma once

#include "secret/Secret.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvane::library {

struct ClientKey {
    std::string name;
    secret::Key secret{};
};

// The key file's path; empty when neither variable nor a home folder names one.
std::string clientKeyFilePath();

// Why the file at path must not be used ("... can be read by others: chmod
// 600 PATH"), or empty when it may (a missing file may: it holds no keys).
std::string keyFileProblem(const std::string &path);

struct KeyChoice {
    uint32_t code = 0;            // AccessDenied: the file exists but is unusable
    std::optional<ClientKey> key; // the first line whose HOST is one of hosts
};

// Looks up the key for a device known by any of hosts (the text as typed,
// its addresses, its serial). A file with group or other permission bits, or
// one that cannot be read or parsed, is not used and gives AccessDenied: a
// key that cannot be read must not turn into a plain-text connect.
KeyChoice findClientKey(const std::vector<std::string> &hosts);

} // namespace olvane::library
