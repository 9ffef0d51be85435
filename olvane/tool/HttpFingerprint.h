// `olvane http-fingerprint HOST[:PORT]`: the SHA-256 fingerprint of the
// certificate a device's web face presents, to compare with the one it
// printed at start before trusting a browser's warning.
#pragma once

#include <memory>

namespace CLI {
class App;
}

class HttpFingerprint {
public:
    explicit HttpFingerprint(CLI::App &app);
    ~HttpFingerprint();
    bool parsed() const;
    // Prints "sha256:AB:CD:..."; 1 when no TLS server answers (said why).
    int run() const;

private:
    struct Arguments;
    std::unique_ptr<Arguments> a_;
};
