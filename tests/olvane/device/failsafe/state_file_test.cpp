// The state file: what is written comes back exactly, and nothing else a
// file could hold (a torn write, a flipped byte, another serial or version,
// something too big, no regular file) is ever taken for a state.
#include "StateFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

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
    EXPECT_EQ(loadState(dir.path(), kSerial).code(), ENOENT);
    ASSERT_EQ(saveState(dir.path(), kSerial, someState()), 0);
    const olvane::Result<SavedState> loaded = loadState(dir.path(), kSerial);
    ASSERT_TRUE(loaded) << loaded.text();
    EXPECT_EQ(*loaded, someState());
    EXPECT_EQ(loadState(dir.path(), "OLV-000002").code(), ENOENT) << "one file per serial";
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
        const olvane::Result<SavedState> loaded = loadState(dir.path(), kSerial);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.code(), ENOENT) << c.name;
        EXPECT_NE(loaded.text().find(c.says), std::string::npos) << c.name << ": " << loaded.text();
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
        const olvane::Result<void> folder = checkStateDir(dir.path());
        EXPECT_EQ(folder.ok(), c.good) << std::oct << c.mode << ": " << folder.text();
    }
    ::chmod(dir.path().c_str(), 0700);
    const std::string file = dir.write("file", "x");
    EXPECT_NE(checkStateDir(file).text().find("not a folder"), std::string::npos);
    EXPECT_NE(checkStateDir(dir.path() + "/none").text().find("No such file"), std::string::npos);
}

// The file is held to the folder's rule: whoever may write it decides the
// outputs at the next start.
TEST(StateFileTest, AFileItsGroupOthersOrAnotherUserMayWriteIsRefused) {
    TempDir dir;
    const std::string path = dir.path() + "/" + stateFileName(kSerial);
    const bool root = ::geteuid() == 0;
    struct Case {
        unsigned mode;
        uid_t owner;      // 0: this user
        const char *says; // empty: taken
    } cases[] = {
        {0644, 0, ""},
        {0600, 0, ""},
        {0400, 0, ""},
        {0640, 0, ""},
        {0666, 0, "has mode 666"},
        {0664, 0, "has mode 664"},
        {0646, 0, "has mode 646"},
        {0620, 0, "has mode 620"},
        {0644, 4242, "belongs to user 4242"},
        {0600, 4242, "belongs to user 4242"},
    };
    int skipped = 0;
    for (const Case &c : cases) {
        if (c.owner != 0 && !root) {
            ++skipped; // only root can give a file away
            continue;
        }
        ::unlink(path.c_str());
        ASSERT_EQ(saveState(dir.path(), kSerial, someState()), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.owner != 0)
            ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        const olvane::Result<SavedState> loaded = loadState(dir.path(), kSerial);
        std::ostringstream what;
        what << std::oct << c.mode << std::dec << " of user " << c.owner;
        if (*c.says == '\0') {
            EXPECT_TRUE(loaded) << what.str() << ": " << loaded.text();
        } else {
            ASSERT_FALSE(loaded) << what.str();
            EXPECT_NE(loaded.text().find(c.says), std::string::npos)
                << what.str() << ": " << loaded.text();
        }
    }
    if (skipped > 0)
        GTEST_SKIP() << skipped << " rows of another owner need root";
}

// Whatever stands at the temporary's name is replaced, never opened.
TEST(StateFileTest, WhatStandsAtTheTemporaryNameIsReplaced) {
    TempDir dir;
    const std::string temporary = dir.path() + "/" + stateFileName(kSerial) + ".new";
    const std::string target = dir.write("elsewhere", "keep");
    const std::function<void()> makes[] = {
        [&] { ::mkfifo(temporary.c_str(), 0644); },
        [&] { (void)!::symlink(target.c_str(), temporary.c_str()); },
        [&] { dir.write(stateFileName(kSerial) + ".new", "old"); },
    };
    for (const auto &make : makes) {
        make();
        ASSERT_EQ(saveState(dir.path(), kSerial, someState()), 0);
        const olvane::Result<SavedState> loaded = loadState(dir.path(), kSerial);
        ASSERT_TRUE(loaded) << loaded.text();
        EXPECT_NE(::access(temporary.c_str(), F_OK), 0);
    }
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep") << "the link's target was written";
}

} // namespace
