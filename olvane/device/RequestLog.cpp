#include "RequestLog.h"

#include "protocol/Frame.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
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

// The arguments a request carries, by the names its kFieldNames give; a
// volts value that is not a number as null.
nlohmann::json argumentsJson(const protocol::Request &request) {
    using json = nlohmann::json;
    return std::visit(
        []<typename T>(const T &r) {
            json args = json::object();
            if constexpr (std::is_same_v<T, protocol::PingRequest>) {
                args["bytes"] = r.bytes.size();
            } else if constexpr (!std::is_same_v<T, protocol::UnknownRequest>) {
                size_t i = 0;
                std::apply(
                    [&](const auto &...field) {
                        ((args[std::string(T::kFieldNames[i++])] =
                              std::isfinite(static_cast<double>(field)) ? json(field)
                                                                        : json(nullptr)),
                         ...);
                    },
                    T::fields(r));
            }
            return args;
        },
        request);
}

} // namespace

std::string opLabel(uint8_t op) {
    const auto name = protocol::opName(op);
    if (!name.empty())
        return std::string(name);
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", op);
    return text;
}

RequestLog::RequestLog(const std::string &path)
    : file_(std::fopen(path.c_str(), "a"), &std::fclose) {
    if (!file_)
        throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
}

void RequestLog::write(std::string_view serial, const Who &who,
                       std::span<const protocol::Request> requests, uint32_t status,
                       bool rolledBack) {
    nlohmann::json line = {
        {"time", isoTimeNow()},
        {"serial", serial},
        {"face", who.face},
        {"peer", who.peer},
        {"key", who.key.empty() ? nlohmann::json(nullptr) : nlohmann::json(who.key)}};
    if (requests.size() == 1) {
        line["op"] = opLabel(protocol::opOf(requests[0]));
        line["args"] = argumentsJson(requests[0]);
    } else {
        line["op"] = "batch";
        nlohmann::json each = nlohmann::json::array();
        for (const protocol::Request &request : requests)
            each.push_back(
                {{"op", opLabel(protocol::opOf(request))}, {"args", argumentsJson(request)}});
        line["requests"] = std::move(each);
    }
    line["status"] = status;
    if (rolledBack)
        line["rolled_back"] = true;
    const std::string text = line.dump() + '\n';
    std::fwrite(text.data(), 1, text.size(), file_.get());
    // Flushed per line so a reader (a test, tail -f) sees each request at once.
    std::fflush(file_.get());
}

} // namespace olvane::device
