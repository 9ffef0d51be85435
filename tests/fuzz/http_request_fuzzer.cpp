// The web face's requests: bytes from a client parsed by http-parser as the
// HTTP library configures it, then the path and body served by the API
// against an emulated device, and the Cookie field looked through. Every
// answer is a known status, and every error a JSON object with its code.
#include "Device.h"
#include "HttpApi.h"

#include <http_parser.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

struct Parsed {
    std::string url;
    std::string field;
    std::string cookie;
    std::string body;
    bool inCookie = false;
    bool complete = false;
};

int onUrl(http_parser *p, const char *at, size_t n) {
    static_cast<Parsed *>(p->data)->url.append(at, n);
    return 0;
}
int onField(http_parser *p, const char *at, size_t n) {
    auto *r = static_cast<Parsed *>(p->data);
    r->field.assign(at, n);
    r->inCookie = r->field == "Cookie" || r->field == "cookie";
    return 0;
}
int onValue(http_parser *p, const char *at, size_t n) {
    auto *r = static_cast<Parsed *>(p->data);
    if (r->inCookie)
        r->cookie.append(at, n);
    return 0;
}
int onBody(http_parser *p, const char *at, size_t n) {
    auto *r = static_cast<Parsed *>(p->data);
    if (r->body.size() + n > 64 * 1024)
        return 1;
    r->body.append(at, n);
    return 0;
}
int onComplete(http_parser *p) {
    static_cast<Parsed *>(p->data)->complete = true;
    return 1; // one request at a time, as the face serves them
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane;
    http_parser_settings settings{};
    settings.on_url = onUrl;
    settings.on_header_field = onField;
    settings.on_header_value = onValue;
    settings.on_body = onBody;
    settings.on_message_complete = onComplete;
    Parsed parsed;
    http_parser parser{};
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &parsed;
    http_parser_execute(&parser, &settings, reinterpret_cast<const char *>(data), size);
    if (!parsed.complete)
        return 0;
    (void)device::cookieValue(parsed.cookie, "__Host-olvane-session");
    device::Device dev("OLV-000001", protocol::kDefaultPort, device::defaultRanges(),
                       device::InputMode::Pattern, 4, device::Device::Clock::now());
    device::ApiCounters counters;
    device::ApiContext context{
        [&](std::span<const protocol::Request> requests) {
            device::BatchAnswer batch;
            for (const auto &request : requests) {
                batch.answers.push_back(dev.serve(request, device::Device::Clock::now()));
                if ((batch.status = batch.answers.back().status) != 0)
                    break;
            }
            return batch;
        },
        dev.identity(),
        "fuzz",
        (size & 1) != 0,
        "",
        counters,
        [] { return device::SessionCounts{}; },
    };
    const std::string path = parsed.url.substr(0, parsed.url.find('?'));
    const auto method = http_method_str(static_cast<http_method>(parser.method));
    const device::HttpReply reply = device::serveApi(context, method, path, parsed.body);
    if (device::statusText(reply.status).empty())
        std::abort();
    if (reply.status >= 400) {
        const auto doc = nlohmann::json::parse(reply.body, nullptr, false);
        if (!doc.is_object() || !doc.contains("error") || !doc["error"]["code"].is_number())
            std::abort();
    }
    return 0;
}
