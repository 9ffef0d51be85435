// A keyed device process with two keys, a monitor ("mon") and an operator
// ("lim") held to the restriction a test names, and the client key file
// (OLVANE_KEYS) holding one of them at a time.
#pragma once

#include "EmulatorProcess.h"
#include "TempDir.h"

#include <cstdlib>
#include <string>

namespace olvane::test {

class TwoKeyDevice {
public:
    // limit: the operator key's option, e.g. "lines=0-1" or "channels=1".
    explicit TwoKeyDevice(const std::string &limit)
        : emu_({"--keys",
                dir_.write("device.keys",
                           "mon monitor " + std::string(64, 'b') + "\nlim operator " +
                               std::string(64, 'c') + " " + limit + "\n",
                           0600),
                "--inputs", "static"}) {
        ::setenv("OLVANE_KEYS", (dir_.path() + "/client.keys").c_str(), 1);
    }
    ~TwoKeyDevice() { ::unsetenv("OLVANE_KEYS"); }
    TwoKeyDevice(const TwoKeyDevice &) = delete;
    TwoKeyDevice &operator=(const TwoKeyDevice &) = delete;

    // The key the next connect holds: "mon" or "lim".
    void use(const std::string &name) const {
        const std::string secret(64, name == "mon" ? 'b' : 'c');
        dir_.write("client.keys", host() + " " + name + " " + secret + "\n", 0600);
    }
    const std::string &host() const { return emu_.device().host; }
    const EmulatorProcess &emulator() const { return emu_; }

private:
    TempDir dir_;
    EmulatorProcess emu_;
};

} // namespace olvane::test
