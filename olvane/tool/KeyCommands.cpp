#include "KeyCommands.h"

#include "ClientKeys.h"
#include "KeyFile.h"
#include "KeyFileLines.h"
#include "Report.h"
#include "protocol/ErrorCodes.h"
#include "secret/Secret.h"
#include "secret/WebPassword.h"

#include <CLI/CLI.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kSecretBytes = 32;
// What key new prints where the device's address goes.
constexpr const char *kHostPlaceholder = "HOST";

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

// The words of the first line on standard input that has any. A terminal is
// read to that line's end (the user pasted it and pressed Enter); a pipe or
// a file to its end, bounded, and a second line with words is refused (both
// lines of key new, say, where the client's alone is wanted).
std::vector<std::string> wordsOfInputLine() {
    constexpr size_t kMaxLine = 4096;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::vector<std::string> words;
    std::string line;
    const auto take = [&] {
        std::istringstream in(line);
        std::vector<std::string> these;
        for (std::string word; in >> word;)
            these.push_back(word);
        OPENSSL_cleanse(line.data(), line.size());
        line.clear();
        if (!these.empty() && !words.empty())
            throw CLI::ValidationError("-", "standard input holds more than one line; give the "
                                            "client's line only (the second that key new prints)");
        if (!these.empty())
            words = std::move(these);
    };
    while (!terminal || words.empty()) {
        const int c = std::cin.get();
        if (c == EOF)
            break;
        if (c == '\n') {
            take();
            continue;
        }
        if (line.size() == kMaxLine)
            throw CLI::ValidationError("-", "a line on standard input is longer than a key line");
        line.push_back(static_cast<char>(c));
    }
    take();
    return words;
}

// The line key add files, from its words as typed: HOST NAME SECRET; HOST
// NAME - with the secret, or the client's whole line, on standard input; or
// - alone with the client's line on standard input, as key new prints it.
ClientKeyLine keyLineFrom(ClientKeyLine typed) {
    const bool lineOnInput = typed.host == "-" && typed.name.empty() && typed.secret.empty();
    if (!lineOnInput && (typed.name.empty() || typed.secret.empty()))
        throw CLI::ValidationError("key add", "give HOST NAME SECRET, or - alone to read that "
                                              "line from standard input");
    if (!lineOnInput && typed.secret != "-")
        return typed;
    const std::vector<std::string> words = wordsOfInputLine();
    if (!lineOnInput && words.size() == 1)
        return {typed.host, typed.name, words[0]};
    if (words.size() != 3)
        throw CLI::ValidationError("-", "standard input must hold HOST NAME SECRET" +
                                            std::string(lineOnInput ? "" : " or the secret"));
    if (lineOnInput)
        return {words[0], words[1], words[2]};
    if ((words[0] != kHostPlaceholder && words[0] != typed.host) || words[1] != typed.name)
        // Its words are not echoed: one of them may be a secret in the wrong place.
        throw CLI::ValidationError("-", "the line on standard input is not for " + typed.host +
                                            " " + typed.name);
    return {typed.host, typed.name, words[2]};
}

void checkKeyLine(const ClientKeyLine &key) {
    if (key.host == kHostPlaceholder)
        throw CLI::ValidationError("HOST", "HOST stands for the device: put its address, host "
                                           "text or serial in its place");
    if (!olvane::secret::parseHex(key.secret))
        throw CLI::ValidationError("SECRET", "a secret is 64 hex digits (olvane key new)");
    for (const std::string *word : {&key.host, &key.name})
        if (word->empty() || word->find_first_of(" \t\n#") != std::string::npos)
            throw CLI::ValidationError("key add", "'" + *word + "' cannot hold spaces or #");
}

// The file key add changes: path itself, or where a link there points, so a
// key file kept elsewhere and linked stays where it is.
std::string fileBehind(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

int addKey(const ClientKeyLine &key) {
    const std::string path = olvane::library::clientKeyFilePath();
    if (path.empty())
        return failWith(olvane::code::InvalidParameter, "no key file: set OLVANE_KEYS or HOME");
    if (const auto checked = olvane::library::checkKeyFile(path); !checked)
        return failWith(codeOfFileFailure(checked.code()), checked.text());
    if (!makeParents(path))
        return failWith(codeOfFileFailure(errno), path + ": " + std::strerror(errno));
    const std::string file = fileBehind(path);
    auto old = olvane::secret::readFile(file, olvane::secret::Owners::Anyone);
    if (!old && old.code() != ENOENT)
        return failWith(codeOfFileFailure(old.code()), old.text());
    bool replaced = false;
    std::string text = withClientKey(old ? *old : std::string(), key, replaced);
    const olvane::Result<void> written = replaceFile(file, text);
    olvane::secret::wipe(text);
    if (old)
        olvane::secret::wipe(*old);
    if (!written)
        return failWith(olvane::code::GenFailure, written.text());
    if (reportingAsJson()) {
        printJson({{"result", replaced ? "replaced" : "added"},
                   {"name", key.name},
                   {"host", key.host},
                   {"file", path}});
        return 0;
    }
    std::printf("%s key %s for %s %s %s\n", replaced ? "replaced" : "added", key.name.c_str(),
                key.host.c_str(), replaced ? "in" : "to", path.c_str());
    return 0;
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
    bool web = false;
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
    a_->newCommand->add_option("ROLE", a_->role, "The role, as --role gives it")
        ->check(CLI::IsMember({"monitor", "operator"}));
    a_->newCommand->add_option("--role", a_->role, "monitor (reads only) or operator")
        ->check(CLI::IsMember({"monitor", "operator"}))
        ->capture_default_str();
    a_->newCommand->add_option("--from", a_->from,
                               "Address blocks it may connect from, e.g. "
                               "10.0.0.0/24,192.168.1.7");
    a_->newCommand->add_option("--lines", a_->lines, "Lines it may change, e.g. 0-7,12");
    a_->newCommand->add_option("--channels", a_->channels, "DAC channels it may drive, e.g. 0,2");
    a_->newCommand->add_option("--sessions", a_->sessions, "Sessions it may hold at once");
    a_->newCommand->add_flag("--web", a_->web,
                             "Also a password for the device's web page (login NAME), printed "
                             "once; the device line holds only its hash");
    a_->addCommand = key->add_subcommand(
        "add", "File a key in your key file (created 0600 in a 0700 folder), replacing the "
               "line of the same HOST and NAME; - alone reads the client's line that key new "
               "prints, HOST in it replaced, from standard input");
    a_->addCommand->add_option("HOST", a_->host, "Host text, address or serial of the device")
        ->required();
    a_->addCommand->add_option("NAME", a_->name, "The key's name on the device");
    a_->addCommand->add_option("SECRET", a_->secret,
                               "64 hex digits, or - to read them (or the client's whole line) "
                               "from standard input, which keeps the secret off the command "
                               "line");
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
        std::string password;
        if (a.web) {
            password = olvane::secret::freshWebPassword();
            auto hash = olvane::secret::hashWebPassword(password);
            if (!hash)
                return failWith(olvane::code::GenFailure, hash.text());
            options += " web=" + *hash;
        }
        const std::string secret = freshSecret();
        const std::string deviceLine = a.name + " " + a.role + " " + secret + options;
        // The device's own parser judges the line, so it is one the device takes.
        const auto parsed = olvane::device::parseKeyFile(deviceLine);
        if (!parsed)
            throw CLI::ValidationError("key new",
                                       parsed.text().substr(parsed.text().find(':') + 2));
        const std::string clientLine = "HOST " + a.name + " " + secret;
        if (reportingAsJson()) {
            nlohmann::json out{{"device_line", deviceLine}, {"client_line", clientLine}};
            if (a.web)
                out["web_password"] = password;
            printJson(out);
        } else {
            std::printf("%s\n%s\n", deviceLine.c_str(), clientLine.c_str());
            if (a.web)
                std::printf("web password for %s (shown once): %s\n", a.name.c_str(),
                            password.c_str());
        }
        OPENSSL_cleanse(password.data(), password.size());
        return 0;
    }
    ClientKeyLine key = keyLineFrom({a.host, a.name, a.secret});
    checkKeyLine(key);
    const int done = addKey(key);
    OPENSSL_cleanse(key.secret.data(), key.secret.size());
    return done;
}
