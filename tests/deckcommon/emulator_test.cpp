// A small window places the device selector, which scans through the real
// library against the emulator, inside a network namespace of its own.
#include "DetectFixture.h"

#include <EmulatorProcess.h>
#include <NetworkSandbox.h>

#include <algorithm>
#include <cstdlib>

namespace {

class DetectWithEmulator : public DetectFrameFixture {
protected:
    // The sandbox comes first: threads and children started later inherit it.
    void SetUp() override {
        std::string why;
        if (!olvane::test::enterNetworkSandbox(why))
            GTEST_SKIP() << "no network namespace of our own: " << why;
        DetectFrameFixture::SetUp();
    }
};

TEST_F(DetectWithEmulator, FirstLayoutListsTheDevicesAndSelectsTheFirst) {
    olvane::test::EmulatorProcess emulator({"--devices", "3"});
    ::setenv("OLVANE_DISCOVERY_PORT", std::to_string(emulator.discoveryPort()).c_str(), 1);
    std::vector<std::string> hosts;
    for (const auto &device : emulator.devices())
        hosts.push_back(device.host);
    std::sort(hosts.begin(), hosts.end());

    form->Show();
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(Idle());
    std::vector<std::string> items = Items();
    EXPECT_EQ(items, hosts);
    EXPECT_EQ(frame->Host(), items.empty() ? "" : items.front());

    // Redetect by the user: the same devices again.
    frame->RedetectButton->Click();
    ASSERT_TRUE(WaitReports(2));
    EXPECT_EQ(Items(), hosts);
    EXPECT_EQ(frame->Host(), hosts.front()) << "Redetect cleared the text; the first refills it";
}

} // namespace
