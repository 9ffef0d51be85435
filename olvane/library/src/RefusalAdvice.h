// What to tell a user whose connect a device refused with error 5, from the
// user's key file: the one source of that advice, for the tool and the
// bridge alike.
#pragma once

#include <string>
#include <vector>

namespace olvane::library {

struct RefusalAdvice {
    // Why, and what to do: no key for the host (`olvane key new` on the
    // board, then `olvane key add`), the name of the key the device did not
    // accept (never its secret), or a key file the library does not use.
    std::string why;
    // Problems of the key file found on the way (its mode, lines skipped),
    // each a whole sentence naming the file and line, never a field.
    std::vector<std::string> warnings;
};

// The advice for a connect to `host` refused with 5; `serial` is the serial
// the host announced, empty when none is known.
RefusalAdvice adviseRefusedConnect(const std::string &host, const std::string &serial);

} // namespace olvane::library
