#include "HttpFace.h"

#include "HttpApi.h"
#include "WebCertificate.h"

#include "Connection.h"
#include "DeviceHub.h"
#include "access/AuditLog.h"
#include "core/ChangeStream.h"
#include "secret/WebPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <restinio/all.hpp>
#include <restinio/helpers/http_field_parsers/basic_auth.hpp>
#include <restinio/tls.hpp>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <map>
#include <stdexcept>
#include <unordered_map>

namespace olvane::device {

namespace {

using Clock = std::chrono::steady_clock;
using restinio::request_handle_t;

// A browser holds about six connections to a host; a few more for a second tab.
constexpr size_t kConnectionsPerAddress = 8;
constexpr size_t kMaxHeaderBytes = 8 * 1024;
constexpr size_t kMaxBodyBytes = 4 * 1024;
constexpr std::chrono::minutes kSessionIdle{15};
// Failed logins: after this many in a row from an address or for a name,
// each next try waits twice as long as the last, up to a minute.
constexpr int kFreeFailures = 3;
constexpr std::chrono::seconds kMaxLockout{60};
constexpr size_t kMaxThrottled = 4096;

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : raw) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return text;
}

bool sameText(const std::string &a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Throttle {
    struct Entry {
        int failures = 0;
        Clock::time_point until{};
        Clock::time_point last{};
    };
    std::unordered_map<std::string, Entry> entries;

    Clock::duration wait(const std::string &who, Clock::time_point now) const {
        const auto it = entries.find(who);
        return it == entries.end() || it->second.until <= now ? Clock::duration::zero()
                                                              : it->second.until - now;
    }
    void failed(const std::string &who, Clock::time_point now) {
        if (entries.size() >= kMaxThrottled && !entries.count(who)) {
            // Forget the oldest before taking a new one, so the table stays bounded.
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.last < oldest->second.last)
                    oldest = it;
            entries.erase(oldest);
        }
        Entry &e = entries[who];
        ++e.failures;
        e.last = now;
        if (e.failures > kFreeFailures) {
            const int doublings = std::min(e.failures - kFreeFailures - 1, 6);
            e.until =
                now + std::min<Clock::duration>(std::chrono::seconds(1 << doublings), kMaxLockout);
        }
    }
    void succeeded(const std::string &who) { entries.erase(who); }
};

struct Login {
    SharedKey key; // null: a device without keys, where anyone is an operator
    std::string name;
    std::string csrf; // empty for HTTP Basic, which a browser never sends by itself
    bool session = false;
};

// One client's event stream: its response, open until the client goes, its
// key changes or it logs out, and the state as last told.
struct EventStream {
    std::optional<restinio::response_builder_t<restinio::chunked_output_t>> out;
    Subscription subscription;
    Login login;
    std::string token; // the session's, empty for HTTP Basic
    ApiState state;
    bool ended = false;
    // A write is under way: changes wait in the subscription's bounded queue
    // (which reports what it drops as lost), never in the library's buffers.
    bool writing = false;
};

// A comment line often enough that a dead peer is noticed and proxies keep
// the stream open.
constexpr std::chrono::seconds kKeepAlive{15};

const char *kindName(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Levels:
        return "levels";
    case ChangeKind::Latch:
        return "latch";
    case ChangeKind::Directions:
        return "directions";
    case ChangeKind::Volts:
        return "volts";
    case ChangeKind::Enable:
        return "enable";
    case ChangeKind::Watchdog:
        return "watchdog";
    case ChangeKind::PulsesStarted:
        return "pulses_started";
    case ChangeKind::PulsesEnded:
        return "pulses_ended";
    case ChangeKind::Lost:
        return "lost";
    case ChangeKind::Snapshot:
        return "snapshot";
    }
    return "change";
}

void apply(ApiState &s, const DeviceState &d) {
    s.levels = d.levels;
    s.latch = d.latch;
    s.direction = d.direction;
    s.dac.volts = d.volts;
    s.dac.enabled = d.enabled ? 1 : 0;
    s.watchdog.armed = d.armed ? 1 : 0;
    s.watchdog.tripped = d.tripped ? 1 : 0;
    s.watchdog.trips = d.trips;
}

// Counts the open connections, in all and per address, for the budget and
// the per-address rule. Kept by shared_ptr, as the library holds it too.
struct Counts {
    asio::io_context *io = nullptr;
    uint16_t port = 0;
    // Connections between accept and the end of their TLS handshake, which
    // the library does not time: each is cut off at the frame deadline.
    std::map<asio::ip::tcp::endpoint, std::unique_ptr<asio::steady_timer>> pending;
    size_t open = 0;
    std::map<asio::ip::address, size_t> perAddress;
    std::map<uint64_t, asio::ip::address> byId;
    std::vector<Cidr> allow;
    std::function<bool()> room;
    AuditLog *audit = nullptr;
    uint64_t refused = 0;
};

// Shuts down the socket of ours whose peer is that endpoint, if one is still
// open: the library's handshake then fails and the connection ends.
void cutOff(const asio::ip::tcp::endpoint &peer, uint16_t port) {
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        sockaddr_storage remote{};
        sockaddr_storage local{};
        socklen_t size = sizeof remote;
        socklen_t localSize = sizeof local;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0)
            continue;
        asio::ip::tcp::endpoint them;
        asio::ip::tcp::endpoint us;
        if (size > them.capacity() || localSize > us.capacity())
            continue;
        std::memcpy(them.data(), &remote, size);
        std::memcpy(us.data(), &local, localSize);
        if (them == peer && us.port() == port)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(dir);
}

void released(Counts &c, const asio::ip::address &address) {
    --c.open;
    if (--c.perAddress[address] == 0)
        c.perAddress.erase(address);
}

struct Listener {
    std::shared_ptr<Counts> counts;
    void state_changed(const restinio::connection_state::notice_t &notice) noexcept {
        Counts &c = *counts;
        const auto address = notice.remote_endpoint().address();
        if (restinio::holds_alternative<restinio::connection_state::accepted_t>(notice.cause())) {
            // Counted since the blocker let it in; only the deadline goes.
            if (c.pending.erase(notice.remote_endpoint()) == 0) {
                ++c.open;
                ++c.perAddress[address];
            }
            c.byId[notice.connection_id()] = address;
        } else if (restinio::holds_alternative<restinio::connection_state::closed_t>(
                       notice.cause())) {
            if (c.byId.erase(notice.connection_id()) > 0)
                released(c, address);
        }
    }
};

struct Blocker {
    std::shared_ptr<Counts> counts;
    restinio::ip_blocker::inspection_result_t
    inspect(const restinio::ip_blocker::incoming_info_t &info) noexcept {
        Counts &c = *counts;
        const auto address = info.remote_endpoint().address();
        const char *why = nullptr;
        if (!c.allow.empty() && std::none_of(c.allow.begin(), c.allow.end(),
                                             [&](const Cidr &b) { return b.contains(address); }))
            why = "not allowed";
        else if (c.perAddress.count(address) && c.perAddress[address] >= kConnectionsPerAddress)
            why = "too many connections from this address";
        else if (c.room && !c.room())
            why = "no descriptors to spare";
        if (!why) {
            ++c.open;
            ++c.perAddress[address];
            auto timer = std::make_unique<asio::steady_timer>(*c.io, kFrameDeadline);
            const auto peer = info.remote_endpoint();
            timer->async_wait(
                [weak = std::weak_ptr<Counts>(counts), peer](const asio::error_code &ec) {
                    const auto c = weak.lock();
                    if (ec || !c)
                        return;
                    cutOff(peer, c->port);
                    c->pending.erase(peer);
                    released(*c, peer.address());
                });
            c.pending[peer] = std::move(timer);
            return restinio::ip_blocker::allow();
        }
        ++c.refused;
        if (c.audit) {
            const std::string who = addressText(address);
            c.audit->refusal(who, "http connection refused peer=" + who + " reason=" + why);
        }
        return restinio::ip_blocker::deny();
    }
};

template <typename Base> struct FaceTraits : Base {
    using connection_state_listener_t = Listener;
    using ip_blocker_t = Blocker;
};
using TlsTraits = FaceTraits<
    restinio::single_thread_tls_traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>>;
using PlainTraits = FaceTraits<
    restinio::single_thread_traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t>>;

struct Server {
    virtual ~Server() = default;
};
template <typename Traits> struct ServerOf : Server {
    template <typename Settings>
    ServerOf(asio::io_context &io, Settings &&settings)
        : server(restinio::external_io_context(io), std::forward<Settings>(settings)) {
        server.open_sync();
    }
    ~ServerOf() override {
        try {
            server.close_sync();
        } catch (...) {
        }
    }
    restinio::http_server_t<Traits> server;
};

} // namespace

struct HttpFace::Impl : std::enable_shared_from_this<HttpFace::Impl> {
    Impl(asio::io_context &io, const HttpOptions &options, HttpReach r)
        : io(io), options(options), reach(std::move(r)), counts(std::make_shared<Counts>()) {
        counts->allow = options.allow;
        counts->room = reach.roomForConnection;
        counts->audit = &reach.policy.audit;
        counts->io = &io;
        if (RAND_bytes(cacheKey, sizeof cacheKey) != 1)
            throw std::runtime_error("no random bytes from OpenSSL");
    }
    ~Impl() { OPENSSL_cleanse(cacheKey, sizeof cacheKey); }

    asio::io_context &io;
    HttpOptions options;
    HttpReach reach;
    std::shared_ptr<Counts> counts;
    std::unique_ptr<Server> server;
    asio::ip::tcp::endpoint bound;
    std::string fingerprint;
    std::unordered_map<std::string, Login> sessions; // by cookie token
    std::unordered_map<std::string, Clock::time_point> lastUse;
    Throttle byAddress;
    Throttle byName;
    // The keys whose password a request passed lately, by name: an HMAC of
    // the password under a key of this process, so that HTTP Basic costs
    // one scrypt per key and password rather than one per request.
    std::unordered_map<std::string, std::pair<const Key *, std::string>> checked;
    unsigned char cacheKey[32];
    ApiCounters counters;
    std::unordered_map<uint64_t, std::shared_ptr<EventStream>> streams;
    uint64_t nextStream = 1;
    std::unique_ptr<asio::steady_timer> keepAlive;

    void open();
    ApiContext contextFor(const Login &who, const Asker &asker);
    restinio::request_handling_status_t startStream(const request_handle_t &req, const Login &who,
                                                    const std::string &peer);
    // Sends what the stream's subscription holds.
    void pump(uint64_t id);
    void send(uint64_t id, std::string text);
    void endStream(uint64_t id, const char *why);
    void sendKeepAlives();
    restinio::request_handling_status_t handle(const request_handle_t &req);
    std::string cookieName() const {
        return options.plain ? "olvane-session" : "__Host-olvane-session";
    }
    std::optional<Login> loginOf(const request_handle_t &req, const std::string &peer);
    std::string passwordMac(std::string_view password) const;
    bool passwordMatches(const SharedKey &key, std::string_view password);
    restinio::request_handling_status_t login(const request_handle_t &req, const std::string &peer,
                                              const asio::ip::address &address);
    restinio::request_handling_status_t logout(const request_handle_t &req, const Login &who);
    void dropIdleSessions(Clock::time_point now);
};

namespace {

template <typename Builder> Builder &withHeaders(Builder &response, const char *type) {
    response.append_header(restinio::http_field::content_type, type)
        .append_header("Content-Security-Policy",
                       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                       "form-action 'self'")
        .append_header("X-Content-Type-Options", "nosniff")
        .append_header("X-Frame-Options", "DENY")
        .append_header("Referrer-Policy", "no-referrer")
        .append_header(restinio::http_field::cache_control, "no-store");
    return response;
}

restinio::request_handling_status_t reply(const request_handle_t &req, const HttpReply &r) {
    auto response = req->create_response(restinio::http_status_line_t{
        restinio::http_status_code_t{static_cast<std::uint16_t>(r.status)},
        std::string(statusText(r.status))});
    withHeaders(response, r.type.c_str());
    for (const auto &[name, value] : r.headers)
        response.append_header(name, value);
    response.set_body(r.body);
    return response.done();
}

std::string fieldOf(const request_handle_t &req, restinio::http_field_t field) {
    return std::string(req->header().get_field_or(field, ""));
}

std::string fieldOf(const request_handle_t &req, const char *name) {
    return std::string(req->header().get_field_or(std::string(name), ""));
}

size_t headerBytes(const request_handle_t &req) {
    size_t total = req->header().request_target().size();
    req->header().for_each_field([&](const restinio::http_header_field_t &f) {
        total += f.name().size() + f.value().size() + 4;
    });
    return total;
}

} // namespace

std::string HttpFace::Impl::passwordMac(std::string_view password) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), cacheKey, sizeof cacheKey,
              reinterpret_cast<const unsigned char *>(password.data()), password.size(), mac,
              &size))
        return {};
    std::string text(reinterpret_cast<const char *>(mac), size);
    OPENSSL_cleanse(mac, sizeof mac);
    return text;
}

bool HttpFace::Impl::passwordMatches(const SharedKey &key, std::string_view password) {
    const std::string mac = passwordMac(password);
    const auto it = checked.find(key->name);
    if (!mac.empty() && it != checked.end() && it->second.first == key.get() &&
        sameText(it->second.second, mac))
        return true;
    if (!secret::checkWebPassword(key->web, password))
        return false;
    if (!mac.empty())
        checked[key->name] = {key.get(), mac};
    return true;
}

void HttpFace::Impl::dropIdleSessions(Clock::time_point now) {
    for (auto it = lastUse.begin(); it != lastUse.end();) {
        if (now - it->second > kSessionIdle) {
            sessions.erase(it->first);
            it = lastUse.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<Login> HttpFace::Impl::loginOf(const request_handle_t &req, const std::string &peer) {
    const auto address = req->remote_endpoint().address();
    if (!reach.policy.secured())
        return Login{nullptr, "anyone", {}, false};
    const auto now = Clock::now();
    dropIdleSessions(now);
    const std::string token = cookieValue(fieldOf(req, restinio::http_field::cookie), cookieName());
    if (!token.empty()) {
        const auto it = sessions.find(token);
        if (it != sessions.end() && usableFrom(*it->second.key, address)) {
            lastUse[token] = now;
            return it->second;
        }
    }
    if (req->header().has_field(restinio::http_field::authorization)) {
        using namespace restinio::http_field_parsers::basic_auth;
        const auto params = try_extract_params(*req, restinio::http_field::authorization);
        if (!params)
            return std::nullopt;
        const SharedKey key = findKey(*reach.policy.keys, params->username);
        const std::string name = key ? key->name : std::string("?");
        const auto wait = std::max(byAddress.wait(peer, now), byName.wait(name, now));
        bool ok = false;
        std::string why = "throttled";
        if (wait == Clock::duration::zero()) {
            why = !key                         ? "unknown name"
                  : key->web.empty()           ? "no web password"
                  : !usableFrom(*key, address) ? "not from here"
                                               : "wrong password";
            ok = key && !key->web.empty() && usableFrom(*key, address) &&
                 passwordMatches(key, params->password);
        }
        if (ok) {
            byAddress.succeeded(peer);
            byName.succeeded(name);
            return Login{key, key->name, {}, false};
        }
        if (why != "throttled") {
            byAddress.failed(peer, now);
            byName.failed(name, now);
        }
        ++counters.refusals["login"];
        reach.policy.audit.refusal(peer, "http login refused peer=" + peer + " name=" + name +
                                             " reason=" + why);
    }
    return std::nullopt;
}

restinio::request_handling_status_t HttpFace::Impl::login(const request_handle_t &req,
                                                          const std::string &peer,
                                                          const asio::ip::address &address) {
    const auto form =
        restinio::try_parse_query<restinio::parse_query_traits::javascript_compatible>(req->body());
    if (!form)
        return reply(req, errorReply(400, code::InvalidParameter, "the login form is malformed"));
    const auto name = form->get_param("name");
    const auto password = form->get_param("password");
    if (!name || !password)
        return reply(req, errorReply(400, code::InvalidParameter, "give name and password"));
    if (!reach.policy.secured())
        return reply(req, errorReply(400, code::InvalidParameter,
                                     "this device has no keys: no login is needed"));
    const auto now = Clock::now();
    const SharedKey key = findKey(*reach.policy.keys, std::string(*name));
    const std::string who = key ? key->name : std::string("?");
    const auto wait = std::max(byAddress.wait(peer, now), byName.wait(who, now));
    if (wait > Clock::duration::zero()) {
        ++counters.refusals["throttled"];
        reach.policy.audit.refusal(peer, "http login refused peer=" + peer + " name=" + who +
                                             " reason=throttled");
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        HttpReply r =
            errorReply(429, code::Busy,
                       "too many failed logins: try again in " + std::to_string(seconds) + " s");
        r.headers.emplace_back("Retry-After", std::to_string(seconds));
        return reply(req, r);
    }
    const char *why = !key                               ? "unknown name"
                      : key->web.empty()                 ? "no web password"
                      : !usableFrom(*key, address)       ? "not from here"
                      : !passwordMatches(key, *password) ? "wrong password"
                                                         : nullptr;
    if (why) {
        byAddress.failed(peer, now);
        byName.failed(who, now);
        ++counters.refusals["login"];
        reach.policy.audit.refusal(peer, "http login refused peer=" + peer + " name=" + who +
                                             " reason=" + why);
        return reply(req, errorReply(401, code::AccessDenied, "wrong name or password"));
    }
    byAddress.succeeded(peer);
    byName.succeeded(who);
    dropIdleSessions(now);
    if (sessions.size() >= static_cast<size_t>(options.sessions)) {
        ++counters.refusals["sessions"];
        return reply(req, errorReply(503, code::Busy,
                                     "all " + std::to_string(options.sessions) +
                                         " web sessions are in use: log out elsewhere or wait"));
    }
    if (key->sessions) {
        const auto held = std::count_if(sessions.begin(), sessions.end(),
                                        [&](const auto &s) { return s.second.name == key->name; });
        if (held >= *key->sessions) {
            ++counters.refusals["sessions"];
            return reply(req, errorReply(503, code::Busy,
                                         "the key's " + std::to_string(*key->sessions) +
                                             " sessions are in use: log out elsewhere or wait"));
        }
    }
    const std::string token = randomHex(32);
    const std::string csrf = randomHex(32);
    if (token.empty() || csrf.empty())
        return reply(req, errorReply(503, code::GenFailure, "no random bytes for a session"));
    sessions[token] = Login{key, key->name, csrf, true};
    lastUse[token] = now;
    reach.policy.audit.event("http session started peer=" + peer + " key=" + key->name +
                             " role=" + (key->role == Role::Operator ? "operator" : "monitor"));
    HttpReply r = sessionReply(key->name, key->role == Role::Operator, csrf);
    r.headers.emplace_back(
        "Set-Cookie", cookieName() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                          std::to_string(std::chrono::seconds(kSessionIdle).count()) +
                          (options.plain ? "" : "; Secure"));
    return reply(req, r);
}

restinio::request_handling_status_t HttpFace::Impl::logout(const request_handle_t &req,
                                                           const Login &who) {
    const std::string token = cookieValue(fieldOf(req, restinio::http_field::cookie), cookieName());
    if (who.session && sessions.erase(token) > 0) {
        lastUse.erase(token);
        reach.policy.audit.event("http session ended key=" + who.name + " reason=logout");
    }
    HttpReply r{200, "application/json", "{}\n", {}};
    r.headers.emplace_back("Set-Cookie", cookieName() +
                                             "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" +
                                             std::string(options.plain ? "" : "; Secure"));
    return reply(req, r);
}

restinio::request_handling_status_t HttpFace::Impl::handle(const request_handle_t &req) {
    const auto address = req->remote_endpoint().address();
    const std::string peer = addressText(address);
    const auto method = req->header().method();
    const std::string path(req->header().path());
    const bool post = method == restinio::http_method_post();
    const auto answer = [&](const HttpReply &r) {
        ++counters.requests[r.status];
        return reply(req, r);
    };
    if (headerBytes(req) > kMaxHeaderBytes)
        return answer(
            errorReply(431, code::InvalidParameter, "the request line and headers pass 8 KiB"));
    if (post) {
        // A browser names the page a POST comes from; any but ours is refused,
        // whatever cookie it carries.
        const std::string origin = fieldOf(req, restinio::http_field::origin);
        const std::string host = fieldOf(req, restinio::http_field::host);
        const std::string own = std::string(options.plain ? "http://" : "https://") + host;
        const std::string site = fieldOf(req, "Sec-Fetch-Site");
        if ((!origin.empty() && origin != own) || site == "cross-site" || site == "same-site") {
            ++counters.refusals["origin"];
            reach.policy.audit.refusal(peer, "http request refused peer=" + peer +
                                                 " reason=another origin");
            return answer(errorReply(403, code::AccessDenied,
                                     "refused: the request came from another site's page"));
        }
    }
    if (method == restinio::http_method_get())
        if (auto page = pageReply(path))
            return answer(*page);
    if (post && path == "/login") {
        ++counters.requests[200];
        return login(req, peer, address);
    }
    const std::optional<Login> who = loginOf(req, peer);
    if (!who) {
        ++counters.refusals["login"];
        HttpReply r = errorReply(401, code::AccessDenied,
                                 "log in: a session cookie from POST /login, or HTTP Basic "
                                 "with a key's name and web password");
        return answer(r);
    }
    if (post && who->session && !sameText(who->csrf, fieldOf(req, "X-CSRF-Token"))) {
        ++counters.refusals["csrf"];
        reach.policy.audit.refusal(peer, "http request refused peer=" + peer + " key=" + who->name +
                                             " reason=no CSRF token");
        return answer(errorReply(403, code::AccessDenied,
                                 "refused: the request lacks this session's CSRF token"));
    }
    if (post && path == "/logout") {
        ++counters.requests[200];
        const std::string token =
            cookieValue(fieldOf(req, restinio::http_field::cookie), cookieName());
        std::vector<uint64_t> ended;
        for (const auto &[id, stream] : streams)
            if (who->session && !token.empty() && stream->token == token)
                ended.push_back(id);
        for (const uint64_t id : ended)
            endStream(id, "logout");
        return logout(req, *who);
    }
    const Asker asker{Face::Http, peer, who->key.get()};
    if (method == restinio::http_method_get() && path == "/api/events")
        return startStream(req, *who, peer);
    ApiContext context = contextFor(*who, asker);
    if (post && req->body().size() > kMaxBodyBytes)
        return answer(errorReply(413, code::InvalidParameter, "the body passes 4 KiB"));
    return answer(serveApi(context,
                           post                                    ? "POST"
                           : method == restinio::http_method_get() ? "GET"
                                                                   : "OTHER",
                           path, req->body()));
}

ApiContext HttpFace::Impl::contextFor(const Login &who, const Asker &asker) {
    return ApiContext{
        [this, asker](std::span<const protocol::Request> requests) {
            return reach.hub.door->submit(asker, requests);
        },
        reach.identity,
        who.name,
        !who.key || who.key->role == Role::Operator,
        who.csrf,
        counters,
        [this] {
            SessionCounts c;
            for (const auto &[_, s] : sessions)
                ++(s.key && s.key->role == Role::Monitor ? c.monitors : c.operators);
            c.tcp = reach.hub.connections.size();
            const StateWriter *writer = reach.hub.core.stateWriter();
            c.saves = writer ? writer->saves() : 0;
            c.saveFailures = writer ? writer->failures() : 0;
            return c;
        },
    };
}

restinio::request_handling_status_t HttpFace::Impl::startStream(const request_handle_t &req,
                                                                const Login &who,
                                                                const std::string &peer) {
    if (streams.size() >= static_cast<size_t>(options.sessions)) {
        ++counters.requests[503];
        ++counters.refusals["sessions"];
        return reply(req, errorReply(503, code::Busy,
                                     "all " + std::to_string(options.sessions) +
                                         " event streams are in use: close another page"));
    }
    auto stream = std::make_shared<EventStream>();
    stream->login = who;
    if (who.session)
        stream->token = cookieValue(fieldOf(req, restinio::http_field::cookie), cookieName());
    // The peer's text lives in the stream's context only while this runs.
    ApiContext context = contextFor(who, Asker{Face::Http, peer, who.key.get()});
    if (auto failed = readApiState(context, stream->state)) {
        ++counters.requests[failed->status];
        return reply(req, *failed);
    }
    ++counters.requests[200];
    const uint64_t id = nextStream++;
    stream->out.emplace(req->create_response<restinio::chunked_output_t>());
    withHeaders(*stream->out, "text/event-stream");
    stream->out->append_chunk("retry: 2000\nevent: snapshot\ndata: {\"state\":" +
                              apiStateJson(context, stream->state) + "}\n\n");
    // Subscribed in the same turn of the device's thread as the read, so no
    // change falls between the snapshot and the first event.
    stream->subscription = reach.hub.door->subscribe(kEveryChange, [weak = weak_from_this(), id] {
        if (const auto self = weak.lock())
            asio::post(self->io, [weak, id] {
                if (const auto face = weak.lock())
                    face->pump(id);
            });
    });
    streams.emplace(id, stream);
    send(id, {});
    reach.policy.audit.event("http event stream started peer=" + peer + " key=" + who.name);
    return restinio::request_accepted();
}

void HttpFace::Impl::pump(uint64_t id) {
    const auto it = streams.find(id);
    if (it == streams.end())
        return;
    EventStream &stream = *it->second;
    if (stream.writing)
        return;
    std::string text;
    Asker asker{Face::Http, "", stream.login.key.get()};
    const ApiContext context = contextFor(stream.login, asker);
    for (const Change &change : stream.subscription.take()) {
        const std::string seq = std::to_string(change.sequence);
        if (change.kind == ChangeKind::Lost) {
            text += "event: lost\ndata: {\"sequence\":" + seq +
                    ",\"lost\":" + std::to_string(change.lost) + "}\n\n";
            continue;
        }
        apply(stream.state, change.state);
        std::string extra;
        if (change.kind == ChangeKind::Volts)
            extra = ",\"channel\":" + std::to_string(change.channel);
        if (change.kind == ChangeKind::PulsesStarted || change.kind == ChangeKind::PulsesEnded)
            extra = ",\"lines\":" + std::to_string(change.lines);
        text += "id: " + seq +
                "\nevent: " + (change.kind == ChangeKind::Snapshot ? "snapshot" : "change") +
                "\ndata: {\"sequence\":" + seq + ",\"kind\":\"" + kindName(change.kind) + "\"" +
                extra + ",\"state\":" + apiStateJson(context, stream.state) + "}\n\n";
    }
    if (!text.empty())
        send(id, std::move(text));
}

void HttpFace::Impl::send(uint64_t id, std::string text) {
    const auto it = streams.find(id);
    if (it == streams.end() || it->second->ended || it->second->writing)
        return;
    try {
        if (!text.empty())
            it->second->out->append_chunk(std::move(text));
        it->second->writing = true;
        it->second->out->flush([weak = weak_from_this(), id](const asio::error_code &ec) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (ec) {
                self->endStream(id, "gone");
                return;
            }
            if (const auto s = self->streams.find(id); s != self->streams.end())
                s->second->writing = false;
            self->pump(id);
        });
    } catch (const std::exception &) {
        endStream(id, "gone");
    }
}

void HttpFace::Impl::endStream(uint64_t id, const char *why) {
    const auto it = streams.find(id);
    if (it == streams.end())
        return;
    const auto stream = it->second;
    streams.erase(it);
    stream->subscription = Subscription();
    if (!stream->ended) {
        stream->ended = true;
        try {
            stream->out->done();
        } catch (const std::exception &) {
        }
    }
    if (std::string_view(why) != "gone")
        reach.policy.audit.event("http event stream ended key=" + stream->login.name +
                                 " reason=" + why);
}

void HttpFace::Impl::sendKeepAlives() {
    keepAlive->expires_after(kKeepAlive);
    keepAlive->async_wait([weak = weak_from_this()](const asio::error_code &ec) {
        const auto self = weak.lock();
        if (ec || !self)
            return;
        std::vector<uint64_t> ids;
        for (const auto &[id, _] : self->streams)
            ids.push_back(id);
        for (const uint64_t id : ids)
            self->send(id, ": keep-alive\n\n");
        self->sendKeepAlives();
    });
}

void HttpFace::Impl::open() {
    const auto limits = restinio::incoming_http_msg_limits_t{}
                            .max_url_size(kMaxHeaderBytes)
                            .max_field_name_size(1024)
                            .max_field_value_size(kMaxHeaderBytes)
                            .max_field_count(64)
                            // Past kMaxBodyBytes the face answers 413; past
                            // this the library closes the connection.
                            .max_body_size(16 * kMaxBodyBytes);
    const auto configure = [&](auto &&settings) {
        settings.address(options.endpoint->address())
            .port(options.endpoint->port())
            .incoming_http_msg_limits(limits)
            // A request must be whole within our port's frame deadline.
            .read_next_http_message_timelimit(kFrameDeadline)
            .write_http_response_timelimit(std::chrono::seconds(10))
            .handle_request_timeout(std::chrono::seconds(10))
            .max_pipelined_requests(1)
            .connection_state_listener(std::make_shared<Listener>(Listener{counts}))
            .ip_blocker(std::make_shared<Blocker>(Blocker{counts}))
            .acceptor_post_bind_hook([this](asio::ip::tcp::acceptor &acceptor) {
                bound = acceptor.local_endpoint();
                counts->port = bound.port();
            })
            .request_handler([this](const request_handle_t &req) {
                try {
                    return handle(req);
                } catch (const std::exception &e) {
                    reach.policy.audit.event(std::string("http request failed: ") + e.what());
                    return reply(req, errorReply(500, code::GenFailure, "the request failed"));
                }
            });
    };
    if (options.plain) {
        restinio::server_settings_t<PlainTraits> settings;
        configure(settings);
        server = std::make_unique<ServerOf<PlainTraits>>(io, std::move(settings));
        return;
    }
    Result<WebCertificate> cert =
        !options.certFile.empty()
            ? loadWebCertificate(options.certFile, options.keyFile)
            : deviceWebCertificate(reach.stateDir, reach.identity.serial, webHostNames(),
                                   webAddresses(options.endpoint->address()));
    if (!cert)
        throw std::runtime_error("web certificate: " + cert.text());
    fingerprint = cert->fingerprint;
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
    tls.use_certificate_chain(asio::buffer(cert->certificatePem));
    tls.use_private_key(asio::buffer(cert->keyPem), asio::ssl::context::pem);
    restinio::server_settings_t<TlsTraits> settings;
    configure(settings);
    settings.tls_context(std::move(tls));
    server = std::make_unique<ServerOf<TlsTraits>>(io, std::move(settings));
}

HttpFace::HttpFace(asio::io_context &io, const HttpOptions &options, HttpReach reach)
    : impl_(std::make_shared<Impl>(io, options, std::move(reach))) {
    impl_->open();
    impl_->keepAlive = std::make_unique<asio::steady_timer>(io);
    impl_->sendKeepAlives();
}

HttpFace::~HttpFace() {
    impl_->keepAlive.reset();
    for (auto &[_, stream] : impl_->streams)
        stream->subscription = Subscription();
    impl_->streams.clear();
    impl_->server.reset();
}

asio::ip::address HttpFace::address() const {
    return impl_->bound.address();
}

uint16_t HttpFace::port() const {
    return impl_->bound.port();
}

std::string HttpFace::url() const {
    const auto a = address();
    std::string host = a.is_unspecified() ? (a.is_v6() ? "::1" : "127.0.0.1") : a.to_string();
    if (a.is_v6())
        host = "[" + host + "]";
    return std::string(impl_->options.plain ? "http://" : "https://") + host + ":" +
           std::to_string(port()) + "/";
}

const std::string &HttpFace::fingerprint() const {
    return impl_->fingerprint;
}

size_t HttpFace::connections() const {
    return impl_->counts->open;
}

void HttpFace::keysChanged() {
    Impl &f = *impl_;
    f.checked.clear();
    std::vector<uint64_t> ended;
    for (const auto &[id, stream] : f.streams) {
        const Login &who = stream->login;
        if (!who.key)
            continue;
        const SharedKey now =
            f.reach.policy.keys ? findKey(*f.reach.policy.keys, who.name) : nullptr;
        if (now && sameKey(*now, *who.key))
            stream->login.key = now;
        else
            ended.push_back(id);
    }
    for (const uint64_t id : ended)
        f.endStream(id, "key changed");
    for (auto it = f.sessions.begin(); it != f.sessions.end();) {
        const SharedKey now =
            f.reach.policy.keys ? findKey(*f.reach.policy.keys, it->second.name) : nullptr;
        if (now && sameKey(*now, *it->second.key)) {
            it->second.key = now;
            ++it;
            continue;
        }
        f.reach.policy.audit.event("http session ended key=" + it->second.name +
                                   " reason=key changed");
        f.lastUse.erase(it->first);
        it = f.sessions.erase(it);
    }
}

} // namespace olvane::device
