// A web face under test: olvane-device with a key file of web logins, and
// curl against it.
#pragma once

#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "TempDir.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace olvane::test {

struct CurlResult {
    int status = 0; // the HTTP status; 0 when curl failed
    std::string body;
    std::string headers;
    nlohmann::json json() const;
};

// The passwords of the keys the device under test knows.
inline constexpr const char *kOperatorPassword = "operator-pass-1";
inline constexpr const char *kMonitorPassword = "monitor-pass-2";

class WebDevice {
public:
    // Writes a key file of "op" (operator, web=) and "mon" (monitor, web=),
    // and starts the device with --http 127.0.0.1:0 and extra.
    explicit WebDevice(std::vector<std::string> extra = {}, bool keys = true);
    // Another device on the same key file and folder (a restart).
    void restart(std::vector<std::string> extra = {});

    // "https://127.0.0.1:PORT".
    const std::string &base() const { return base_; }
    const std::string &fingerprint() const { return fingerprint_; }
    EmulatorProcess &device() { return *device_; }
    TempDir &dir() { return dir_; }
    // Rewrites the key file; the device reads it on SIGHUP.
    void writeKeys(const std::string &text);
    std::string keyLine(const std::string &name, const std::string &role,
                        const std::string &password) const;
    std::string stopAndReadErrors() { return device_->stopAndReadErrors(); }

    // curl with these arguments before the URL base()+path.
    CurlResult curl(const std::vector<std::string> &args, const std::string &path) const;

private:
    void start(const std::vector<std::string> &extra);
    TempDir dir_;
    std::string keyFile_;
    bool keys_;
    std::string base_;
    std::string fingerprint_;
    std::unique_ptr<EmulatorProcess> device_;
};

} // namespace olvane::test
