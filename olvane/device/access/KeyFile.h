// The device's key file: one client a line, `NAME ROLE SECRET [options]`,
// `#` starts a comment. SECRET is 64 hex digits (a 256-bit pre-shared key).
// Options: from=CIDR[,CIDR] (where the client may connect from),
// lines=RANGES and channels=RANGES (what an operator may change, e.g.
// lines=0-7,12), sessions=N (how many sessions the key may hold at once).
#pragma once

#include "protocol/Shape.h"

#include "Cidr.h"
#include "secret/Secret.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::device {

using Secret = secret::Key;

enum class Role { Monitor, Operator };

struct Key {
    std::string name;
    Role role = Role::Monitor;
    Secret secret{};
    std::vector<Cidr> from;                        // empty: any address
    uint32_t lines = protocol::kLineMask;          // lines an operator may change
    uint32_t channels = protocol::kAllChannelBits; // DAC channels an operator may drive
    std::optional<int> sessions;                   // at most this many sessions at once
};

struct KeyFileResult {
    std::vector<Key> keys;
    std::string error; // "line N: why", empty on success
};

// Parses the text of a key file. Names are unique; an error names the line and
// never quotes a secret.
KeyFileResult parseKeyFile(std::string_view text);

// Reads and parses the file at path after checking that it is a regular file
// owned by root or by the user we run as, with no group or other permission
// bits. Throws std::runtime_error saying what is wrong and how to fix it.
std::vector<Key> loadKeyFile(const std::string &path);

// The key of that name, or nullptr.
const Key *findKey(const std::vector<Key> &keys, std::string_view name);

} // namespace olvane::device
