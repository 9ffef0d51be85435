// `olvane key new` and `olvane key add`: making a secret for a device's key
// file and the user's, and filing a client key where the library finds it.
#pragma once

#include <cstdint>
#include <memory>

namespace CLI {
class App;
}

class KeyCommands {
public:
    // Adds the `key` command and its two subcommands to app.
    explicit KeyCommands(CLI::App &app);
    ~KeyCommands();

    // True when the command line named a key command.
    bool parsed() const;
    // Runs it: 0 done, 1 it failed (said why on standard error). Throws
    // CLI::ValidationError for arguments that do not fit.
    int run() const;

private:
    struct Arguments;
    std::unique_ptr<Arguments> a_;
};

// After a connect failed with code: when the user's key file is why (others
// may read it), says so and how to fix it on standard error.
void explainKeyFailure(uint32_t code);
