// What the device commands share while the command line is read: the host,
// --json, and the work to run once every argument is checked. Each command
// family adds its commands to it; main only calls them in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
} // namespace CLI

class CommandLine {
public:
    // A name typed for a line or channel is looked up on HOST's device.
    explicit CommandLine(CLI::App &app);

    CLI::App &app() { return app_; }
    // The HOST of the command given.
    std::string host;
    // True with --json.
    bool json = false;

    // A command that does one thing and prints its result, as text or with
    // --json as one JSON document.
    CLI::App *leaf(CLI::App *parent, const char *name, const char *help);
    // A command on one device that takes HOST, then one command of its own.
    CLI::App *deviceGroup(const char *name, const char *help, const char *hostHelp);

    // Sets what runs once the whole line is checked.
    void then(std::function<int()> action) { action_ = std::move(action); }
    // Sets the work on the device named by host: connects, runs work and
    // disconnects; a refused connect is explained.
    void onDevice(std::function<int(uint32_t)> work);
    // Runs the action set: its exit code, or kExitUsage when none was.
    int run() const;

    // A value the command family keeps while the line is read and run.
    template <class T> T &keep() {
        auto value = std::make_shared<T>();
        kept_.push_back(value);
        return *value;
    }

private:
    CLI::App &app_;
    std::function<int()> action_;
    std::vector<std::shared_ptr<void>> kept_;
};

// CLI11 answers a misspelt command with "A subcommand is required"; this
// names the word and the commands that place takes, and still refuses any
// word left over after a complete command. Throws CLI::ValidationError or
// CLI::ExtrasError.
void checkCommandWords(CLI::App &app);

// A wrong command line in the tool's words, printed by usageError with the
// help of the command the user got to: "not expected: now", "--count needs a
// value". Returns kExitUsage.
int reportUsageError(const CLI::App &app, const CLI::ParseError &error);
