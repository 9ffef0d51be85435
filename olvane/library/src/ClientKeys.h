// The user's keys for secured devices: a file of `HOST NAME SECRET` lines
// (`#` starts a comment), HOST being a host as typed, an address or a device
// serial, SECRET 64 hex digits. The file is $OLVANE_KEYS, else
// $XDG_CONFIG_HOME/olvane/keys, else ~/.config/olvane/keys. Shared by the
// library and the tool.
#pragma once

#include "base/Result.h"
#include "secret/Secret.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olvane::library {

struct ClientKey {
    ClientKey(std::string name, const secret::Key &secret)
        : name(std::move(name)), secret(secret) {}
    ClientKey(const ClientKey &) = default;
    ClientKey &operator=(const ClientKey &) = default;
    ~ClientKey(); // wipes the secret

    std::string name;
    secret::Key secret{};
};

// The key file's path; empty when neither variable nor a home folder names one.
std::string clientKeyFilePath();

// Why the file at path must not be used ("... has mode 644: ... chmod 600
// PATH; until then its keys are not used"), or nothing when it may (a
// missing file may: it holds no keys). Judged on the file as opened.
Result<void> checkKeyFile(const std::string &path);

// The lines of the file at path that cannot be read, and so are skipped:
// "PATH, line N: expected HOST NAME SECRET; the line is skipped", naming the
// line and field and never quoting them (a field may be a secret). The
// library never prints: the tool says these when a connect is refused.
std::vector<std::string> skippedKeyLines(const std::string &path);

// Looks up the key for a device known by any of hosts (the text as typed,
// its addresses, its serial): the first good line whose HOST is one of them,
// or nothing when no line is. A line that cannot be read is skipped, unless
// its HOST is one of hosts and no good line follows for them: then, as for
// a file with group or other permission bits or one that cannot be read, the
// failure's code is AccessDenied (a key that cannot be read must not turn
// into a plain-text connect); TooManyOpenFiles when no descriptor is left.
Result<std::optional<ClientKey>> findClientKey(const std::vector<std::string> &hosts);

// True when a good line of the key file files its key under something other
// than an IP address (with or without a port): a serial, or a host name. Only
// what a device announces can tell whether such a key is for a given address.
bool holdsKeysByName();

} // namespace olvane::library
