// Files that hold secrets: refused when group or others have any access, as
// OpenSSH refuses an unprotected private key.
#pragma once

#include <string>

namespace olvane::mqtt {

// Throws std::runtime_error naming the file (never its content) when it
// cannot be opened, is not a regular file or its mode grants group or others
// anything.
void checkPrivateFile(const std::string &path);
// Makes `path` the client key file every connect uses ($OLVANE_KEYS), once
// it passes the checks a service's secret file gets (mode 600, owned by root
// or this user); throws as checkPrivateFile does. Call it before any thread
// starts.
void useKeyFile(const std::string &path);
// The first line of a private file, without its line end.
std::string readSecretFile(const std::string &path);

} // namespace olvane::mqtt
