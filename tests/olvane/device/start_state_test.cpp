// Start states and the last state kept, through real device processes:
// each mode through a clean stop, a SIGKILL and a restart; state files and
// folders that must not be taken; kills in the middle of a write storm; a
// restart in the middle of a pulse.
#include "ChildProcess.h"
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "Payload.h"
#include "Polling.h"
#include "StateFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <random>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

// The state folder of a test, with the device's options around it.
struct StateFolder {
    TempDir temp;
    std::string path = temp.path() + "/state";
    StateFolder() { ::mkdir(path.c_str(), 0755); }
    std::vector<std::string> args(std::vector<std::string> more) const {
        more.insert(more.end(), {"--state-dir", path});
        return more;
    }
    std::optional<device::SavedState> saved() const {
        Result<device::SavedState> loaded = device::loadState(path, kSerial);
        return loaded ? std::optional(*loaded) : std::nullopt;
    }
};

bool ok(const std::optional<protocol::Frame> &reply) {
    return reply && reply->header.status == 0;
}

// Kills the device without letting it save anything more.
void killHard(EmulatorProcess &emu) {
    ASSERT_EQ(::kill(emu.pid(), SIGKILL), 0);
    ASSERT_TRUE(emu.waitExit(10s));
}

const std::vector<std::string> kModes = {"--start",
                                         "0=high",
                                         "--start",
                                         "1=low",
                                         "--start",
                                         "2=input",
                                         "--start",
                                         "3=last",
                                         "--dac-start",
                                         "0=1.5",
                                         "--dac-start",
                                         "1=last",
                                         "--dac-start",
                                         "2=-2",
                                         "--inputs",
                                         "static",
                                         "--dac-enable-start",
                                         "last"};

struct Expected {
    uint32_t direction, latch;
    double dac0, dac1, dac2;
    bool enabled;
};

void expectState(const EmulatorProcess &emu, const Expected &e, const std::string &when) {
    const auto s = emu.stateJson(kSerial);
    EXPECT_EQ(s["direction"].get<uint32_t>(), e.direction) << when;
    EXPECT_EQ(s["latch"].get<uint32_t>(), e.latch) << when;
    EXPECT_EQ(s["dac"][0]["set"].get<double>(), e.dac0) << when;
    EXPECT_EQ(s["dac"][1]["set"].get<double>(), e.dac1) << when;
    EXPECT_EQ(s["dac"][2]["set"].get<double>(), e.dac2) << when;
    EXPECT_EQ(s["enabled"].get<bool>(), e.enabled) << when;
}

TEST(StartStateTest, EachModeThroughAStopAKillAndARestart) {
    // Lines 0 and 1 outputs from the start (0 high), 2 an input, 3 as last
    // time (nothing yet: an input), the DAC at its start volts, disabled.
    const Expected first{0xFFFC, 0b0001, 1.5, 0, -2, false};
    // What a client sets: line 3 an output, high; line 1 high; channel 1 at
    // 2.5 V; outputs enabled.
    const Expected set{0xFFF4, 0b1011, 1.5, 2.5, -2, true};
    // After a restart: the fixed modes as at first, the `last` ones as set.
    const Expected again{0xFFF4, 0b1001, 1.5, 2.5, -2, true};
    for (const bool kill : {false, true}) {
        const std::string how = kill ? "after SIGKILL" : "after a stop";
        StateFolder folder;
        {
            EmulatorProcess emu(folder.args(kModes));
            expectState(emu, first, "first start");
            FrameClient client(emu.device().port);
            ASSERT_TRUE(client.hello());
            ASSERT_TRUE(ok(client.call(Op::DioConfigure, u32Payload({set.latch, set.direction}))));
            ASSERT_TRUE(ok(client.call(Op::DacOutputV, outputPayload(1, 2.5))));
            ASSERT_TRUE(ok(client.call(Op::DacEnable)));
            expectState(emu, set, "set");
            if (kill) {
                // The file catches up within its interval; a kill after that
                // loses nothing.
                ASSERT_TRUE(waitUntil([&] {
                    const auto saved = folder.saved();
                    return saved && saved->latch == set.latch && saved->enabled;
                }));
                killHard(emu);
            }
        }
        EmulatorProcess emu(folder.args(kModes));
        expectState(emu, again, how);
        EmulatorProcess another(folder.args(kModes));
        expectState(another, again, how + ", the file read by a second device");
    }
}

// A pulse is not a state to keep: the file holds each pulsing line at the
// level its pulse goes back to, so neither a kill nor a clean stop in the
// middle of a pulse brings the pulse level back as the line's resting state.
TEST(StartStateTest, ARestartDuringAPulseKeepsTheLevelItGoesBackTo) {
    const std::vector<std::string> modes{"--start", "0=last",   "--start",
                                         "1=last",  "--inputs", "static"};
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "SIGKILL" : "a stop");
        StateFolder folder;
        {
            EmulatorProcess emu(folder.args(modes));
            FrameClient client(emu.device().port);
            ASSERT_TRUE(client.hello());
            // Lines 0 and 1 outputs, line 1 high; then line 0 high and line 1
            // low for a minute.
            ASSERT_TRUE(ok(client.call(Op::DioConfigure, u32Payload({0b10, 0xFFFC}))));
            ASSERT_TRUE(ok(client.call(Op::DioPulse, u32Payload({0b11, 0b01, 60000}))));
            ASSERT_EQ(emu.stateJson(kSerial)["latch"].get<uint32_t>(), 0b01u);
            // A change saved after the pulse began: the file has caught up.
            ASSERT_TRUE(ok(client.call(Op::DacOutputV, outputPayload(0, 1.5))));
            ASSERT_TRUE(waitUntil([&] {
                const auto saved = folder.saved();
                return saved && saved->volts[0] == 1.5;
            }));
            EXPECT_EQ(folder.saved()->latch, 0b10u);
            if (kill)
                killHard(emu);
        }
        EmulatorProcess emu(folder.args(modes));
        EXPECT_EQ(emu.stateJson(kSerial)["latch"].get<uint32_t>(), 0b10u);
        EXPECT_EQ(emu.stateJson(kSerial)["direction"].get<uint32_t>(), 0xFFFCu);
    }
}

// A state folder that is not there yet is made, with every missing folder
// above it, as mkdir -p does, and the state is kept in it.
TEST(StartStateTest, AMissingFolderIsMadeWithItsParents) {
    const TempDir temp;
    const std::string path = temp.path() + "/var/lib/olvane";
    const std::vector<std::string> args{"--start", "0=last", "--state-dir", path};
    {
        EmulatorProcess emu(args);
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        ASSERT_TRUE(ok(client.call(Op::DioConfigure, u32Payload({0b1, 0xFFFE}))));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EmulatorProcess again(args);
    EXPECT_EQ(again.stateJson(kSerial)["latch"].get<uint32_t>(), 0b1u);
}

TEST(StartStateTest, WithoutAFolderEveryLastIsRefusedWithExitTwo) {
    for (const char *option : {"--start=4=last", "--dac-start=0=last", "--dac-enable-start=last"}) {
        const auto result = runProcess({OLVANE_DEVICE_PATH, option, "--port", "0"}, 10s);
        EXPECT_EQ(result.exitCode, 2) << option;
        EXPECT_NE(result.err.find("--state-dir"), std::string::npos) << result.err;
    }
}

// A file or folder that must not become a state: the device says so on
// standard error, starts as if nothing was kept, and serves.
TEST(StartStateTest, ABadFileOrFolderFallsBackAndServes) {
    const device::SavedState outputs{0x0000, 0xFFFF, {1, 1, 1, 1}, true};
    const std::string good = device::encodeState(kSerial, outputs);
    const struct {
        const char *name;
        std::function<void(const StateFolder &, const std::string &file)> make;
        const char *says;
    } cases[] = {
        {"truncated",
         [&](const StateFolder &f, const std::string &) {
             f.temp.write("state/OLV-000001.state", good.substr(0, good.size() / 2));
         },
         "cut short"},
        {"garbled",
         [&](const StateFolder &f, const std::string &) {
             std::string text = good;
             text[text.find("latch ") + 6] = '0';
             f.temp.write("state/OLV-000001.state", text);
         },
         "checksum"},
        {"of another serial",
         [&](const StateFolder &f, const std::string &) {
             f.temp.write("state/OLV-000001.state", device::encodeState("OLV-000777", outputs));
         },
         "of serial OLV-000777"},
        {"a FIFO",
         [&](const StateFolder &, const std::string &file) { ::mkfifo(file.c_str(), 0644); },
         "not a regular file"},
        {"a folder others may write",
         [&](const StateFolder &f, const std::string &) {
             f.temp.write("state/OLV-000001.state", good);
             ::chmod(f.path.c_str(), 0777);
         },
         "has mode 777"},
        {"a file others may write",
         [&](const StateFolder &f, const std::string &file) {
             f.temp.write("state/OLV-000001.state", good);
             ::chmod(file.c_str(), 0666);
         },
         "has mode 666"},
        // A control byte from the file reaches the audit line escaped.
        {"with a CR in its first line",
         [&](const StateFolder &f, const std::string &) {
             f.temp.write("state/OLV-000001.state", "olvane-device state 2\rforged\n");
         },
         "version 2\\x0dforged"},
    };
    for (const auto &c : cases) {
        StateFolder folder;
        c.make(folder, folder.path + "/OLV-000001.state");
        EmulatorProcess emu(folder.args({"--start", "0=last", "--dac-start", "0=last",
                                         "--dac-enable-start", "last"}),
                            std::nullopt, true);
        expectState(emu, {0xFFFF, 0, 0, 0, 0, false}, c.name);
        FrameClient client(emu.device().port);
        EXPECT_TRUE(client.hello()) << c.name;
        const std::string errors = emu.stopAndReadErrors();
        EXPECT_NE(errors.find(c.says), std::string::npos) << c.name << ": " << errors;
        EXPECT_NE(errors.find("starts as an input, at 0 V"), std::string::npos) << c.name;
        EXPECT_EQ(errors.find('\r'), std::string::npos) << c.name;
    }
}

// SIGKILL at random moments while a client configures the lines as fast as
// it can: every restart shows one whole state the device had, never a mix of
// two. Each state k has latch k and direction ~k, so a mix shows.
TEST(StartStateTest, AKillDuringAWriteStormLeavesAWholeState) {
    StateFolder folder;
    std::vector<std::string> args;
    for (int line = 0; line < 16; ++line)
        args.insert(args.end(), {"--start", std::to_string(line) + "=last"});
    std::mt19937 random(std::random_device{}());
    uint32_t next = 1;
    uint32_t sentUpTo = 0;
    uint32_t restoredMost = 0;
    for (int round = 0; round < 8; ++round) {
        EmulatorProcess emu(folder.args(args));
        const auto s = emu.stateJson(kSerial);
        const uint32_t latch = s["latch"].get<uint32_t>();
        EXPECT_EQ(s["direction"].get<uint32_t>(), ~latch & 0xFFFF) << "round " << round;
        EXPECT_LE(latch, sentUpTo) << "round " << round;
        restoredMost = std::max(restoredMost, latch);
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        const auto killAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 300);
        while (std::chrono::steady_clock::now() < killAt) {
            const uint32_t k = next++ & 0xFFFF;
            sentUpTo = std::max(sentUpTo, k);
            ASSERT_TRUE(ok(client.call(Op::DioConfigure, u32Payload({k, ~k & 0xFFFF}))));
        }
        killHard(emu);
    }
    EXPECT_GT(restoredMost, 0u) << "no round kept anything";
}

} // namespace
