// The state file: what is written comes back exactly, and nothing else a
// file could hold (a torn write, a flipped byte, another serial or version,
// something too big, no regular file) is ever taken for a state.
#include "StateFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>

using namespace olvane::device;
using olvane::test::TempDir;

namespace {

constexpr const char *kSerial = "OLV-000001";

SavedState someState() {
    SavedState s;
    s.direction = 0xFF0F;
    s.latch = 0x00A5;
    s.volts = {-9.875, 0.1, 3.3, 1e-300};
    s.enabled = true;
    return s;
}

TEST(StateFileTest, WhatIsWrittenComesBackExactly) {
    const SavedState states[] = {
        SavedState{},
        someState(),
        {0, 0xFFFF, {-0.0, 10.0, std::numeric_limits<double>::max(), 2.5}, false}};
    for (const SavedState &state : states) {
        std::string why;
        const auto back = decodeState(kSerial, encodeState(kSerial, state), why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(*back, state);
    }
}

TEST(StateFileTest, NoTornOrFlippedTextIsAState) {
    const std::string text = encodeState(kSerial, someState());
    ASSERT_LT(text.size(), kMaxStateFileSize);
    std::string why;
    for (size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(decodeState(kSerial, text.substr(0, cut), why)) << "cut at " << cut;
    for (size_t at = 0; at < text.size(); ++at) {
        for (const uint8_t flip : {0x01, 0x20, 0x80}) {
            std::string garbled = text;
            garbled[at] = static_cast<char>(garbled[at] ^ flip);
            EXPECT_FALSE(decodeState(kSerial, garbled, why)) << "byte " << at << " ^ " << +flip;
        }
    }
}

TEST(StateFileTest, RefusalsSayWhy) {
    const std::string good = encodeState(kSerial, someState());
    struct Case {
        const char *name;
        std::string text;
        std::string serial;
        const char *says;
    } cases[] = {
        {"another serial", encodeState("OLV-000002", someState()), kSerial, "of serial OLV-000002"},
        {"too big", good + std::string(kMaxStateFileSize, 'x'), kSerial, "longer than"},
        {"cut short", good.substr(0, good.size() - 1), kSerial, "cut short"},
        {"a line more", good + "x\n", kSerial, "too many lines"},
        {"empty", "", kSerial, "not a state file"},
        {"another version", "olvane-device state 2\nanything\n", kSerial, "version 2"},
        {"garbled", good.substr(0, 30) + "#" + good.substr(31), kSerial, "checksum"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(decodeState(c.serial, c.text, why)) << c.name;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    }
}

TEST(StateFileTest, FileNamesKeepToTheFolder) {
    EXPECT_EQ(stateFileName("OLV-000001"), "OLV-000001.state");
    EXPECT_EQ(stateFileName("../x"), "%2e%2e%2fx.state");
    EXPECT_EQ(stateFileName("a.b_c"), "a%2eb_c.state");
}

TEST(StateFileTest, SavedAndLoaded) {
    TempDir dir;
    EXPECT_TRUE(loadState(dir.path(), kSerial).missing);
    ASSERT_EQ(saveState(dir.path(), kSerial, someState()), 0);
    const LoadedState loaded = loadState(dir.path(), kSerial);
    ASSERT_TRUE(loaded.state) << loaded.problem;
    EXPECT_EQ(*loaded.state, someState());
    EXPECT_TRUE(loadState(dir.path(), "OLV-000002").missing) << "one file per serial";
    // Nothing else is left in the folder: the temporary file was renamed.
    EXPECT_NE(::access((dir.path() + "/OLV-000001.state.new").c_str(), F_OK), 0);
    EXPECT_EQ(saveState(dir.path() + "/none", kSerial, someState()), ENOENT);
}

TEST(StateFileTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string path = dir.path() + "/" + stateFileName(kSerial);
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *says;
    } cases[] = {
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0644); }, "not a regular file"},
        {"a folder", [&] { ::mkdir(path.c_str(), 0755); }, "not a regular file"},
        {"a link to a good file",
         [&] {
             const std::string target = dir.write("elsewhere", encodeState(kSerial, someState()));
             (void)!::symlink(target.c_str(), path.c_str());
         },
         "symbolic link"},
        {"too big", [&] { dir.write(stateFileName(kSerial), std::string(100000, '\n')); },
         "longer than"},
        {"garbled", [&] { dir.write(stateFileName(kSerial), "olvane-device state 1\n"); },
         "cut short"},
        {"another serial",
         [&] { dir.write(stateFileName(kSerial), encodeState("OLV-000009", someState())); },
         "of serial OLV-000009"},
    };
    for (const Case &c : cases) {
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
        c.make();
        const LoadedState loaded = loadState(dir.path(), kSerial);
        EXPECT_FALSE(loaded.state) << c.name;
        EXPECT_FALSE(loaded.missing) << c.name;
        EXPECT_NE(loaded.problem.find(c.says), std::string::npos)
            << c.name << ": " << loaded.problem;
    }
}

TEST(StateFileTest, FolderOthersMayWriteIsRefused) {
    TempDir dir;
    struct Case {
        unsigned mode;
        bool good;
    } cases[] = {{0755, true}, {0700, true}, {0775, false}, {0757, false}, {01777, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        const std::string problem = stateDirProblem(dir.path());
        EXPECT_EQ(problem.empty(), c.good) << std::oct << c.mode << ": " << problem;
    }
    ::chmod(dir.path().c_str(), 0700);
    const std::string file = dir.write("file", "x");
    EXPECT_NE(stateDirProblem(file).find("not a folder"), std::string::npos);
    EXPECT_NE(stateDirProblem(dir.path() + "/none").find("No such file"), std::string::npos);
}

} // namespace
