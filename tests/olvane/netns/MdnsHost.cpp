#include "MdnsHost.h"

#include "Polling.h"

#include <cctype>
#include <csignal>
#include <sstream>

namespace olvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// The host's own bus, whatever the test's environment names (ctest names
// none that exists, so that other tests' devices reach no bus).
const std::string kOwnBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket";

// avahi-browse -p writes a name's space as \032 and other bytes as \DDD or \c.
std::string unescaped(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            plain += text[++i];
        }
    }
    return plain;
}

// "\"a=1\" \"b=2\"": each entry quoted, a quote or backslash inside escaped.
std::set<std::string> txtEntries(const std::string &field) {
    std::set<std::string> entries;
    std::string entry;
    bool inside = false;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (!inside) {
            if (c == '"') {
                inside = true;
                entry.clear();
            }
        } else if (c == '\\' && i + 1 < field.size()) {
            entry += field[++i];
        } else if (c == '"') {
            inside = false;
            entries.insert(entry);
        } else {
            entry += c;
        }
    }
    return entries;
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    // The TXT field comes last and may hold ';' in its quotes.
    for (int i = 0; i < 9 && std::getline(in, part, ';'); ++i)
        parts.push_back(part);
    std::string rest;
    std::getline(in, rest);
    parts.push_back(rest);
    return parts;
}

} // namespace

MdnsHost::MdnsHost(Host host, std::string hostname, std::string avahiConfig)
    : host_(std::move(host)), hostname_(std::move(hostname)), avahiConfig_(std::move(avahiConfig)) {
}

MdnsHost::~MdnsHost() {
    freezeAvahi(false);
    for (auto process = processes_.rbegin(); process != processes_.rend(); ++process)
        (*process)->stop();
}

pid_t MdnsHost::anchor() {
    for (const auto &process : processes_)
        if (process->pid() > 0 && !process->waitExit(std::chrono::milliseconds(0)))
            return process->pid();
    return -1;
}

ChildProcess &MdnsHost::start(const std::vector<std::string> &argv) {
    std::vector<std::string> command;
    const pid_t there = anchor();
    if (there < 0) {
        // ip netns exec, unshare and sh each exec the next: the process is argv's own.
        command = {"ip",
                   "netns",
                   "exec",
                   host_.name,
                   "unshare",
                   "--mount",
                   "--uts",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   "mount -t tmpfs -o mode=0755 tmpfs /run/dbus && "
                   "mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon && "
                   "hostname \"$0\" && export " +
                       kOwnBus + " && exec \"$@\" 2>&1",
                   hostname_};
    } else {
        command = {"nsenter",
                   "-t",
                   std::to_string(there),
                   "-n",
                   "-m",
                   "-u",
                   "--",
                   "sh",
                   "-c",
                   "export " + kOwnBus + " && exec \"$@\" 2>&1",
                   "sh"};
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return *processes_.emplace_back(std::make_unique<ChildProcess>(command));
}

ProcessResult MdnsHost::run(const std::vector<std::string> &argv, std::chrono::milliseconds limit) {
    std::vector<std::string> command = {
        "nsenter", "-t", std::to_string(anchor()), "-n", "-m", "-u", "--", "env", kOwnBus};
    command.insert(command.end(), argv.begin(), argv.end());
    return runProcess(command, limit);
}

bool MdnsHost::startBus(std::string &why) {
    Output out(start({"dbus-daemon", "--system", "--nofork", "--print-address"}));
    if (out.waitFor("unix:", kReadyLimit))
        return true;
    why = "dbus-daemon did not start: " + out.text();
    return false;
}

bool MdnsHost::startAvahi(std::string &why) {
    ChildProcess &avahi =
        start({"avahi-daemon", "--no-rlimits", "--no-chroot", "-f", avahiConfig_});
    Output out(avahi);
    if (!out.waitFor("Server startup complete", kReadyLimit)) {
        why = "avahi-daemon did not start: " + out.text();
        return false;
    }
    avahi_ = &avahi;
    // It serves once it holds its name on the bus, which may come after it
    // says it started.
    const bool onBus = waitUntil(
        [&] {
            return run({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.Avahi"})
                       .out.find("boolean true") != std::string::npos;
        },
        kReadyLimit);
    if (!onBus)
        why = "avahi-daemon never took its name on the bus";
    return onBus;
}

void MdnsHost::freezeAvahi(bool frozen) {
    if (avahi_ && avahi_->pid() > 0)
        ::kill(avahi_->pid(), frozen ? SIGSTOP : SIGCONT);
}

void MdnsHost::stopAvahi() {
    if (avahi_)
        avahi_->stop();
    avahi_ = nullptr;
}

std::vector<Browsed> MdnsHost::browse(const std::string &type) {
    const ProcessResult result = run({"avahi-browse", "-rtp", type});
    std::vector<Browsed> found;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto f = fields(line);
        if (f.size() < 10 || f[0] != "=" || f[2] != "IPv4")
            continue;
        found.push_back({unescaped(f[3]), f[4], f[7], std::stoi(f[8]), txtEntries(f[9])});
    }
    return found;
}

bool Output::waitFor(const std::string &text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const auto line = process_.readLine(std::chrono::milliseconds(msLeft(deadline)));
        if (!line)
            return false;
        lines_.push_back(*line);
        if (line->find(text) != std::string::npos)
            return true;
    }
    return false;
}

int Output::stop(std::chrono::milliseconds limit) {
    if (process_.pid() > 0)
        ::kill(process_.pid(), SIGTERM);
    const auto deadline = Clock::now() + limit;
    while (const auto line = process_.readLine(std::chrono::milliseconds(msLeft(deadline))))
        lines_.push_back(*line);
    const auto status = process_.waitExit(std::chrono::milliseconds(msLeft(deadline)));
    if (!status) {
        process_.kill();
        return -1;
    }
    return *status;
}

size_t Output::count(const std::string &text) const {
    size_t n = 0;
    for (const std::string &line : lines_)
        n += line.find(text) != std::string::npos;
    return n;
}

std::string Output::text() const {
    std::string all;
    for (const std::string &line : lines_)
        all += line + '\n';
    return all;
}

} // namespace olvane::test
