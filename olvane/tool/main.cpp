// olvane: scripting devices from a terminal, through libOlvane.so.1 itself.
// main() only has each command family add its commands, in the order help
// lists them; each command's work lives in the file of its kind.
#include "AnalogCommands.h"
#include "CommandLine.h"
#include "DeviceCommands.h"
#include "FailsafeCommands.h"
#include "HelpFormatter.h"
#include "HttpFingerprint.h"
#include "KeyCommands.h"
#include "LineCommands.h"
#include "Report.h"
#include "WatchCommands.h"
#include "WordCommands.h"

#include <CLI/CLI.hpp>

int main(int argc, char **argv) {
    reportAsJson(jsonAsked(argc, argv));
    CLI::App app{"Talks to Olvane devices through libOlvane.so.1. Words are shown as hex "
                 "with 0x; numbers are typed in decimal or in hex with 0x (a leading zero "
                 "is refused: 010 could mean 8 or 10). Every argument is checked before "
                 "anything is sent. --json prints one JSON document (watch: one a line). "
                 "Exit status: 0 done, 1 the device or the network failed (the error code, "
                 "its name and its meaning are printed), 2 a wrong command line.",
                 "olvane"};
    olvane::cli::useHelpFormatter(app);
    app.set_version_flag("--version", "olvane " OLVANE_VERSION);
    // One command at each level; checkCommandWords says which are missing or wrong.
    app.require_subcommand(0, 1)->allow_extras();
    CommandLine cli(app);
    // --json anywhere: each command hands an option it does not know to its
    // parent, up to this one.
    app.add_flag("--json", cli.json, "Print results as JSON, and failures as JSON on stderr");
    app.fallthrough();
    addDeviceCommands(cli);
    CLI::App *dio =
        cli.deviceGroup("dio", "Digital lines: bit i is line i", "Host text, e.g. 127.0.0.1:47800");
    addWordCommands(cli, *dio);
    addLineCommands(cli, *dio);
    addPulseCommand(cli, *dio);
    addWaitCommand(cli, *dio);
    addAnalogCommands(cli);
    addWatchdogCommand(cli);
    addWatchCommand(cli);
    addPingCommand(cli);
    const KeyCommands keys(app);
    const HttpFingerprint fingerprint(app);

    try {
        app.parse(argc, argv);
        checkCommandWords(app);
        if (keys.parsed())
            return keys.run();
        if (fingerprint.parsed())
            return fingerprint.run();
    } catch (const CLI::ParseError &e) {
        // --help and --version are ParseErrors too, and exit 0.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        return reportUsageError(app, e);
    }
    return cli.run();
}
