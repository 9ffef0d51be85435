// The device's key file: one client a line, `NAME ROLE SECRET [options]`,
// `#` starts a comment. SECRET is 64 hex digits (a 256-bit pre-shared key).
// Options: from=CIDR[,CIDR] (where the client may connect from),
// lines=RANGES and channels=RANGES (what an operator may change, e.g.
// lines=0-7,12), sessions=N (how many sessions the key may hold at once),
// web=HASH (the key's password on the web face, secret/WebPassword.h).
#pragma once

#include "protocol/Shape.h"

#include "access/Cidr.h"
#include "base/Result.h"
#include "secret/Secret.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::device {

using Secret = secret::Key;

enum class Role { Monitor, Operator };

// One line of the key file. Immutable once parsed and never copied: every
// session of the key shares the one object (SharedKey), and the secret is
// wiped when the last of them lets go.
struct Key {
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key();

    std::string name;
    Role role = Role::Monitor;
    Secret secret{};
    std::vector<Cidr> from;                        // empty: any address
    uint32_t lines = protocol::kLineMask;          // lines an operator may change
    uint32_t channels = protocol::kAllChannelBits; // DAC channels an operator may drive
    std::optional<int> sessions;                   // at most this many sessions at once
    std::string web;                               // web= hash; empty: no web login
};

using SharedKey = std::shared_ptr<const Key>;
using KeyList = std::vector<SharedKey>;

// Parses the text of a key file. Names are unique. A failure's text is
// "line N, field F: why" (or "line N: why"): it names where and never quotes
// a field, since any field of a line written in the wrong order may be a
// secret.
Result<KeyList> parseKeyFile(std::string_view text);

// Reads and parses the file at path after checking that it is a regular file
// owned by root or by the user we run as, with no group or other permission
// bits. A failure says what is wrong, where and how to fix it
// ("key file PATH, line N, field F: why").
Result<KeyList> loadKeyFile(const std::string &path);

// The key of that name, or nullptr.
SharedKey findKey(const KeyList &keys, std::string_view name);

// Whether two keys say the same in every field: name, role, secret, from=,
// lines=, channels=, sessions= and web=. A session may go on across a reload only
// under a key that does.
bool sameKey(const Key &a, const Key &b);

// Whether the key may be used from peer: its from= blocks, or any address.
bool usableFrom(const Key &key, const asio::ip::address &peer);

} // namespace olvane::device
