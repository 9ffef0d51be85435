#include "KeyCommands.h"

#include "ClientKeys.h"
#include "KeyFile.h"
#include "protocol/ErrorCodes.h"
#include "secret/Secret.h"

#include <CLI/CLI.hpp>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr size_t kSecretBytes = 32;

std::string freshSecret() {
    unsigned char bytes[kSecretBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes from OpenSSL");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return hex;
}

// Makes each missing folder of path's parent with mode 0700.
bool makeParents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

struct KeyCommands::Arguments {
    CLI::App *newCommand = nullptr;
    CLI::App *addCommand = nullptr;
    std::string name;
    std::string role = "operator";
    std::string from;
    std::string lines;
    std::string channels;
    std::string sessions;
    std::string host;
    std::string secret;
};

KeyCommands::KeyCommands(CLI::App &app) : a_(std::make_unique<Arguments>()) {
    CLI::App *key = app.add_subcommand("key", "Keys for devices that serve secured sessions");
    key->require_subcommand(0, 1)->allow_extras();
    a_->newCommand = key->add_subcommand(
        "new", "Print a fresh secret: the device key file's line, then the client's "
               "(HOST stands for the device)");
    a_->newCommand->add_option("NAME", a_->name, "Name of the client")->required();
    a_->newCommand->add_option("--role", a_->role, "monitor (reads only) or operator")
        ->check(CLI::IsMember({"monitor", "operator"}))
        ->capture_default_str();
    a_->newCommand->add_option("--from", a_->from,
                               "Address blocks it may connect from, e.g. "
                               "10.0.0.0/24,192.168.1.7");
    a_->newCommand->add_option("--lines", a_->lines, "Lines it may change, e.g. 0-7,12");
    a_->newCommand->add_option("--channels", a_->channels, "DAC channels it may drive, e.g. 0,2");
    a_->newCommand->add_option("--sessions", a_->sessions, "Sessions it may hold at once");
    a_->addCommand =
        key->add_subcommand("add", "Add a line to your key file (created 0600 in a 0700 folder)");
    a_->addCommand->add_option("HOST", a_->host, "Host text, address or serial of the device")
        ->required();
    a_->addCommand->add_option("NAME", a_->name, "The key's name on the device")->required();
    a_->addCommand
        ->add_option("SECRET", a_->secret,
                     "64 hex digits, or - to read them from standard input (keeps "
                     "the secret off the command line)")
        ->required();
}

KeyCommands::~KeyCommands() = default;

bool KeyCommands::parsed() const {
    return a_->newCommand->parsed() || a_->addCommand->parsed();
}

int KeyCommands::run() const {
    Arguments &a = *a_;
    if (a.newCommand->parsed()) {
        std::string options;
        for (const auto &[option, value] : {std::pair{"from", a.from},
                                            {"lines", a.lines},
                                            {"channels", a.channels},
                                            {"sessions", a.sessions}})
            if (!value.empty())
                options += std::string(" ") + option + "=" + value;
        const std::string secret = freshSecret();
        const std::string deviceLine = a.name + " " + a.role + " " + secret + options;
        // The device's own parser judges the line, so it is one the device takes.
        const auto parsed = olvane::device::parseKeyFile(deviceLine);
        if (!parsed)
            throw CLI::ValidationError("key new",
                                       parsed.text().substr(parsed.text().find(':') + 2));
        std::printf("%s\nHOST %s %s\n", deviceLine.c_str(), a.name.c_str(), secret.c_str());
        return 0;
    }
    if (a.secret == "-") {
        std::getline(std::cin, a.secret);
        while (!a.secret.empty() && (a.secret.back() == '\r' || a.secret.back() == ' '))
            a.secret.pop_back();
    }
    if (!olvane::secret::parseHex(a.secret))
        throw CLI::ValidationError("SECRET", "a secret is 64 hex digits (olvane key new)");
    for (const std::string *word : {&a.host, &a.name})
        if (word->empty() || word->find_first_of(" \t\n#") != std::string::npos)
            throw CLI::ValidationError("key add", "'" + *word + "' cannot hold spaces or #");
    const std::string path = olvane::library::clientKeyFilePath();
    if (path.empty()) {
        std::fprintf(stderr, "olvane: no key file: set OLVANE_KEYS or HOME\n");
        return 1;
    }
    if (const auto checked = olvane::library::checkKeyFile(path); !checked) {
        std::fprintf(stderr, "olvane: %s\n", checked.text().c_str());
        return 1;
    }
    ::umask(077);
    const int fd = makeParents(path)
                       ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                       : -1;
    if (fd < 0) {
        std::fprintf(stderr, "olvane: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string line = a.host + " " + a.name + " " + a.secret + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "olvane: %s: could not write the key\n", path.c_str());
        return 1;
    }
    std::printf("added key %s for %s to %s\n", a.name.c_str(), a.host.c_str(), path.c_str());
    return 0;
}

void explainKeyFailure(uint32_t code) {
    if (code != olvane::code::AccessDenied)
        return;
    const std::string path = olvane::library::clientKeyFilePath();
    if (const auto checked = olvane::library::checkKeyFile(path); !checked)
        std::fprintf(stderr, "olvane: %s\n", checked.text().c_str());
    for (const std::string &skipped : olvane::library::skippedKeyLines(path))
        std::fprintf(stderr, "olvane: %s\n", skipped.c_str());
}
