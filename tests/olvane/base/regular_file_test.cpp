// The one reader of small files on its own: bounded, judged on what it
// opened, and never waiting on a file that is no regular file.
#include "base/RegularFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace olvane;
using namespace olvane::base;
using olvane::test::TempDir;

namespace {

// The first `limit` bytes, as the library reads its own files.
Result<std::string> readCut(const std::string &path, size_t limit) {
    return readRegularFile(path, {.limit = limit, .overlong = Overlong::Cut});
}

TEST(RegularFile, ReadsAtMostTheLimit) {
    const TempDir dir;
    const struct {
        const char *what;
        std::string text;
        size_t limit;
        std::string read;
    } cases[] = {
        {"empty", "", 16, ""},
        {"shorter", "127.0.0.1 a\n", 16, "127.0.0.1 a\n"},
        {"exactly the limit", "0123456789", 10, "0123456789"},
        {"longer: cut", "0123456789", 4, "0123"},
        {"a megabyte, cut", std::string(1 << 20, 'x'), 100, std::string(100, 'x')},
        {"a megabyte, whole", std::string(1 << 20, 'x'), 16 << 20, std::string(1 << 20, 'x')},
    };
    for (const auto &c : cases) {
        const auto read = readCut(dir.write("file", c.text), c.limit);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(*read, c.read) << c.what;
    }
}

TEST(RegularFile, ALongerFileIsRefusedUnlessItMayBeCut) {
    const TempDir dir;
    const std::string path = dir.write("file", "0123456789");
    const auto refused = readRegularFile(path, {.limit = 9});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.code(), kTooLong);
    EXPECT_EQ(refused.text(), path + " is longer than 9 bytes");
    const auto whole = readRegularFile(path, {.limit = 10});
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "0123456789");
}

TEST(RegularFile, RefusesWhatIsNoRegularFileAtOnce) {
    const TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    const std::string folder = dir.path() + "/folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A FIFO with no writer would block an open without O_NONBLOCK: a hang here
    // is the failure, caught by the test's time-out.
    for (const std::string &path : {fifo, folder, std::string("/dev/zero")}) {
        const auto read = readCut(path, 64);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.code(), kNotRegularFile) << path;
        EXPECT_EQ(read.text(), path + " is not a regular file");
        // For writing too: a FIFO nobody reads, a folder.
        EXPECT_EQ(openRegularFile(path, O_WRONLY).code(), kNotRegularFile) << path;
    }
    const auto missing = readCut(dir.path() + "/missing", 64);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.code(), ENOENT);
}

// The check sees the status of the very file that is read: a link is judged
// by what it leads to when followed, and refused when links are not.
TEST(RegularFile, TheCheckJudgesWhatWasOpened) {
    const TempDir dir;
    const std::string file = dir.write("file", "text", 0600);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    struct stat own {};
    ASSERT_EQ(::stat(file.c_str(), &own), 0);
    ino_t seen = 0;
    const ReadRules rules{.limit = 64, .check = [&](const struct stat &status) -> Result<void> {
                              seen = status.st_ino;
                              return Failure{42, "refused by the check"};
                          }};
    const auto refused = readRegularFile(link, rules);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.code(), 42);
    EXPECT_EQ(seen, own.st_ino) << "the file the link leads to, not the link";
    ReadRules noLinks = rules;
    noLinks.followLinks = false;
    seen = 0;
    EXPECT_EQ(readRegularFile(link, noLinks).code(), ELOOP);
    EXPECT_EQ(seen, 0u) << "nothing is judged that was not opened";
    EXPECT_TRUE(readRegularFile(file, {.limit = 64, .followLinks = false}));
}

} // namespace
