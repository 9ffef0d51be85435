// Saving the last state when the disk says no, through real device processes:
// a full disk that comes back gets the newest state without another change, a
// clean stop saves it or exits non-zero saying which state is lost, and
// nothing standing at the temporary file's name holds the stop up.
#include "EmulatorProcess.h"
#include "FrameClient.h"
#include "Payload.h"
#include "Polling.h"
#include "StateFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace olvane;
using namespace olvane::test;
using protocol::Op;
using namespace std::chrono_literals;

namespace {

constexpr const char *kSerial = "OLV-000001";

// The mounts of this test process and its devices stay in a mount namespace
// of its own, made once before any thread (the kernel moves only the calling
// thread), so nothing is left mounted when it ends.
const std::string &ownMountsProblem() {
    static const std::string problem = [] {
        if (::geteuid() != 0)
            return std::string("needs root to mount a small tmpfs");
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making / private: ") + std::strerror(errno);
        return std::string();
    }();
    return problem;
}

// A state folder on a tmpfs of 64 KiB that a filler file can fill up.
struct SmallDisk {
    TempDir temp;
    std::string path = temp.path() + "/state";
    std::string filler = path + "/filler";
    std::string problem;

    SmallDisk() {
        ::mkdir(path.c_str(), 0755);
        if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
            0)
            problem = std::string("mounting a tmpfs: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (problem.empty())
            ::umount2(path.c_str(), MNT_DETACH);
    }
    // Writes the filler until the disk is full: true once a write says ENOSPC.
    bool fill() const {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string block(4096, 'x');
        bool full = false;
        for (int i = 0; i < 1000 && !full; ++i)
            full = ::write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void makeRoom() const { ::unlink(filler.c_str()); }
    std::optional<uint32_t> savedLatch() const {
        const auto state = device::loadState(path, kSerial);
        return state ? std::optional(state->latch) : std::nullopt;
    }
};

bool configure(FrameClient &client, uint32_t latch) {
    const auto reply = client.call(Op::DioConfigure, u32Payload({latch, 0xFFFE}));
    return reply && reply->header.status == 0;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// State A (line 0 high) is saved, the disk fills up, state B (line 0 low) is
// acknowledged and its save fails; then each row does one thing.
TEST(StateSaveTest, AFullDiskGetsTheStateWhenRoomComesBackOrTheStopSaysItIsLost) {
    if (!ownMountsProblem().empty())
        GTEST_SKIP() << ownMountsProblem();
    const struct {
        const char *name;
        bool room;              // space is freed before the stop
        bool awaitWhileServing; // and the file gets B before the stop is asked
        int exitCode;
        uint32_t latchAfter;
        const char *says;
    } rows[] = {
        {"room comes back while serving", true, true, 0, 0, "state saved again"},
        {"room comes back just before the stop", true, false, 0, 0, ""},
        {"no room at the stop", false, false, 1, 1,
         "state of OLV-000001 lost at the stop: direction 0xfffe latch 0x0000"},
    };
    for (const auto &row : rows) {
        SmallDisk disk;
        if (!disk.problem.empty())
            GTEST_SKIP() << disk.problem;
        EmulatorProcess emu({"--start", "0=last", "--state-dir", disk.path}, std::nullopt, true);
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello()) << row.name;
        ASSERT_TRUE(configure(client, 1)) << row.name;
        ASSERT_TRUE(waitUntil([&] { return disk.savedLatch() == 1u; })) << row.name;
        ASSERT_TRUE(disk.fill()) << row.name;
        ASSERT_TRUE(configure(client, 0)) << row.name;
        const auto failed = emu.awaitError("state save failed", 10s);
        ASSERT_TRUE(failed) << row.name;
        EXPECT_NE(failed->find("No space left"), std::string::npos) << *failed;
        EXPECT_EQ(disk.savedLatch(), 1u) << row.name;
        if (row.room)
            disk.makeRoom();
        if (row.awaitWhileServing) {
            EXPECT_TRUE(waitUntil([&] { return disk.savedLatch() == 0u; })) << row.name;
            EXPECT_TRUE(emu.awaitError("state saved again", 10s)) << row.name;
        }
        const std::string errors = emu.stopAndReadErrors();
        EXPECT_EQ(exitCodeOf(emu.kill()), row.exitCode) << row.name << ": " << errors;
        EXPECT_EQ(disk.savedLatch(), row.latchAfter) << row.name;
        EXPECT_NE(errors.find(row.says), std::string::npos) << row.name << ": " << errors;
        EXPECT_EQ(count(errors, "state save failed"), 1u) << row.name << ": " << errors;
        EXPECT_EQ(errors.find("hardware failure"), std::string::npos) << row.name << ": " << errors;
    }
}

// A FIFO where the temporary file goes would block a plain open() for ever.
TEST(StateSaveTest, AFifoAtTheTemporaryNameNeitherBlocksTheStopNorGetsTheState) {
    const TempDir temp;
    const std::string dir = temp.path() + "/state";
    ::mkdir(dir.c_str(), 0755);
    const std::string fifo = dir + "/" + device::stateFileName(kSerial) + ".new";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    EmulatorProcess emu({"--start", "0=last", "--state-dir", dir});
    {
        FrameClient client(emu.device().port);
        ASSERT_TRUE(client.hello());
        ASSERT_TRUE(configure(client, 1));
    }
    ASSERT_EQ(::kill(emu.pid(), SIGTERM), 0);
    // The time a stop may take at most, as docs/safety.md says.
    const auto status = emu.waitExit(2s);
    ASSERT_TRUE(status) << "the stop hangs";
    EXPECT_EQ(exitCodeOf(*status), 0);
    const auto saved = device::loadState(dir, kSerial);
    ASSERT_TRUE(saved) << saved.text();
    EXPECT_EQ(saved->latch, 1u);
    struct stat st {};
    EXPECT_NE(::lstat(fifo.c_str(), &st), 0) << "the FIFO is still there";
}

} // namespace
