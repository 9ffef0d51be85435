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

// The arguments a request carries, by the names the log has always used.
struct ArgumentsJson {
    using json = nlohmann::json;
    json operator()(const protocol::WriteAllRequest &r) const { return {{"data", r.data}}; }
    json operator()(const protocol::ConfigureRequest &r) const {
        return {{"data", r.data}, {"direction", r.direction}};
    }
    json operator()(const protocol::ConfigureMaskedRequest &r) const {
        return {{"mask", r.mask}, {"data", r.data}, {"direction", r.direction}};
    }
    json operator()(const protocol::WriteMaskedRequest &r) const {
        return {{"mask", r.mask}, {"data", r.data}};
    }
    json operator()(const protocol::WriteOutputsRequest &r) const {
        return {{"mask", r.mask}, {"data", r.data}};
    }
    json operator()(const protocol::WaitChangeRequest &r) const {
        return {{"levels", r.levels}, {"timeout_ms", r.timeoutMs}};
    }
    json operator()(const protocol::DacGetRangeRequest &r) const {
        return {{"channel", r.channel}};
    }
    json operator()(const protocol::DacGetOutputRequest &r) const {
        return {{"channel", r.channel}};
    }
    json operator()(const protocol::DacOutputRequest &r) const {
        return {{"channel", r.channel},
                {"volts", std::isfinite(r.volts) ? json(r.volts) : json(nullptr)}};
    }
    json operator()(const protocol::PingRequest &r) const { return {{"bytes", r.bytes.size()}}; }
    json operator()(const protocol::PulseRequest &r) const {
        return {{"mask", r.mask}, {"levels", r.levels}, {"length_ms", r.lengthMs}};
    }
    // The operations without arguments, and an unknown one.
    json operator()(const auto &) const { return json::object(); }
};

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

void RequestLog::write(std::string_view serial, const protocol::Request &request, uint32_t status) {
    write(serial, std::span(&request, 1), status);
}

void RequestLog::write(std::string_view serial, std::span<const protocol::Request> requests,
                       uint32_t status, bool rolledBack) {
    nlohmann::json line = {{"time", isoTimeNow()}, {"serial", serial}};
    if (requests.size() == 1) {
        line["op"] = opLabel(protocol::opOf(requests[0]));
        line["args"] = std::visit(ArgumentsJson{}, requests[0]);
    } else {
        line["op"] = "batch";
        nlohmann::json each = nlohmann::json::array();
        for (const auto &request : requests)
            each.push_back({{"op", opLabel(protocol::opOf(request))},
                            {"args", std::visit(ArgumentsJson{}, request)}});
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
