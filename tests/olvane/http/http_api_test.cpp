// Every row of the web face's API through curl against a real device, every
// error status, and the metrics through promtool.
#include "ChildProcess.h"
#include "HttpClient.h"
#include "Polling.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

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
