// The web face's figures against olvane-device (no keys, so no login):
//   write   POST /api/lines over one kept-alive HTTPS connection beside the
//           same masked write (DIO_WriteOutputs) through libOlvane on our
//           own port, in interleaved blocks; the ratio of medians per block.
// The bench and the device run on one core (Pinning.h), so both sides are
// measured as a board with one core would run them.
#include "EmulatorProcess.h"
#include "LibraryCalls.h"
#include "Pinning.h"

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
#include <stdexcept>
#include <string>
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
    explicit HttpsClient(uint16_t port) : ctx_(SSL_CTX_new(TLS_client_method())) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

private:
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
    EmulatorProcess device({"--inputs", "static", "--log", "", "--http", "127.0.0.1:0"});
    olvane::bench::pinTo(device.pid(), core);
    writeVersusOurPort(device, 20, 200);
    return 0;
}
