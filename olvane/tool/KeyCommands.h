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
