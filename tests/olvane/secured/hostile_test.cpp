// A keyed device against hostile clients: garbage and truncated TLS records,
// handshakes that stall, and a flood of failed handshakes while a good client
// is served, with the audit log staying bounded.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "LibraryTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace olvane;
using namespace olvane::test;
using namespace std::chrono_literals;

namespace {

const std::string kSecret(64, 'a');
const std::string kWrong(64, 'f');
// More than the device's 3 s for a handshake, with room for a loaded machine.
constexpr auto kClosedWithin = 6s;
// Failed handshakes sent in the flood.
constexpr int kFlood = 150;

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string deviceKeys =
            dir_.write("device.keys", "good operator " + kSecret + "\n", 0600);
        // Its standard error kept: the audit lines.
        device_ = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--keys", deviceKeys},
                                                    std::nullopt, true);
        host_ = device_->device().host;
        useKey("good", kSecret);
        ::setenv("OLVANE_KEYS", (dir_.path() + "/client.keys").c_str(), 1);
    }
    void TearDown() override {
        device_.reset();
        ::unsetenv("OLVANE_KEYS");
    }
    void useKey(const std::string &name, const std::string &secret) {
        dir_.write("client.keys", host_ + " " + name + " " + secret + "\n", 0600);
    }

    TempDir dir_;
    std::string host_;
    std::unique_ptr<EmulatorProcess> device_;
};

} // namespace

// Each row is what a hostile client sends first; the device closes that
// connection within its handshake time and keeps serving a good session.
TEST_F(HostileTest, BadRecordsAndStalledHandshakesAreClosed) {
    Handle good(host_);
    ASSERT_NE(good.get(), 0u) << GetLastError();
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"nothing at all", {}},
        {"a record header alone", {0x16, 0x03, 0x01, 0x02, 0x00}},
        {"a truncated record", {0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00}},
        {"garbage in a record", {0x16, 0x03, 0x01, 0x00, 0x04, 0xde, 0xad, 0xbe, 0xef}},
        {"an alert record", {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28}},
        {"application data first", {0x17, 0x03, 0x03, 0x00, 0x03, 0x01, 0x02, 0x03}},
        {"one TLS byte", {0x16}},
    };
    // All at once, so the rows share one wait for the handshake time.
    std::vector<std::unique_ptr<FrameClient>> hostile;
    for (const Row &row : rows) {
        hostile.push_back(std::make_unique<FrameClient>(device_->device().port));
        if (!row.bytes.empty())
            ASSERT_TRUE(hostile.back()->sendBytes(row.bytes)) << row.what;
    }
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_TRUE(hostile[i]->waitClosed(kClosedWithin));
        uint32_t levels = 0;
        EXPECT_EQ(readAll(good, levels), code::Success);
    }
}

// A bounded flood of failed handshakes from one address: a good client is
// served throughout, and the audit log holds a bounded number of lines.
TEST_F(HostileTest, AFloodOfFailedHandshakesLeavesTheLogBounded) {
    Handle good(host_);
    ASSERT_NE(good.get(), 0u) << GetLastError();
    useKey("good", kWrong);
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_EQ(ConnectA(host_.c_str(), 0), 0u);
        ASSERT_EQ(GetLastError(), code::AccessDenied);
        if (i % 25 == 0) {
            uint32_t levels = 0;
            ASSERT_EQ(readAll(good, levels), code::Success)
                << "after " << i << " failed handshakes";
        }
    }
    const std::string err = device_->stopAndReadErrors();
    std::istringstream lines(err);
    int refused = 0;
    for (std::string line; std::getline(lines, line);) {
        refused += line.find("session refused") != std::string::npos ? 1 : 0;
        EXPECT_EQ(line.find(kWrong), std::string::npos) << "a secret in the log";
        EXPECT_EQ(line.find(kSecret), std::string::npos) << "a secret in the log";
    }
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 5);
}
