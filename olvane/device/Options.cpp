#include "Options.h"

#include "ConfigFile.h"
#include "DecimalNumbers.h"
#include "DescriptorBudget.h"
#include "HelpFormatter.h"
#include "RangeArgument.h"
#include "access/Cidr.h"

#include <CLI/CLI.hpp>

namespace olvane::device {

namespace {

constexpr int kMaxDevices = 10000;
constexpr int kMaxSessions = 1000;
constexpr int kMaxSerial = 999999; // six digits in OLV-nnnnnn

// "CH:LOW:HIGH", e.g. "1:-2.5:2.5".
std::string applyRange(const std::string &text, std::array<Range, kChannelCount> &ranges) {
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return "expected CH:LOW:HIGH, got '" + text + "'";
    const std::string_view all = text;
    const auto parsed = parseChannelRange(
        all.substr(0, first), all.substr(first + 1, second - first - 1), all.substr(second + 1));
    if (const auto *why = std::get_if<std::string>(&parsed))
        return *why;
    const ChannelRange r = std::get<ChannelRange>(parsed);
    ranges[static_cast<size_t>(r.channel)] = r.range;
    return {};
}

// The options read as text first and parsed once the command line is whole.
struct Texts {
    std::string listen = "127.0.0.1";
    std::string inputs = "pattern";
    std::vector<std::string> ranges;
    std::vector<std::string> allow;
    std::string modbus;
    std::string modbusRole = "monitor";
    std::vector<std::string> modbusAllow;
    std::string http;
    std::vector<std::string> httpAllow;
    uint16_t control = 0;
    CLI::Option *controlOption = nullptr;
    std::vector<std::string> lineNames;        // --name
    std::vector<std::string> channelNames;     // --dac-name
    std::vector<std::string> fileLineNames;    // lines of [names]
    std::vector<std::string> fileChannelNames; // channels of [names]
    std::string dnsSd;                         // empty: as the hardware says
};

std::string footer() {
    return "Connections: at most " + std::to_string(kMaxConnections) +
           " connections in all, of our own port and the Modbus face together, and fewer "
           "when the descriptor limit is lower: the "
           "soft limit is raised to the hard one at start, and the cap is that limit less "
           "the descriptors open at start and " +
           std::to_string(kSpareDescriptors) +
           " kept for the control port and the log. Our own port leaves the Modbus face "
           "its --modbus-sessions of the cap, half of it at most. Past the cap a new "
           "connection is closed at once.\nNumbers are typed in decimal, without hex, a plus sign, "
           "spaces or a "
           "leading zero.\nExit status: 0 after SIGINT or SIGTERM with every state saved, 1 "
           "when a socket or the log cannot be opened or a device's state could not be saved "
           "at the stop, 2 for a wrong command line.";
}

// What is served: how many devices, where, and how they behave.
void addDeviceOptions(CLI::App &app, Options &o, Texts &t) {
    app.add_option("--devices", o.devices, "Number of devices to emulate")
        ->check(cli::DecimalInteger)
        ->check(CLI::Range(1, kMaxDevices));
    app.add_option("--first-serial", o.firstSerial,
                   "Serial number of the first device (OLV-<number>), the next count up")
        ->check(cli::DecimalInteger)
        ->check(CLI::Range(1, kMaxSerial))
        ->capture_default_str();
    app.add_option("--listen", t.listen, "Address to listen on (0.0.0.0 receives broadcasts)")
        ->capture_default_str();
    app.add_option("--port", o.port, "TCP port of the first device, the next get +1 each; 0: any")
        ->check(cli::DecimalInteger)
        ->capture_default_str();
    app.add_option("--discovery-port", o.discoveryPort, "UDP discovery port; 0: any free port")
        ->check(cli::DecimalInteger)
        ->capture_default_str();
    app.add_option("--sessions", o.sessions, "Concurrent sessions per device")
        ->check(cli::DecimalInteger)
        ->check(CLI::Range(1, kMaxSessions))
        ->capture_default_str();
    app.add_option("--inputs", t.inputs, "Input stimulus: pattern (a walking bit) or static")
        ->check(CLI::IsMember({"static", "pattern"}))
        ->capture_default_str();
    app.add_option("--range", t.ranges, "Channel range CH:LOW:HIGH in volts (repeatable)");
    app.add_option("--log", o.logFile, "Append one JSON line per request served to FILE");
    t.controlOption =
        app.add_option("--control", t.control, "Loopback control port (0: any free port)")
            ->check(cli::DecimalInteger);
    app.add_option("--dns-sd", t.dnsSd,
                   "yes: announce the devices and their faces by DNS-SD through avahi-daemon "
                   "(_olvane._tcp, _modbus._tcp); default yes on a board, no for the emulator")
        ->check(CLI::IsMember({"yes", "no"}));
    app.add_flag("--legacy", o.legacy,
                 "Answer the operations newer than firmware 1.0 (dio_write_masked, "
                 "dio_wait_change and every one added since) with status 1, as an older "
                 "device does");
}

// The names of lines and channels, on the command line and as the config
// file's [names] table (lines = ["0=pump"], channels = ["0=heater"]).
void addNameOptions(CLI::App &app, Texts &t) {
    app.add_option("--name", t.lineNames,
                   "LINE=TEXT: a line's name, which clients take in place of its number "
                   "(repeatable; UTF-8, at most 31 bytes, no space or '=', not a number)");
    app.add_option("--dac-name", t.channelNames,
                   "CH=TEXT: a DAC channel's name, as --name (repeatable)");
    // Hidden, as the bridge's tables are: the file is its interface.
    auto *names = app.add_subcommand("names", "")->configurable()->group("");
    names->add_option("--lines", t.fileLineNames);
    names->add_option("--channels", t.fileChannelNames);
}

// "N=TEXT" entries into `names` from `first` on; each number once, each
// name once across lines and channels.
void parseNames(const std::string &option, const std::vector<std::string> &entries, int count,
                size_t first, std::array<std::string, protocol::kNameCount> &names) {
    for (const std::string &entry : entries) {
        const auto equals = entry.find('=');
        const std::string number = entry.substr(0, equals);
        const bool digits = !number.empty() && number.size() <= 2 &&
                            number.find_first_not_of("0123456789") == std::string::npos &&
                            (number.size() == 1 || number[0] != '0');
        if (equals == std::string::npos || !digits || std::stoi(number) >= count)
            throw CLI::ValidationError(option, "expected N=TEXT with N from 0 to " +
                                                   std::to_string(count - 1) + ", got '" + entry +
                                                   "'");
        const std::string name = entry.substr(equals + 1);
        if (const std::string why = protocol::nameProblem(name); !why.empty())
            throw CLI::ValidationError(option, "'" + name + "': " + why);
        std::string &slot = names[first + static_cast<size_t>(std::stoi(number))];
        if (!slot.empty())
            throw CLI::ValidationError(option, number + " is named twice");
        for (const std::string &other : names)
            if (other == name)
                throw CLI::ValidationError(option, "'" + name + "' names two lines or channels");
        slot = name;
    }
}

// Who may connect and for how long.
void addAccessOptions(CLI::App &app, Options &o, Texts &t) {
    app.add_option("--keys", o.keys,
                   "Key file (NAME ROLE SECRET [options] a line): sessions are TLS with a "
                   "pre-shared key per client; SIGHUP reads it again");
    app.add_option("--allow", t.allow,
                   "Only clients from this address block may connect, e.g. 10.0.0.0/24 "
                   "(repeatable)");
    app.add_flag("--insecure", o.insecure,
                 "Serve real hardware on the network without keys, on purpose");
    app.add_option("--idle-s,--idle_s", o.idleSeconds,
                   "Close a session after this many seconds without a request (0: never; "
                   "default 300 on hardware, never for the emulator)")
        ->check(cli::DecimalInteger)
        ->check(CLI::Range(0, 86400));
}

// The Modbus/TCP face: where, for whom, and what it may do.
void addModbusOptions(CLI::App &app, Options &o, Texts &t) {
    app.add_option("--modbus", t.modbus,
                   "Serve the first device over Modbus/TCP on ADDR:PORT too, e.g. 0.0.0.0:502 "
                   "(off unless given)");
    app.add_option("--modbus-role", t.modbusRole,
                   "What Modbus masters may do: monitor (reads only) or operator")
        ->check(CLI::IsMember({"monitor", "operator"}))
        ->capture_default_str();
    app.add_option("--modbus-allow", t.modbusAllow,
                   "Only Modbus masters from this address block may connect, e.g. "
                   "10.0.0.0/24 (repeatable)");
    app.add_option("--modbus-sessions", o.modbus.sessions,
                   "Concurrent Modbus connections, apart from --sessions")
        ->check(cli::DecimalInteger)
        ->check(CLI::Range(1, kMaxSessions))
        ->capture_default_str();
}

// The web face: where, with which certificate, for whom.
void addHttpOptions(CLI::App &app, Options &o, Texts &t) {
    app.add_option("--http", t.http,
                   "Serve the first device's web page and JSON API on ADDR:PORT, e.g. "
                   "0.0.0.0:8443 (off unless given); HTTPS unless --insecure");
    app.add_option("--http-cert", o.http.certFile,
                   "PEM certificate chain for the web face (with --http-key); without, the "
                   "device makes its own, kept in --state-dir");
    app.add_option("--http-key", o.http.keyFile, "PEM private key of --http-cert (mode 600)");
    app.add_option("--http-allow", t.httpAllow,
                   "Only browsers and scripts from this address block may connect, e.g. "
                   "10.0.0.0/24 (repeatable)");
    app.add_option("--http-sessions", o.http.sessions,
                   "Web sessions and event streams at once, each")
        ->check(CLI::Range(1, kMaxSessions))
        ->capture_default_str();
}

// "ADDR:PORT" or "[V6ADDR]:PORT".
asio::ip::tcp::endpoint parseEndpoint(const std::string &text, const char *option = "--modbus",
                                      const char *example = "127.0.0.1:502") {
    const auto colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    uint16_t port = 0;
    const std::string portText =
        colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool portOk = portText.size() <= 5 && cli::isDecimalInteger(portText) &&
                        portText.front() != '-' && std::stoul(portText) <= 65535;
    if (ec || !portOk)
        throw CLI::ValidationError(option, std::string("wants ADDR:PORT, e.g. ") + example +
                                               ", not '" + text + "'");
    port = static_cast<uint16_t>(std::stoul(portText));
    return {address, port};
}

// Parses the texts into the options; throws CLI::ValidationError, so a bad
// one is a usage error like any other.
void parseTexts(const Texts &t, Options &o) {
    asio::error_code ec;
    o.listen = asio::ip::make_address(t.listen, ec);
    if (ec)
        throw CLI::ValidationError("--listen wants an IP address, not '" + t.listen + "'");
    for (const auto &text : t.allow) {
        const auto block = parseCidr(text);
        if (!block)
            throw CLI::ValidationError("--allow", "not ADDRESS[/BITS]: '" + text + "'");
        o.allow.push_back(*block);
    }
    for (const auto &r : t.ranges)
        if (auto error = applyRange(r, o.ranges); !error.empty())
            throw CLI::ValidationError("--range", error);
    if (!t.modbus.empty())
        o.modbus.endpoint = parseEndpoint(t.modbus);
    o.modbus.role = t.modbusRole == "operator" ? Role::Operator : Role::Monitor;
    for (const auto &text : t.modbusAllow) {
        const auto block = parseCidr(text);
        if (!block)
            throw CLI::ValidationError("--modbus-allow", "not ADDRESS[/BITS]: '" + text + "'");
        o.modbus.allow.push_back(*block);
    }
    if (!t.http.empty())
        o.http.endpoint = parseEndpoint(t.http, "--http", "127.0.0.1:8443");
    for (const auto &text : t.httpAllow) {
        const auto block = parseCidr(text);
        if (!block)
            throw CLI::ValidationError("--http-allow", "not ADDRESS[/BITS]: '" + text + "'");
        o.http.allow.push_back(*block);
    }
    if (o.http.certFile.empty() != o.http.keyFile.empty())
        throw CLI::ValidationError("--http-cert", "give --http-cert and --http-key together");
    o.http.plain = o.insecure;
    const auto channel0 = protocol::nameIndexOfChannel(0);
    parseNames("--name", t.lineNames, protocol::kLineCount, 0, o.names);
    parseNames("--dac-name", t.channelNames, kChannelCount, channel0, o.names);
    parseNames("names.lines", t.fileLineNames, protocol::kLineCount, 0, o.names);
    parseNames("names.channels", t.fileChannelNames, kChannelCount, channel0, o.names);
    o.inputs = t.inputs == "static" ? InputMode::Static : InputMode::Pattern;
    if (t.controlOption->count() > 0)
        o.controlPort = t.control;
    o.dnsSd = t.dnsSd.empty() ? o.hardware.any() : t.dnsSd == "yes";
}

// The limits that hang on more than one option.
void checkTogether(const Options &o) {
    checkHardwareOptions(o.hardware, o.devices);
    checkFailsafeOptions(o.failsafe);
    if (o.firstSerial + o.devices - 1 > kMaxSerial)
        throw CLI::ValidationError("--first-serial", "the devices' serials would pass 999999");
    if (o.port != 0 && static_cast<int>(o.port) + o.devices - 1 > 65535)
        throw CLI::ValidationError("--port", "the devices' ports would pass 65535");
}

// Modbus has no keys: a board's Modbus face on the network needs an allow list.
void refuseOpenModbus(const Options &o) {
    const auto &m = o.modbus;
    if (!m.endpoint || !o.hardware.any() || !m.allow.empty() || o.insecure ||
        m.endpoint->address().is_loopback())
        return;
    throw CLI::ValidationError(
        "--modbus", "serving real hardware over Modbus/TCP on " +
                        m.endpoint->address().to_string() +
                        " would let anyone on the network reach it: Modbus has no "
                        "authentication. Name the masters with --modbus-allow CIDR "
                        "(modbus-allow = [\"CIDR\"]); or listen on 127.0.0.1; or set "
                        "insecure = true (--insecure) to serve it to everyone on purpose");
}

} // namespace

std::optional<Options> parseOptions(int argc, char **argv, int &exitCode) {
    Options o;
    Texts texts;
    CLI::App app{"Emulates Olvane network I/O devices (16 digital lines, 4 analog outputs)",
                 "olvane-device"};
    cli::useHelpFormatter(app);
    app.set_version_flag("--version", "olvane-device " OLVANE_VERSION);
    app.footer(footer());
    addDeviceOptions(app, o, texts);
    addHardwareOptions(app, o.hardware);
    addFailsafeOptions(app, o.failsafe);
    addAccessOptions(app, o, texts);
    addModbusOptions(app, o, texts);
    addHttpOptions(app, o, texts);
    addNameOptions(app, texts);
    config::addConfigOption(app, "Read options from a TOML file: long option names as keys");
    // A misspelt key would otherwise leave its option at the default unnoticed.
    app.allow_config_extras(CLI::config_extras_mode::error);
    try {
        app.parse(argc, argv);
        checkTogether(o);
        parseTexts(texts, o);
        refuseOpenModbus(o);
    } catch (const CLI::ParseError &e) {
        // Usage errors exit 2, as command-line tools do; --help exits 0.
        exitCode = app.exit(e) == 0 ? 0 : 2;
        return std::nullopt;
    }
    return o;
}

} // namespace olvane::device
