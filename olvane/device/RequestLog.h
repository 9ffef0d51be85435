// The --log file: one JSON object per line for every request served.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace olvane::device {

class RequestLog {
public:
    // Throws std::runtime_error when the file cannot be opened for appending.
    explicit RequestLog(const std::string &path);

    void write(std::string_view serial, std::string_view op, const nlohmann::json &args,
               uint32_t status);

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_;
};

} // namespace olvane::device
