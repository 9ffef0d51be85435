#include "CommandLine.h"

#include "Announced.h"
#include "ConnectRefusal.h"
#include "DeviceNames.h"
#include "HelpFormatter.h"
#include "Report.h"
#include "Session.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ErrorNames.h"

#include <CLI/CLI.hpp>

CommandLine::CommandLine(CLI::App &app) : app_(app) {
    setNameSource([this] {
        int exitCode = 0;
        const auto found = namesSerial(host) ? hostOfSerial(host, exitCode) : host;
        if (!found)
            return NameList{{}, "no device announces " + host, 0};
        const Session session(*found);
        if (session.handle() == 0)
            return NameList{{}, describeError(session.error()) + " from ConnectA", session.error()};
        return readNames(session.handle());
    });
}

CLI::App *CommandLine::leaf(CLI::App *parent, const char *name, const char *help) {
    CLI::App *command = parent->add_subcommand(name, help);
    command->add_flag("--json", json, "Print the result as JSON (names in olvane(1))");
    return command;
}

CLI::App *CommandLine::deviceGroup(const char *name, const char *help, const char *hostHelp) {
    CLI::App *group = app_.add_subcommand(name, help);
    group->add_option("HOST", host, hostHelp)->required();
    group->require_subcommand(0, 1)->allow_extras();
    return group;
}

void CommandLine::onDevice(std::function<int(uint32_t)> work) {
    then([this, work = std::move(work)] {
        int exitCode = 0;
        const auto found = namesSerial(host) ? hostOfSerial(host, exitCode) : host;
        if (!found)
            return exitCode;
        const Session session(*found);
        if (session.handle() != 0)
            return work(session.handle());
        if (session.error() == olvane::code::AccessDenied)
            return fail(session.error(), "ConnectA", explainRefusedConnect(*found));
        return fail(session.error(), "ConnectA");
    });
}

int CommandLine::run() const {
    return action_ ? action_() : kExitUsage;
}

void checkCommandWords(CLI::App &app) {
    CLI::App *level = &app;
    std::string where = "olvane";
    while (!level->get_subcommands().empty()) {
        level = level->get_subcommands().front();
        where += " " + level->get_name();
    }
    const std::vector<std::string> extras = app.remaining(true);
    const auto commands = level->get_subcommands([](const CLI::App *) { return true; });
    const bool wordGiven = !extras.empty() && !extras.front().starts_with('-');
    if (commands.empty() || (!extras.empty() && !wordGiven)) {
        if (!extras.empty())
            throw CLI::ExtrasError(extras);
        return;
    }
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
    if (wordGiven)
        throw CLI::ValidationError("unknown command '" + extras.front() + "'; " + where +
                                   " takes " + names);
    throw CLI::ValidationError(where + " needs a command: " + names);
}

namespace {

// CLI11's messages for the errors its own parser finds, in our words; the
// checks of our own (ValidationError) already speak them.
std::string usageMessage(const CLI::ParseError &error) {
    const std::string what = error.what();
    const std::string name = error.get_name();
    if (name == "ExtrasError")
        return "not expected: " + what.substr(what.find(": ") + 2);
    if (name == "ArgumentMismatch")
        return what.substr(0, what.find(':')) + " needs a value";
    if (name == "ConversionError" || name == "ValidationError" || name == "RequiredError")
        return what;
    return what.empty() ? "the command line is not one olvane takes" : what;
}

} // namespace

int reportUsageError(const CLI::App &app, const CLI::ParseError &error) {
    const CLI::App *level = &app;
    while (!level->get_subcommands().empty())
        level = level->get_subcommands().front();
    return usageError(usageMessage(error), olvane::cli::commandPath(level) + " --help");
}
