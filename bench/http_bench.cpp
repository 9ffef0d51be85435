// The web face's figures against olvane-device (no keys, so no login):
//   events  a write on our own port to its event at an SSE client: median
//   idle    100 idle SSE subscribers: the device's CPU over 10 s, and its RSS
//           with them beside without
//   write   POST /api/lines over one kept-alive HTTPS connection beside the
//           same masked write (DIO_WriteOutputs) through libOlvane on our
//           own port, in interleaved blocks; the ratio of medians per block.
// The bench and the device run on one core (Pinning.h), so both sides are
// measured as a board with one core would run them.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Pinning.h"
#include "ProcessStatus.h"

#include <http_parser.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace olvane::test;
using Clock = std::chrono::steady_clock;

namespace {

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// One kept-alive HTTPS connection; answers are read with http-parser.
class HttpsClient {
public:
    // From 127.0.0.`from` when given, as one address holds at most 8 connections.
    explicit HttpsClient(uint16_t port, int from = 0) : ctx_(SSL_CTX_new(TLS_client_method())) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(from));
            ::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("no connection to the web face");
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            throw std::runtime_error("no TLS handshake with the web face");
    }
    ~HttpsClient() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
    }
    // The status of one POST of body to path.
    int post(const std::string &path, const std::string &body) {
        const std::string request = "POST " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0)
            throw std::runtime_error("the web face closed the connection");
        http_parser parser{};
        http_parser_init(&parser, HTTP_RESPONSE);
        bool complete = false;
        parser.data = &complete;
        http_parser_settings settings{};
        settings.on_message_complete = [](http_parser *p) {
            *static_cast<bool *>(p->data) = true;
            return 0;
        };
        char buffer[4096];
        while (!complete) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("the web face closed the connection");
            http_parser_execute(&parser, &settings, buffer, static_cast<size_t>(n));
        }
        return static_cast<int>(parser.status_code);
    }

    // Starts GET /api/events; the stream's bytes come with readEvent.
    void openEvents() {
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        SSL_write(ssl_, request.data(), static_cast<int>(request.size()));
        http_parser_init(&stream_, HTTP_RESPONSE);
        stream_.data = &body_;
        events_.on_body = [](http_parser *p, const char *at, size_t n) {
            static_cast<std::string *>(p->data)->append(at, n);
            return 0;
        };
    }
    // Reads until the stream's body holds `needle` past what was taken; true
    // when it came.
    bool readEvent(const std::string &needle) {
        char buffer[16384];
        for (;;) {
            const size_t at = body_.find(needle);
            if (at != std::string::npos) {
                body_.erase(0, at + needle.size());
                return true;
            }
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            http_parser_execute(&stream_, &events_, buffer, static_cast<size_t>(n));
        }
    }

private:
    http_parser stream_{};
    http_parser_settings events_{};
    std::string body_;
    SSL_CTX *ctx_;
    SSL *ssl_ = nullptr;
    int fd_ = -1;
};

uint16_t httpPort(const EmulatorProcess &device) {
    for (const auto &line : device.startLines())
        if (line.rfind("http https://", 0) == 0) {
            const std::string url = line.substr(5, line.find(' ', 5) - 5);
            return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        }
    throw std::runtime_error("the device printed no http line");
}

void changeToEvent(EmulatorProcess &device, int rounds) {
    Handle handle(device.device().host);
    configure(handle, 0, 0);
    HttpsClient events(httpPort(device));
    events.openEvents();
    if (!events.readEvent("event: snapshot"))
        throw std::runtime_error("no snapshot");
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const uint32_t level = static_cast<uint32_t>((i + 1) & 1); // a change each time
        const auto start = Clock::now();
        if (writeOutputs(handle, 1u, level) != 0)
            throw std::runtime_error("DIO_WriteOutputs failed");
        if (!events.readEvent("\"kind\":\"latch\""))
            throw std::runtime_error("the stream ended");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("events: a write on our port to its SSE event: median %.3f ms, p90 %.3f ms, "
                "%d changes\n",
                quantile(times, 0.5), quantile(times, 0.9), rounds);
}

void idleSubscribers(EmulatorProcess &device, int count) {
    const double before = olvane::bench::statusMiB(device.pid(), "VmRSS");
    std::vector<std::unique_ptr<HttpsClient>> streams;
    for (int i = 0; i < count; ++i) {
        streams.push_back(std::make_unique<HttpsClient>(httpPort(device), 2 + i / 8));
        streams.back()->openEvents();
        if (!streams.back()->readEvent("event: snapshot"))
            throw std::runtime_error("no snapshot for subscriber " + std::to_string(i));
    }
    const double cpuBefore = olvane::bench::cpuSeconds(device.pid());
    constexpr auto kWindow = std::chrono::seconds(10);
    std::this_thread::sleep_for(kWindow);
    const double used = olvane::bench::cpuSeconds(device.pid()) - cpuBefore;
    const double after = olvane::bench::statusMiB(device.pid(), "VmRSS");
    std::printf("idle: %d SSE subscribers: device CPU %.2f %% of a core over %lld s; RSS %.1f MiB "
                "with them, %.1f MiB before (%.1f KiB each)\n",
                count, 100.0 * used / static_cast<double>(kWindow.count()),
                static_cast<long long>(kWindow.count()), after, before,
                (after - before) * 1024.0 / count);
}

void writeVersusOurPort(EmulatorProcess &device, int blocks, int calls) {
    Handle handle(device.device().host);
    configure(handle, 0, 0);
    HttpsClient web(httpPort(device));
    std::vector<double> api;
    std::vector<double> port;
    std::vector<double> ratios;
    for (int block = 0; block < blocks; ++block) {
        for (const bool overHttp : {true, false}) {
            std::vector<double> times;
            for (int i = 0; i < calls; ++i) {
                const int line = i & 15;
                const int level = (i >> 4) & 1;
                const auto start = Clock::now();
                if (overHttp) {
                    if (web.post("/api/lines", "{\"set\":{\"" + std::to_string(line) +
                                                   "\":" + std::to_string(level) + "}}") != 200)
                        throw std::runtime_error("POST /api/lines failed");
                } else if (writeOutputs(handle, 1u << line, static_cast<uint32_t>(level) << line) !=
                           0) {
                    throw std::runtime_error("DIO_WriteOutputs failed");
                }
                times.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            (overHttp ? api : port).push_back(quantile(times, 0.5));
        }
        ratios.push_back(api.back() / port.back());
    }
    std::printf("write: POST /api/lines median %.1f us, DIO_WriteOutputs on our port median %.1f "
                "us; ratio of medians per block: median %.2f (quartiles %.2f .. %.2f), %d blocks "
                "of %d calls each, interleaved\n",
                quantile(api, 0.5), quantile(port, 0.5), quantile(ratios, 0.5),
                quantile(ratios, 0.25), quantile(ratios, 0.75), blocks, calls);
}

} // namespace

int main(int argc, char **argv) {
    const int core = olvane::bench::chosenCore(argc, argv);
    if (core < 0)
        return 2;
    olvane::bench::pinTo(0, core);
    EmulatorProcess device(
        {"--inputs", "static", "--log", "", "--http", "127.0.0.1:0", "--http-sessions", "200"});
    olvane::bench::pinTo(device.pid(), core);
    changeToEvent(device, 1000);
    writeVersusOurPort(device, 20, 200);
    idleSubscribers(device, 100);
    return 0;
}
