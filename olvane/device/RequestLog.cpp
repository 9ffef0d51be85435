#include "RequestLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace olvane::device {

namespace {

// UTC with milliseconds, e.g. 2026-12-14T05:51:10.123Z.
std::string isoTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%.*s.%03dZ", static_cast<int>(n), text,
                  static_cast<int>(millis));
    return out;
}

} // namespace

RequestLog::RequestLog(const std::string &path)
    : file_(std::fopen(path.c_str(), "a"), &std::fclose) {
    if (!file_) {
        throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
    }
}

void RequestLog::write(std::string_view serial, std::string_view op, const nlohmann::json &args,
                       uint32_t status) {
    const nlohmann::json line = {
        {"time", isoTimeNow()}, {"serial", serial}, {"op", op}, {"args", args}, {"status", status}};
    const std::string text = line.dump() + '\n';
    std::fwrite(text.data(), 1, text.size(), file_.get());
    // Flushed per line so a reader (a test, tail -f) sees each request at once.
    std::fflush(file_.get());
}

} // namespace olvane::device
