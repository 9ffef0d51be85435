// Every row of the web face's API through curl against a real device, every
// error status, and the metrics through promtool.
#include "ChildProcess.h"
#include "HttpClient.h"
#include "Polling.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kOperator{"-u", std::string("op:") + kOperatorPassword};
const std::vector<std::string> kMonitor{"-u", std::string("mon:") + kMonitorPassword};

std::vector<std::string> postAs(const std::vector<std::string> &who, const std::string &body) {
    std::vector<std::string> args = who;
    args.insert(args.end(),
                {"-X", "POST", "-H", "Content-Type: application/json", "--data-raw", body});
    return args;
}

nlohmann::json stateOf(WebDevice &web) {
    return web.device().stateJson(web.device().device().serial);
}

void expectError(const CurlResult &r, int status, uint32_t code, const std::string &what) {
    EXPECT_EQ(r.status, status) << what << ": " << r.body;
    const auto doc = r.json();
    ASSERT_TRUE(doc.contains("error")) << what << ": " << r.body;
    EXPECT_EQ(doc["error"]["code"], code) << what;
    EXPECT_TRUE(doc["error"]["name"].is_string()) << what;
    EXPECT_FALSE(doc["error"]["message"].get<std::string>().empty()) << what;
}

} // namespace

TEST(HttpApi, EveryRowDoesWhatItSaysThroughTheOneDoor) {
    WebDevice web({"--inputs", "static"});
    const auto state = web.curl(kOperator, "/api/state");
    ASSERT_EQ(state.status, 200) << state.body;
    const auto doc = state.json();
    EXPECT_EQ(doc["lines"].size(), 16u);
    EXPECT_EQ(doc["dac"]["channels"].size(), 4u);
    EXPECT_EQ(doc["identity"]["serial"], web.device().device().serial);
    EXPECT_EQ(doc["login"]["name"], "op");
    EXPECT_EQ(doc["login"]["role"], "operator");
    EXPECT_NE(state.headers.find("Cache-Control: no-store"), std::string::npos) << state.headers;
    EXPECT_NE(state.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(state.headers.find("frame-ancestors 'none'"), std::string::npos);

    const struct {
        std::string path;
        std::string body;
    } rows[] = {
        {"/api/directions", R"({"output": {"3": true, "5": true}})"},
        {"/api/lines", R"({"set": {"3": 1, "5": 0}})"},
        {"/api/dac/1", R"({"volts": 1.25})"},
        {"/api/dac/enable", ""},
        {"/api/pulse", R"({"set": {"5": 1}, "ms": 40})"},
        {"/api/watchdog/clear", ""},
    };
    for (const auto &row : rows) {
        const auto r = web.curl(postAs(kOperator, row.body), row.path);
        EXPECT_EQ(r.status, 200) << row.path << ": " << r.body;
    }
    const auto after = stateOf(web);
    EXPECT_EQ(after["direction"].get<uint32_t>() & 0b101000u, 0u) << "3 and 5 are outputs";
    EXPECT_EQ(after["latch"].get<uint32_t>() & 0b1000u, 0b1000u) << "3 set high";
    EXPECT_DOUBLE_EQ(after["dac"][1]["set"].get<double>(), 1.25);
    EXPECT_TRUE(waitUntil([&] { return (stateOf(web)["latch"].get<uint32_t>() & 0b100000u) == 0; }))
        << "the pulse on 5 ends by itself";
    // Only the lines named were touched.
    EXPECT_EQ(after["direction"].get<uint32_t>() | 0b101000u, 0xFFFFu);
    const auto log = web.device().logLines();
    bool sawMasked = false;
    for (const auto &line : log)
        sawMasked = sawMasked || line.dump().find("dio_write_outputs") != std::string::npos;
    EXPECT_TRUE(sawMasked) << "the write is a masked one";
}

// Each status the API answers, with the error body's code and name.
TEST(HttpApi, EveryErrorStatusCarriesTheDevicesCodeAndWords) {
    WebDevice web({"--inputs", "static", "--watchdog-ms", "300"});
    expectError(web.curl({}, "/api/state"), 401, 5, "no login");
    expectError(web.curl({"-u", "op:wrong"}, "/api/state"), 401, 5, "a wrong password");
    expectError(web.curl(postAs(kMonitor, R"({"set": {"3": 1}})"), "/api/lines"), 403, 5,
                "a monitor writes");
    expectError(web.curl(postAs(kOperator, "{not json"), "/api/lines"), 400, 87, "bad JSON");
    expectError(web.curl(postAs(kOperator, R"({"set": {"16": 1}})"), "/api/lines"), 400, 87,
                "line 16");
    expectError(web.curl(postAs(kOperator, R"({"volts": "x"})"), "/api/dac/0"), 400, 87,
                "volts not a number");
    expectError(web.curl(postAs(kOperator, R"({"set": {"3": 1}, "ms": 0})"), "/api/pulse"), 400, 87,
                "a zero pulse");
    expectError(web.curl(postAs(kOperator, R"({"set": {"4": 1}})"), "/api/lines"), 409, 87,
                "an input line");
    expectError(web.curl(kOperator, "/api/nothing"), 404, 1, "no such path");
    expectError(web.curl(postAs(kOperator, "{}"), "/api/state"), 405, 1, "POST a read");
    expectError(
        web.curl(postAs(kOperator, "{\"volts\": 1, \"pad\": \"" + std::string(5000, 'x') + "\"}"),
                 "/api/dac/0"),
        413, 87, "a body past 4 KiB");

    // A tripped watchdog refuses outputs with 409 and the tool's words.
    ASSERT_EQ(web.curl(postAs(kOperator, R"({"output": {"3": true}})"), "/api/directions").status,
              200);
    ASSERT_TRUE(waitUntil([&] { return stateOf(web)["watchdog"]["tripped"].get<bool>(); }));
    const auto tripped = web.curl(postAs(kOperator, R"({"set": {"3": 1}})"), "/api/lines");
    expectError(tripped, 409, 21, "tripped");
    EXPECT_NE(tripped.json()["error"]["message"].get<std::string>().find("watchdog"),
              std::string::npos);
    EXPECT_EQ(web.curl(postAs(kOperator, ""), "/api/watchdog/clear").status, 200);

    // The hardware failing is 503.
    web.device().control("fail " + web.device().device().serial + " dac_output_v 31 1");
    expectError(web.curl(postAs(kOperator, R"({"volts": 1})"), "/api/dac/0"), 503, 31,
                "the hardware fails");
    const std::string errors = web.stopAndReadErrors();
    EXPECT_NE(errors.find("http login refused peer=127.0.0.1 name=op reason=wrong password"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("wrong\n"), std::string::npos) << "a password in the audit";
}

// GET /api/events: the snapshot, then one event per change with its
// sequence, from whichever face made it; the streams count in --http-sessions.
TEST(HttpApi, EventsTellTheSnapshotThenEachChangeInOrder) {
    WebDevice web({"--inputs", "static", "--http-sessions", "2"});
    const std::vector<std::string> stream{"curl",
                                          "-skN",
                                          "--max-time",
                                          "60",
                                          "-u",
                                          std::string("mon:") + kMonitorPassword,
                                          web.base() + "/api/events"};
    ChildProcess events(stream);
    const auto next = [&](const std::string &prefix) {
        for (;;) {
            const auto line = events.readLine(10s);
            if (!line)
                return std::string();
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
    };
    ASSERT_EQ(next("event: "), "event: snapshot");
    ASSERT_NE(next("data: ").find("\"lines\""), std::string::npos);
    // A write on the API and one on our own port: each heard, in order.
    ASSERT_EQ(web.curl(postAs(kOperator, R"({"output": {"3": true}})"), "/api/directions").status,
              200);
    const std::string first = next("id: ");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(next("event: "), "event: change");
    EXPECT_NE(next("data: ").find("\"kind\":\"directions\""), std::string::npos);
    ASSERT_EQ(web.curl(postAs(kOperator, R"({"volts": 2.5})"), "/api/dac/1").status, 200);
    std::string data;
    uint64_t last = std::stoull(first.substr(4));
    for (int i = 0; i < 10 && data.find("\"kind\":\"volts\"") == std::string::npos; ++i) {
        const std::string id = next("id: ");
        ASSERT_FALSE(id.empty());
        EXPECT_GT(std::stoull(id.substr(4)), last) << "sequences rise";
        last = std::stoull(id.substr(4));
        data = next("data: ");
    }
    EXPECT_NE(data.find("\"channel\":1"), std::string::npos) << data;
    EXPECT_NE(data.find("\"volts\":2.5"), std::string::npos) << data;
    // Two streams at most: a third is refused while two are open.
    ChildProcess second(stream);
    ASSERT_EQ(second.readLine(10s), std::optional<std::string>("retry: 2000"));
    expectError(web.curl(kMonitor, "/api/events"), 503, 170, "a third stream");
}

TEST(HttpApi, MetricsPassPromtoolForAnyLogin) {
    if (::access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus)";
    WebDevice web;
    ASSERT_EQ(web.curl(kOperator, "/api/state").status, 200);
    for (const auto &who : {kOperator, kMonitor}) {
        const auto r = web.curl(who, "/metrics");
        ASSERT_EQ(r.status, 200) << r.body;
        for (const char *name :
             {"olvane_build_info{", "olvane_line_level{line=\"15\"}", "olvane_line_output{",
              "olvane_dac_set_volts{channel=\"3\"}", "olvane_dac_enabled ",
              "olvane_watchdog_armed ", "olvane_watchdog_tripped ", "olvane_watchdog_trips_total ",
              "olvane_watchdog_timeout_seconds ", "olvane_sessions{face=\"http\"",
              "olvane_requests_total{face=\"http\"", "olvane_state_saves_total ",
              "olvane_state_save_failures_total "})
            EXPECT_NE(r.body.find(name), std::string::npos) << name;
        const std::string file = web.dir().write("metrics.txt", r.body);
        const ProcessResult lint =
            runProcess({"/bin/sh", "-c", "promtool check metrics < \"$0\"", file}, 20s);
        EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    }
}

// The names --name and --dac-name give, read through DEVICE_NAMES, beside
// each line and channel, in the state and in the event stream's snapshot.
TEST(HttpApi, TheStateGivesTheNamesTheDeviceHas) {
    WebDevice web(
        {"--inputs", "static", "--name", "5=Pump", "--name", "15=Door", "--dac-name", "2=Valve"});
    const auto state = web.curl(kMonitor, "/api/state");
    ASSERT_EQ(state.status, 200) << state.body;
    const auto doc = state.json();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(doc["lines"][i]["name"], i == 5 ? "Pump" : i == 15 ? "Door" : "") << i;
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(doc["dac"]["channels"][ch]["name"], ch == 2 ? "Valve" : "") << ch;
    ChildProcess events({"curl", "-skN", "--max-time", "60", "-u",
                         std::string("mon:") + kMonitorPassword, web.base() + "/api/events"});
    std::string data;
    for (int i = 0; i < 5 && data.rfind("data: ", 0) != 0; ++i)
        data = events.readLine(10s).value_or("");
    EXPECT_NE(data.find(R"({"latch":0,"level":0,"line":5,"name":"Pump","output":false})"),
              std::string::npos)
        << data;
}

namespace {

// An event stream read by hand over TLS from a socket with a small receive
// buffer, so that a reader that stops reading stalls the device's writes
// soon. Every read is bounded by SO_RCVTIMEO.
class EventReader {
public:
    EventReader(uint16_t port, const std::string &login) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1)
            return;
        std::string basic(4 * ((login.size() + 2) / 3) + 1, '\0');
        basic.resize(static_cast<size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char *>(basic.data()),
                            reinterpret_cast<const unsigned char *>(login.data()),
                            static_cast<int>(login.size()))));
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Basic " +
                                    basic + "\r\n\r\n";
        ok_ = SSL_write(ssl_, request.data(), static_cast<int>(request.size())) ==
              static_cast<int>(request.size());
    }
    ~EventReader() {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    EventReader(const EventReader &) = delete;
    EventReader &operator=(const EventReader &) = delete;

    // The next line of the response (chunk sizes among them), or nothing
    // when the stream ended or said nothing for 10 s.
    std::optional<std::string> line() {
        for (;;) {
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                return text;
            }
            char buffer[4096];
            const int n = ok_ ? SSL_read(ssl_, buffer, sizeof buffer) : 0;
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    SSL_CTX *context_ = nullptr;
    SSL *ssl_ = nullptr;
    bool ok_ = false;
    std::string pending_;
};

} // namespace

// A reader that stops reading: its changes queue up to the subscription's
// bound (a later change of a kind replaces the one queued, so it is pulse
// events that overflow it), then the stream says how many it left out and
// sends the whole state again; the device serves everyone else meanwhile.
TEST(HttpApi, AStalledStreamIsToldWhatItLostThenGetsASnapshot) {
    WebDevice web({"--inputs", "static"});
    const uint16_t port =
        static_cast<uint16_t>(std::stoi(web.base().substr(web.base().rfind(':') + 1)));
    EventReader stalled(port, std::string("mon:") + kMonitorPassword);
    const auto until = [&](const std::string &prefix) {
        for (int i = 0; i < 100000; ++i) {
            const auto line = stalled.line();
            if (!line || line->rfind(prefix, 0) == 0)
                return line.value_or("");
        }
        return std::string();
    };
    ASSERT_EQ(until("event: "), "event: snapshot");

    // Every line an output, then pulses of 1 ms from one curl on one
    // connection: two events each, far more than the queue's 64 and the
    // socket buffers hold (the device's send buffer grows to megabytes, some
    // 1900 events here). They take a few seconds, well within the 10 s the
    // device's write to the stalled reader may wait.
    ASSERT_EQ(web.curl(postAs(kOperator, R"({"output": {"0": true, "1": true, "2": true,
              "3": true, "4": true, "5": true, "6": true, "7": true}})"),
                       "/api/directions")
                  .status,
              200);
    constexpr int kPulses = 4000;
    std::vector<std::string> pulses = {"curl", "-sk", "--max-time", "60"};
    for (int i = 0; i < kPulses; ++i) {
        if (i)
            pulses.push_back("--next");
        const std::vector<std::string> one = {"-sk",
                                              "-o",
                                              "/dev/null",
                                              "-w",
                                              "%{http_code}\n",
                                              "-u",
                                              std::string("op:") + kOperatorPassword,
                                              "-X",
                                              "POST",
                                              "-H",
                                              "Content-Type: application/json",
                                              "--data-raw",
                                              R"({"set": {")" + std::to_string(i % 8) +
                                                  R"(": 1}, "ms": 1})",
                                              web.base() + "/api/pulse"};
        pulses.insert(pulses.end(), one.begin(), one.end());
    }
    const ProcessResult made = runProcess(pulses, 60s);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), kPulses);

    // Others are served all the while: a read and a new stream.
    const auto state = web.curl(kMonitor, "/api/state");
    ASSERT_EQ(state.status, 200) << state.body;
    ChildProcess fresh({"curl", "-skN", "--max-time", "60", "-u",
                        std::string("op:") + kOperatorPassword, web.base() + "/api/events"});
    ASSERT_EQ(fresh.readLine(10s), std::optional<std::string>("retry: 2000"));
    ASSERT_EQ(fresh.readLine(10s), std::optional<std::string>("event: snapshot"));

    // The stalled reader reads on: a gap, said with its count, then the
    // whole state.
    ASSERT_EQ(until("event: lost"), "event: lost");
    const std::string data = until("data: ");
    const auto gap =
        nlohmann::json::parse(data.substr(std::min<size_t>(6, data.size())), nullptr, false);
    ASSERT_TRUE(gap.is_object()) << data;
    EXPECT_GE(gap["lost"].get<uint64_t>(), 65u) << "the 64 queued and the one that overflowed";
    const std::string id = until("id: ");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(std::stoull(id.substr(4)), gap["sequence"].get<uint64_t>());
    EXPECT_EQ(until("event: "), "event: snapshot");
    const std::string snapshot = until("data: ");
    const auto whole = nlohmann::json::parse(snapshot.substr(std::min<size_t>(6, snapshot.size())),
                                             nullptr, false);
    ASSERT_TRUE(whole.is_object()) << snapshot;
    EXPECT_EQ(whole["state"]["lines"].size(), 16u);
    EXPECT_EQ(whole["state"]["direction"], 0xFF00);
}
