// A host of the DNS-SD tests: a network namespace made by NetnsTest whose
// processes also share a mount and a UTS namespace of their own. There, tmpfs
// mounts on /run/dbus and /run/avahi-daemon hold this host's system bus and
// avahi-daemon apart from the machine's (which never runs one here), and the
// host has a name of its own, so two hosts' daemons do not collide. The first
// process started makes those namespaces; the later ones enter them through a
// process still running there. Every process is stopped with the host.
#pragma once

#include "ChildProcess.h"
#include "NetnsTest.h"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace olvane::test {

// One resolved line of `avahi-browse -rtp`.
struct Browsed {
    std::string name; // unescaped: "olvane OLV-000001"
    std::string type; // "_olvane._tcp"
    std::string address;
    int port = 0;
    std::set<std::string> txt; // "key=value" each
};

class MdnsHost {
public:
    // avahiConfig: the path of the avahi-daemon.conf this host's daemon reads.
    MdnsHost(Host host, std::string hostname, std::string avahiConfig);
    ~MdnsHost();
    MdnsHost(const MdnsHost &) = delete;
    MdnsHost &operator=(const MdnsHost &) = delete;

    const Host &host() const { return host_; }

    // Starts argv in this host with its standard error joined to its output.
    ChildProcess &start(const std::vector<std::string> &argv);
    // Runs argv in this host to its end, within limit.
    ProcessResult run(const std::vector<std::string> &argv,
                      std::chrono::milliseconds limit = kCommandLimit);

    // dbus-daemon --system, ready when it returns true; otherwise why says.
    bool startBus(std::string &why);
    // avahi-daemon, ready (it says "Server startup complete") when it returns true.
    bool startAvahi(std::string &why);
    // SIGTERM, on which the daemon withdraws what it announced from the network.
    void stopAvahi();
    // SIGSTOP: the daemon holds every D-Bus call made to it until thawed (SIGCONT).
    void freezeAvahi(bool frozen);

    // What `avahi-browse -rtp TYPE` lists here over IPv4 (avahi-daemon must run).
    std::vector<Browsed> browse(const std::string &type);

private:
    // A process of this host that still runs: its namespaces are the host's.
    pid_t anchor();

    Host host_;
    std::string hostname_;
    std::string avahiConfig_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    ChildProcess *avahi_ = nullptr;
};

// What a process prints, kept line by line as it is read.
class Output {
public:
    explicit Output(ChildProcess &process) : process_(process) {}
    // Reads until a line holding text comes (true), the output ends or limit passes.
    bool waitFor(const std::string &text, std::chrono::milliseconds limit);
    // SIGTERM, then reads what the process says until it ends; its wait
    // status, or -1 when it had not ended within limit (then it is killed).
    int stop(std::chrono::milliseconds limit = kReadyLimit);
    // How many of the lines read hold text.
    size_t count(const std::string &text) const;
    // Every line read, for a failure's message.
    std::string text() const;

private:
    ChildProcess &process_;
    std::vector<std::string> lines_;
};

} // namespace olvane::test
