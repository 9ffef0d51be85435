#include "HttpApi.h"

#include "protocol/ErrorCodes.h"
#include "protocol/ErrorNames.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace olvane::device {

namespace {

using nlohmann::json;

// The HTTP status for a device's refusal: the role or the key's limits, the
// device's state (a trip, an input line, an older firmware), or the hardware.
int statusFor(uint32_t status) {
    switch (status) {
    case code::AccessDenied:
        return 403;
    case code::NotReady:
    case code::InvalidParameter:
    case code::InvalidFunction:
        return 409;
    default:
        return 503;
    }
}

HttpReply jsonReply(int status, const json &body) {
    return {status, "application/json", body.dump() + "\n", {}};
}

// The tool's words for a status, from the call the request is.
std::string reasonFor(uint32_t status, const char *call) {
    if (status == code::InvalidParameter && std::string_view(call) == "DIO_WriteOutputs")
        return "a line in the request is an input: switch it to an output first";
    std::string text = explainError(status, call);
    return text.empty() ? describeError(status) : text;
}

HttpReply refused(const BatchAnswer &answer, const char *call) {
    return errorReply(statusFor(answer.status), answer.status, reasonFor(answer.status, call));
}

HttpReply badInput(std::string message) {
    return errorReply(400, code::InvalidParameter, std::move(message));
}

std::optional<json> parseBody(std::string_view body) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    return doc;
}

std::optional<int> lineNumber(const std::string &text) {
    int n = -1;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (err != std::errc() || end != text.data() + text.size() || n < 0 ||
        n >= protocol::kLineCount)
        return std::nullopt;
    return n;
}

// {"3": 1, "5": false} to a mask and the bits set; nothing when malformed.
std::optional<std::pair<uint32_t, uint32_t>> lineBits(const json &object) {
    if (!object.is_object() || object.empty())
        return std::nullopt;
    uint32_t mask = 0;
    uint32_t bits = 0;
    for (const auto &[key, value] : object.items()) {
        const auto line = lineNumber(key);
        if (!line)
            return std::nullopt;
        bool on = false;
        if (value.is_boolean())
            on = value.get<bool>();
        else if (value.is_number_integer() && (value == 0 || value == 1))
            on = value == 1;
        else
            return std::nullopt;
        mask |= 1u << *line;
        if (on)
            bits |= 1u << *line;
    }
    return std::pair{mask, bits};
}

template <typename Reply> bool decode(const BatchAnswer &batch, size_t index, Reply &reply) {
    return index < batch.answers.size() &&
           protocol::decodeReply(batch.answers[index].payload, reply);
}

std::string firmwareText(uint32_t firmware) {
    return std::to_string(firmware >> 16) + "." + std::to_string((firmware >> 8) & 0xFF) + "." +
           std::to_string(firmware & 0xFF);
}

// The whole state in one batch through the one door: the device answers
// every read at one instant.
std::optional<BatchAnswer> readState(ApiContext &c, ApiState &s) {
    std::vector<protocol::Request> reads{
        protocol::ReadAllRequest{}, protocol::ReadDirectionRequest{}, protocol::ReadLatchRequest{},
        protocol::DacGetOutputRequest{0}, protocol::WatchdogStatusRequest{}};
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        reads.push_back(protocol::DacGetRangeRequest{ch});
    BatchAnswer batch = c.submit(reads);
    if (batch.status != code::Success)
        return batch;
    protocol::WordReply levels, direction, latch;
    bool ok = decode(batch, 0, levels) && decode(batch, 1, direction) && decode(batch, 2, latch) &&
              decode(batch, 3, s.dac) && decode(batch, 4, s.watchdog);
    for (size_t ch = 0; ok && ch < s.ranges.size(); ++ch)
        ok = decode(batch, 5 + ch, s.ranges[ch]);
    if (!ok) {
        batch.status = code::InvalidData;
        return batch;
    }
    s.levels = levels.word;
    s.direction = direction.word;
    s.latch = latch.word;
    return std::nullopt;
}

json stateJson(const ApiContext &c, const ApiState &s) {
    json lines = json::array();
    for (int i = 0; i < protocol::kLineCount; ++i)
        lines.push_back({{"line", i},
                         {"level", (s.levels >> i) & 1},
                         {"output", ((s.direction >> i) & 1) == 0},
                         {"latch", (s.latch >> i) & 1}});
    json channels = json::array();
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        channels.push_back({{"channel", ch},
                            {"volts", s.dac.volts[static_cast<size_t>(ch)]},
                            {"low", s.ranges[static_cast<size_t>(ch)].low},
                            {"high", s.ranges[static_cast<size_t>(ch)].high}});
    return {{"identity",
             {{"serial", c.identity.serial},
              {"model", c.identity.model},
              {"firmware", firmwareText(c.identity.firmware)}}},
            {"lines", lines},
            {"levels", s.levels},
            {"direction", s.direction},
            {"latch", s.latch},
            {"dac", {{"enabled", s.dac.enabled != 0}, {"channels", channels}}},
            {"watchdog",
             {{"timeout_ms", s.watchdog.timeoutMs},
              {"armed", s.watchdog.armed != 0},
              {"tripped", s.watchdog.tripped != 0},
              {"trips", s.watchdog.trips}}},
            {"login", {{"name", c.login}, {"role", c.operatorRole ? "operator" : "monitor"}}}};
}

// A label value escaped as Prometheus's text format wants.
std::string label(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"')
            out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

HttpReply metrics(ApiContext &c) {
    ApiState s;
    if (const auto failed = readState(c, s))
        return refused(*failed, "metrics");
    const SessionCounts sessions = c.sessions();
    std::string t;
    const auto family = [&](const char *name, const char *type, const char *help) {
        t += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    family("olvane_build_info", "gauge", "The device's identity; always 1.");
    t += "olvane_build_info{version=\"" + label(OLVANE_VERSION) + "\",serial=\"" +
         label(c.identity.serial) + "\",model=\"" + label(c.identity.model) + "\"} 1\n";
    family("olvane_line_level", "gauge", "The level of each line, 0 or 1.");
    for (int i = 0; i < protocol::kLineCount; ++i)
        t += "olvane_line_level{line=\"" + std::to_string(i) + "\"} " +
             std::to_string((s.levels >> i) & 1) + "\n";
    family("olvane_line_output", "gauge", "Whether each line is an output, 0 or 1.");
    for (int i = 0; i < protocol::kLineCount; ++i)
        t += "olvane_line_output{line=\"" + std::to_string(i) + "\"} " +
             std::to_string(((s.direction >> i) & 1) ^ 1) + "\n";
    family("olvane_dac_set_volts", "gauge", "The volts each DAC channel is set to.");
    for (int ch = 0; ch < protocol::kChannelCount; ++ch)
        t += "olvane_dac_set_volts{channel=\"" + std::to_string(ch) + "\"} " +
             number(s.dac.volts[static_cast<size_t>(ch)]) + "\n";
    family("olvane_dac_enabled", "gauge", "Whether the DAC outputs are enabled, 0 or 1.");
    t += "olvane_dac_enabled " + std::to_string(s.dac.enabled != 0 ? 1 : 0) + "\n";
    family("olvane_watchdog_armed", "gauge", "Whether the watchdog is armed, 0 or 1.");
    t += "olvane_watchdog_armed " + std::to_string(s.watchdog.armed != 0 ? 1 : 0) + "\n";
    family("olvane_watchdog_tripped", "gauge", "Whether the watchdog has tripped, 0 or 1.");
    t += "olvane_watchdog_tripped " + std::to_string(s.watchdog.tripped != 0 ? 1 : 0) + "\n";
    family("olvane_watchdog_trips_total", "counter", "Watchdog trips since the service started.");
    t += "olvane_watchdog_trips_total " + std::to_string(s.watchdog.trips) + "\n";
    family("olvane_watchdog_timeout_seconds", "gauge", "The watchdog's timeout; 0: none.");
    t += "olvane_watchdog_timeout_seconds " + number(s.watchdog.timeoutMs / 1000.0) + "\n";
    family("olvane_sessions", "gauge", "Sessions open now, by face and role.");
    t += "olvane_sessions{face=\"http\",role=\"operator\"} " + std::to_string(sessions.operators) +
         "\n";
    t += "olvane_sessions{face=\"http\",role=\"monitor\"} " + std::to_string(sessions.monitors) +
         "\n";
    t += "olvane_sessions{face=\"tcp\",role=\"any\"} " + std::to_string(sessions.tcp) + "\n";
    family("olvane_requests_total", "counter", "Requests the web face answered, by status.");
    for (const auto &[status, count] : c.counters.requests)
        t += "olvane_requests_total{face=\"http\",status=\"" + std::to_string(status) + "\"} " +
             std::to_string(count) + "\n";
    family("olvane_refusals_total", "counter", "Requests the web face refused, by reason.");
    for (const auto &[reason, count] : c.counters.refusals)
        t += "olvane_refusals_total{face=\"http\",reason=\"" + label(reason) + "\"} " +
             std::to_string(count) + "\n";
    family("olvane_state_saves_total", "counter", "Saves of the state file, failed ones too.");
    t += "olvane_state_saves_total " + std::to_string(sessions.saves) + "\n";
    family("olvane_state_save_failures_total", "counter", "Saves of the state file that failed.");
    t += "olvane_state_save_failures_total " + std::to_string(sessions.saveFailures) + "\n";
    return {200, "text/plain; version=0.0.4; charset=utf-8", t, {}};
}

HttpReply served(ApiContext &c, const std::vector<protocol::Request> &requests, const char *call) {
    if (!c.operatorRole)
        return errorReply(403, code::AccessDenied,
                          "refused: this login is a monitor's, which reads only");
    const BatchAnswer answer = c.submit(requests);
    if (answer.status != code::Success)
        return refused(answer, call);
    return jsonReply(200, json::object());
}

HttpReply post(ApiContext &c, std::string_view path, std::string_view body) {
    if (path == "/api/dac/enable")
        return served(c, {protocol::DacEnableRequest{}}, "DAC_Enable");
    if (path == "/api/watchdog/clear")
        return served(c, {protocol::WatchdogClearRequest{}}, "Watchdog_Clear");
    const auto doc = parseBody(body);
    if (!doc)
        return badInput("the body is not a JSON object");
    if (path == "/api/lines") {
        const auto bits = doc->contains("set") ? lineBits((*doc)["set"]) : std::nullopt;
        if (!bits || doc->size() != 1)
            return badInput("give {\"set\": {\"LINE\": 0 or 1, ...}} with lines 0-15");
        return served(c, {protocol::WriteOutputsRequest{bits->first, bits->second}},
                      "DIO_WriteOutputs");
    }
    if (path == "/api/directions") {
        const auto bits = doc->contains("output") ? lineBits((*doc)["output"]) : std::nullopt;
        if (!bits || doc->size() != 1)
            return badInput("give {\"output\": {\"LINE\": true or false, ...}} with lines 0-15");
        if (!c.operatorRole)
            return served(c, {}, "DIO_Configure");
        // The latch of those lines stays as it is: read and written in one turn
        // of the device's thread, so no other client comes between.
        const BatchAnswer read =
            c.submit(std::vector<protocol::Request>{protocol::ReadLatchRequest{}});
        protocol::WordReply latch;
        if (read.status != code::Success || !decode(read, 0, latch))
            return refused(read, "DIO_ReadLatch");
        const uint32_t inputs = bits->first & ~bits->second;
        return served(
            c, {protocol::ConfigureMaskedRequest{bits->first, latch.word & bits->first, inputs}},
            "DIO_Configure");
    }
    if (path == "/api/pulse") {
        const auto bits = doc->contains("set") ? lineBits((*doc)["set"]) : std::nullopt;
        const auto ms = doc->contains("ms") ? (*doc)["ms"] : json();
        if (!bits || doc->size() != 2 || !ms.is_number_integer() || ms < protocol::kMinPulseMs ||
            ms > protocol::kMaxPulseMs)
            return badInput("give {\"set\": {\"LINE\": 0 or 1}, \"ms\": 1 to 60000}");
        return served(c, {protocol::PulseRequest{bits->first, bits->second, ms.get<uint32_t>()}},
                      "DIO_Pulse");
    }
    if (path.substr(0, 9) == "/api/dac/" && path.size() == 10 && path[9] >= '0' &&
        path[9] < '0' + protocol::kChannelCount) {
        const auto volts = doc->contains("volts") ? (*doc)["volts"] : json();
        if (!volts.is_number() || doc->size() != 1 || !std::isfinite(volts.get<double>()))
            return badInput("give {\"volts\": NUMBER}");
        return served(c, {protocol::DacOutputRequest{path[9] - '0', volts.get<double>()}},
                      "DAC_OutputV");
    }
    return errorReply(404, code::InvalidFunction, "no such path");
}

} // namespace

HttpReply errorReply(int status, uint32_t code, std::string message) {
    return jsonReply(
        status, {{"error", {{"code", code}, {"name", errorName(code)}, {"message", message}}}});
}

HttpReply sessionReply(const std::string &name, bool operatorRole, const std::string &csrf) {
    return jsonReply(
        200, {{"name", name}, {"role", operatorRole ? "operator" : "monitor"}, {"csrf", csrf}});
}

HttpReply serveApi(ApiContext &c, std::string_view method, std::string_view path,
                   std::string_view body) {
    const bool known = path == "/api/state" || path == "/api/session" || path == "/metrics" ||
                       path == "/api/lines" || path == "/api/directions" || path == "/api/pulse" ||
                       path == "/api/watchdog/clear" || path.substr(0, 9) == "/api/dac/";
    if (!known)
        return errorReply(404, code::InvalidFunction, "no such path");
    const bool reads = path == "/api/state" || path == "/api/session" || path == "/metrics";
    if ((method == "GET") != reads || (method != "GET" && method != "POST"))
        return errorReply(405, code::InvalidFunction, reads ? "use GET" : "use POST");
    if (path == "/api/session")
        return sessionReply(c.login, c.operatorRole, c.csrf);
    if (path == "/metrics")
        return metrics(c);
    if (path == "/api/state") {
        ApiState s;
        if (const auto failed = readState(c, s))
            return refused(*failed, "DIO_ReadAll");
        return jsonReply(200, stateJson(c, s));
    }
    return post(c, path, body);
}

std::string cookieValue(std::string_view field, std::string_view name) {
    while (!field.empty()) {
        const size_t end = field.find(';');
        std::string_view part = field.substr(0, end);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name &&
            part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        field.remove_prefix(end + 1);
    }
    return {};
}

std::optional<HttpReply> readApiState(ApiContext &context, ApiState &state) {
    if (const auto failed = readState(context, state))
        return refused(*failed, "DIO_ReadAll");
    return std::nullopt;
}

std::string apiStateJson(const ApiContext &context, const ApiState &state) {
    return stateJson(context, state).dump();
}

std::string_view statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Service Unavailable";
    }
}

std::vector<std::string> webHostNames() {
    std::vector<std::string> names{"localhost"};
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' &&
        std::string_view(host) != "localhost")
        names.emplace_back(host);
    return names;
}

std::vector<std::string> webAddresses(const asio::ip::address &listen) {
    std::vector<std::string> addresses{"127.0.0.1", "::1"};
    if (!listen.is_unspecified() && !listen.is_loopback())
        addresses.push_back(listen.to_string());
    return addresses;
}

} // namespace olvane::device
