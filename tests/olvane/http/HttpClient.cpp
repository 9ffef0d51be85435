#include "HttpClient.h"

#include "secret/WebPassword.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace olvane::test {

nlohmann::json CurlResult::json() const {
    return nlohmann::json::parse(body, nullptr, false);
}

WebDevice::WebDevice(std::vector<std::string> extra, bool keys) : keys_(keys) {
    keyFile_ = dir_.path() + "/keys";
    if (keys_)
        writeKeys(keyLine("op", "operator", kOperatorPassword) + "\n" +
                  keyLine("mon", "monitor", kMonitorPassword) + "\n");
    start(extra);
}

std::string WebDevice::keyLine(const std::string &name, const std::string &role,
                               const std::string &password) const {
    const auto hash = secret::hashWebPassword(password);
    if (!hash)
        throw std::runtime_error(hash.text());
    // A secret of the name's letters, so each key's differs.
    std::string secret;
    while (secret.size() < 64)
        secret += "0123456789abcdef"[secret.size() * 7 % 16];
    secret[0] = static_cast<char>("0123456789abcdef"[name.size() % 16]);
    return name + " " + role + " " + secret + " web=" + *hash;
}

void WebDevice::writeKeys(const std::string &text) {
    dir_.write("keys", text, 0600);
}

void WebDevice::start(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"--http", "127.0.0.1:0", "--state-dir", dir_.path() + "/state"};
    if (keys_)
        args.insert(args.end(), {"--keys", keyFile_});
    args.insert(args.end(), extra.begin(), extra.end());
    device_ = std::make_unique<EmulatorProcess>(args, std::nullopt, true);
    for (const auto &line : device_->startLines()) {
        if (line.rfind("http ", 0) != 0)
            continue;
        std::istringstream in(line);
        std::string word, url;
        in >> word >> url >> fingerprint_;
        base_ = url.substr(0, url.size() - 1);
    }
    if (base_.empty())
        throw std::runtime_error("the device printed no http line");
}

void WebDevice::restart(std::vector<std::string> extra) {
    device_.reset();
    start(extra);
}

CurlResult WebDevice::curl(const std::vector<std::string> &args, const std::string &path) const {
    std::vector<std::string> argv{
        "curl", "-sk",           "--max-time", "10", "-o", "-", "-D", dir_.path() + "/headers",
        "-w",   "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(base_ + path);
    const ProcessResult r = runProcess(argv, 15s);
    CurlResult out;
    const size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos)
        return out;
    out.body = r.out.substr(0, cut);
    out.status = std::atoi(r.out.c_str() + cut + 1);
    const ProcessResult headers = runProcess({"cat", dir_.path() + "/headers"}, 5s);
    out.headers = headers.out;
    return out;
}

} // namespace olvane::test
