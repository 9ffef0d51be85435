// The web face's defences: browser sessions and their CSRF token, other
// origins, throttled logins, reloaded keys, slow and garbage clients, the
// certificate kept across a restart, and a board's refusal to serve its page
// to the network without a login.
#include "HttpClient.h"
#include "NetworkSandbox.h"
#include "Polling.h"
#include "SysfsTree.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

uint16_t portOf(const std::string &base) {
    return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closes fd before the deadline.
bool closedBy(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (pollUntil(&p, 1, deadline) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
}

// Logs in by the form and returns the cookie jar's path and the CSRF token.
std::pair<std::string, std::string> browserLogin(WebDevice &web, const std::string &name,
                                                 const std::string &password) {
    const std::string jar = web.dir().path() + "/jar-" + name;
    const auto r = web.curl(
        {"-c", jar, "--data-urlencode", "name=" + name, "--data-urlencode", "password=" + password},
        "/login");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(
        std::regex_search(r.headers, std::regex("Set-Cookie: __Host-olvane-session=[0-9a-f]{64}; "
                                                "Path=/; HttpOnly; SameSite=Strict; "
                                                "Max-Age=[0-9]+; Secure")))
        << r.headers;
    return {jar, r.json().value("csrf", "")};
}

} // namespace

TEST(HttpSecurity, ABrowserSessionNeedsItsCsrfTokenAndItsOwnOrigin) {
    WebDevice web({"--inputs", "static"});
    const auto [jar, csrf] = browserLogin(web, "op", kOperatorPassword);
    ASSERT_EQ(csrf.size(), 64u);
    const auto session = web.curl({"-b", jar}, "/api/session");
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(session.json()["csrf"], csrf);
    const std::string body = R"({"output": {"3": true}})";
    const std::vector<std::string> post{"-b", jar, "-X", "POST", "--data-raw", body};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = post;
        args.insert(args.end(), extra.begin(), extra.end());
        return web.curl(args, "/api/directions");
    };
    const std::string own = web.base();
    EXPECT_EQ(with({}).status, 403) << "no token";
    EXPECT_EQ(with({"-H", "X-CSRF-Token: " + std::string(64, '0')}).status, 403) << "a wrong token";
    EXPECT_EQ(with({"-H", "X-CSRF-Token: " + csrf, "-H", "Origin: https://evil.example"}).status,
              403)
        << "another origin";
    EXPECT_EQ(with({"-H", "X-CSRF-Token: " + csrf, "-H", "Sec-Fetch-Site: cross-site"}).status,
              403);
    EXPECT_EQ(with({"-H", "X-CSRF-Token: " + csrf, "-H", "Origin: " + own}).status, 200);
    // A login from another origin is refused too.
    EXPECT_EQ(web.curl({"-H", "Origin: https://evil.example", "--data-urlencode", "name=op",
                        "--data-urlencode", std::string("password=") + kOperatorPassword},
                       "/login")
                  .status,
              403);
    // Logging out ends the session.
    EXPECT_EQ(web.curl({"-b", jar, "-X", "POST", "-H", "X-CSRF-Token: " + csrf}, "/logout").status,
              200);
    EXPECT_EQ(web.curl({"-b", jar}, "/api/state").status, 401);
}

TEST(HttpSecurity, FailedLoginsAreThrottledPerNameAndAuditedWithoutThePassword) {
    WebDevice web;
    int throttledAt = 0;
    for (int i = 1; i <= 8 && throttledAt == 0; ++i) {
        const auto r = web.curl({"--data-urlencode", "name=op", "--data-urlencode",
                                 "password=guess-" + std::to_string(i)},
                                "/login");
        if (r.status == 429) {
            throttledAt = i;
            EXPECT_NE(r.headers.find("Retry-After: "), std::string::npos) << r.headers;
        } else {
            EXPECT_EQ(r.status, 401) << r.body;
        }
    }
    EXPECT_GT(throttledAt, 1) << "a first mistake is free";
    EXPECT_NE(throttledAt, 0) << "never throttled";
    // Even the right password waits its turn.
    EXPECT_EQ(web.curl({"--data-urlencode", "name=op", "--data-urlencode",
                        std::string("password=") + kOperatorPassword},
                       "/login")
                  .status,
              429);
    const std::string audit = web.stopAndReadErrors();
    EXPECT_NE(audit.find("http login refused peer=127.0.0.1 name=op reason=throttled"),
              std::string::npos)
        << audit;
    EXPECT_EQ(audit.find("guess-"), std::string::npos) << "a password in the audit";
}

TEST(HttpSecurity, ASighupThatRemovesALoginEndsItsSession) {
    WebDevice web;
    const auto [jar, csrf] = browserLogin(web, "mon", kMonitorPassword);
    ASSERT_EQ(web.curl({"-b", jar}, "/api/state").status, 200);
    const auto [opJar, opCsrf] = browserLogin(web, "op", kOperatorPassword);
    ChildProcess events(
        {"curl", "-skN", "--max-time", "60", "-b", jar, web.base() + "/api/events"});
    ASSERT_EQ(events.readLine(10s), std::optional<std::string>("retry: 2000"));
    web.writeKeys(web.keyLine("op", "operator", kOperatorPassword) + "\n");
    // op's line is new (a fresh salt), so its session ends too; mon's is gone.
    ASSERT_EQ(::kill(web.device().pid(), SIGHUP), 0);
    EXPECT_TRUE(waitUntil([&, &jar = jar] {
        return web.curl({"-b", jar}, "/api/state").status == 401;
    }));
    EXPECT_TRUE(events.waitExit(10s)) << "the event stream of the removed login goes on";
    EXPECT_EQ(web.curl({"-b", opJar}, "/api/state").status, 401);
    EXPECT_EQ(web.curl({"-u", std::string("mon:") + kMonitorPassword}, "/api/state").status, 401);
    EXPECT_EQ(web.curl({"-u", std::string("op:") + kOperatorPassword}, "/api/state").status, 200);
}

// A key's sessions= holds for its web sessions as for its sessions on our port.
TEST(HttpSecurity, AKeysSessionLimitHoldsOnTheWebToo) {
    WebDevice web;
    web.writeKeys(web.keyLine("op", "operator", kOperatorPassword) + " sessions=1\n");
    ASSERT_EQ(::kill(web.device().pid(), SIGHUP), 0);
    ASSERT_TRUE(waitUntil([&] {
        return web.curl({"-u", std::string("mon:") + kMonitorPassword}, "/api/state").status == 401;
    }));
    browserLogin(web, "op", kOperatorPassword);
    const auto second = web.curl({"--data-urlencode", "name=op", "--data-urlencode",
                                  std::string("password=") + kOperatorPassword},
                                 "/login");
    EXPECT_EQ(second.status, 503) << second.body;
}

// A client that sends half a request is cut off by the frame deadline, and
// garbage is answered 400 and closed; our own port serves meanwhile.
TEST(HttpSecurity, SlowAndGarbageClientsAreCutOffWhileOurPortServes) {
    WebDevice web;
    const uint16_t port = portOf(web.base());
    WebDevice plain({"--insecure"}, false);
    const uint16_t plainPort = portOf(plain.base());
    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectTo(plainPort);
        ASSERT_GE(fd, 0);
        const char half[] = "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        ASSERT_GT(::write(fd, half, sizeof half - 1), 0);
        slow.push_back(fd);
    }
    const int tlsSlow = connectTo(port);
    ASSERT_GE(tlsSlow, 0);
    const int garbage = connectTo(plainPort);
    const char junk[] = "\x16\x03\x01\xff\xff garbage \r\n\r\n\0\0\0";
    ASSERT_GT(::write(garbage, junk, sizeof junk), 0);
    const ProcessResult tool =
        runProcess({OLVANE_TOOL_PATH, "dio", plain.device().device().host, "read"}, 10s);
    EXPECT_EQ(tool.exitCode, 0) << tool.err;
    EXPECT_TRUE(closedBy(garbage, 10s));
    for (const int fd : slow) {
        EXPECT_TRUE(closedBy(fd, 10s)) << "a half-sent request held on";
        ::close(fd);
    }
    EXPECT_TRUE(closedBy(tlsSlow, 10s)) << "a silent TLS client held on";
    ::close(tlsSlow);
    ::close(garbage);
    EXPECT_EQ(plain.curl({}, "/api/state").status, 200) << "the face itself goes on";
}

TEST(HttpSecurity, TheCertificateIsTheSameAcrossARestartWithAStateFolder) {
    WebDevice web;
    const std::string first = web.fingerprint();
    EXPECT_TRUE(std::regex_match(first, std::regex("sha256(:[0-9A-F]{2}){32}"))) << first;
    const std::string key = web.dir().path() + "/state/web-key.pem";
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    web.restart();
    EXPECT_EQ(web.fingerprint(), first);
    // The tool sees the same.
    const ProcessResult seen =
        runProcess({OLVANE_TOOL_PATH, "http-fingerprint", web.base().substr(8)}, 10s);
    EXPECT_EQ(seen.exitCode, 0) << seen.err;
    EXPECT_EQ(seen.out, first + "\n");
    // A key others may read is refused, not used.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    std::vector<std::string> argv{OLVANE_DEVICE_PATH, "--port",      "0",
                                  "--discovery-port", "0",           "--http",
                                  "127.0.0.1:0",      "--state-dir", web.dir().path() + "/state"};
    const ProcessResult refused = runProcess(argv, 10s);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("chmod 600"), std::string::npos) << refused.err;
}

// The face is set from the config file as from the command line, and the
// tool's fingerprint of a port where no TLS server listens fails with why.
TEST(HttpSecurity, TheConfigFileSetsTheFaceAndAFingerprintOfNothingFails) {
    TempDir dir;
    const std::string config =
        dir.write("device.toml", "http = \"127.0.0.1:0\"\nhttp-sessions = 2\n");
    EmulatorProcess device({"--config", config});
    std::string url;
    for (const auto &line : device.startLines())
        if (line.rfind("http https://127.0.0.1:", 0) == 0)
            url = line;
    EXPECT_FALSE(url.empty());
    const uint16_t port = device.device().port; // our own port: no TLS server there
    const ProcessResult seen = runProcess(
        {OLVANE_TOOL_PATH, "http-fingerprint", "127.0.0.1:" + std::to_string(port)}, 20s);
    EXPECT_EQ(seen.exitCode, 1);
    EXPECT_TRUE(seen.out.empty()) << seen.out;
    EXPECT_NE(seen.err.find("no TLS server answered at 127.0.0.1:"), std::string::npos) << seen.err;
}

// A board on a network address serves its page only with a web login to
// offer, or --insecure; on loopback it starts.
TEST(HttpSecurity, ABoardsPageOnTheNetworkNeedsAWebLogin) {
    std::string why;
    if (!enterNetworkSandbox(why))
        GTEST_SKIP() << "no network namespace to listen on every address: " << why;
    SysfsTree tree;
    tree.set("iio:device0", "name", "test-dac");
    tree.set("iio:device0", "out_voltage0_raw", "0");
    tree.set("iio:device0", "out_voltage0_scale", "0.805664062");
    tree.set("iio:device0", "out_voltage0_raw_available", "[0 1 4095]");
    std::vector<std::string> argv{
        OLVANE_DEVICE_PATH, "--iio-device", "test-dac", "--iio-channels",   "0", "--sysfs-root",
        tree.root(),        "--port",       "0",        "--discovery-port", "0", "--http",
        "0.0.0.0:0"};
    const ProcessResult open = runProcess(argv, 10s);
    EXPECT_EQ(open.exitCode, 2) << open.err;
    EXPECT_NE(open.err.find("--web"), std::string::npos) << open.err;
    argv.push_back("--insecure");
    EmulatorProcess insecure(std::vector<std::string>(argv.begin() + 1, argv.end()));
    bool plainLine = false;
    for (const auto &line : insecure.startLines())
        plainLine = plainLine || line.rfind("http http://", 0) == 0;
    EXPECT_TRUE(plainLine);
}
