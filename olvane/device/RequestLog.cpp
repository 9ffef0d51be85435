#include "RequestLog.h"

#include "RequestArguments.h"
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

nlohmann::json argumentsJson(uint8_t op, std::span<const uint8_t> payload) {
    using protocol::Op;
    const RequestArguments args = decodeArguments(op, payload);
    switch (static_cast<Op>(op)) {
    case Op::DioWriteAll:
        return {{"data", args.data}};
    case Op::DioConfigure:
        return {{"data", args.data}, {"direction", args.direction}};
    case Op::DioWriteMasked:
        return {{"mask", args.mask}, {"data", args.data}};
    case Op::DioWaitChange:
        return {{"levels", args.data}, {"timeout_ms", args.timeoutMs}};
    case Op::DacGetRange:
        return {{"channel", args.channel}};
    case Op::DacOutputV:
        return {{"channel", args.channel},
                {"volts",
                 std::isfinite(args.volts) ? nlohmann::json(args.volts) : nlohmann::json(nullptr)}};
    case Op::Ping:
        return {{"bytes", payload.size()}};
    default:
        return nlohmann::json::object();
    }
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

void RequestLog::write(std::string_view serial, uint8_t op, std::span<const uint8_t> payload,
                       uint32_t status) {
    const nlohmann::json line = {{"time", isoTimeNow()},
                                 {"serial", serial},
                                 {"op", opLabel(op)},
                                 {"args", argumentsJson(op, payload)},
                                 {"status", status}};
    const std::string text = line.dump() + '\n';
    std::fwrite(text.data(), 1, text.size(), file_.get());
    // Flushed per line so a reader (a test, tail -f) sees each request at once.
    std::fflush(file_.get());
}

} // namespace olvane::device
