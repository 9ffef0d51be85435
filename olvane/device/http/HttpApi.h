// What the web face answers, apart from the HTTP library: the JSON API's
// bodies in and out, the metrics and the page. serveApi is what parses a
// request's path and body, so the fuzz target drives it directly.
#pragma once

#include "core/Answer.h"
#include "protocol/Operations.h"

#include <asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvane::device {

struct HttpReply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The face's own counts, for the metrics.
struct ApiCounters {
    std::map<int, uint64_t> requests;         // by HTTP status
    std::map<std::string, uint64_t> refusals; // by reason
};

struct SessionCounts {
    size_t operators = 0;
    size_t monitors = 0;
    size_t tcp = 0; // sessions on our own port, of any role
    uint64_t saves = 0;
    uint64_t saveFailures = 0;
};

// One request's view of the device: the one door, and who asks.
struct ApiContext {
    std::function<BatchAnswer(std::span<const protocol::Request>)> submit;
    protocol::Identity identity;
    std::string login;
    bool operatorRole = false;
    std::string csrf;
    ApiCounters &counters;
    std::function<SessionCounts()> sessions;
};

// The device as GET /api/state tells it.
struct ApiState {
    uint32_t levels = 0;
    uint32_t direction = 0; // 1: input
    uint32_t latch = 0;
    protocol::DacOutputsReply dac;
    std::array<protocol::RangeReply, protocol::kChannelCount> ranges;
    protocol::WatchdogReply watchdog;
    // What --name and --dac-name gave, by DEVICE_NAMES's index (lines, then
    // channels); empty where the device has none.
    std::array<std::string, protocol::kLineCount + protocol::kChannelCount> names;
};

// Reads the whole state in one batch through the one door; the error reply
// when the device refuses or fails.
std::optional<HttpReply> readApiState(ApiContext &context, ApiState &state);
// The JSON text of GET /api/state for that state and login.
std::string apiStateJson(const ApiContext &context, const ApiState &state);

// GET /api/state, /api/session, /metrics and the POSTs of the API; 404 for
// any other path, 405 for a method the path does not take.
HttpReply serveApi(ApiContext &context, std::string_view method, std::string_view path,
                   std::string_view body);

// {"error": {"code": 21, "name": "ERROR_NOT_READY", "message": "..."}}.
HttpReply errorReply(int status, uint32_t code, std::string message);
// {"name": ..., "role": ..., "csrf": ...}: who a login is.
HttpReply sessionReply(const std::string &name, bool operatorRole, const std::string &csrf);
// The page ("/"), its style ("/page.css") and its script ("/page.js");
// nothing for another path.
std::optional<HttpReply> pageReply(std::string_view path);
// The value of the cookie of that name in a Cookie field ("a=1; b=2");
// empty when it has none.
std::string cookieValue(std::string_view field, std::string_view name);
// "Not Found" for 404.
std::string_view statusText(int status);

// The names and addresses a certificate the device makes holds.
std::vector<std::string> webHostNames();
std::vector<std::string> webAddresses(const asio::ip::address &listen);

} // namespace olvane::device
