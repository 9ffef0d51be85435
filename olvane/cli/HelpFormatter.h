// The --help text of every olvane program. CLI11's own usage line leaves out
// what a parent command takes before the command (`olvane dio read` where the
// user types `olvane dio HOST read`), shows hidden config tables as
// [SUBCOMMAND], and marks an option that has a default REQUIRED.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace olvane::cli {

class HelpFormatter : public CLI::Formatter {
public:
    // "Usage: olvane dio HOST read [OPTIONS]": each command from the top with
    // the positionals its parents take before it, then this command's options,
    // positionals and COMMAND when it takes one.
    std::string make_usage(const CLI::App *app, std::string name) const override;
    // The option's type and default; REQUIRED only when there is no default,
    // since an option that has one is never missing.
    std::string make_option_opts(const CLI::Option *option) const override;
};

// The words that lead to app as the user types them, with the positionals
// its parents take before it: "olvane dio HOST read".
std::string commandPath(const CLI::App *app);

// Sets HelpFormatter on app; the subcommands added after it inherit it.
void useHelpFormatter(CLI::App &app);

} // namespace olvane::cli
