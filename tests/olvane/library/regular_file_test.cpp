// The library's own file reads on their own: bounded, and never waiting on a
// file that is no regular file.
#include "RegularFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace olvane::library;
using olvane::test::TempDir;

namespace {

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
        const auto read = readRegularFile(dir.write("file", c.text), c.limit);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(*read, c.read) << c.what;
    }
}

TEST(RegularFile, RefusesWhatIsNoRegularFileAtOnce) {
    const TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    const std::string folder = dir.path() + "/folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A FIFO with no writer would block an open without O_NONBLOCK: a hang here
    // is the failure, caught by the test's time-out.
    for (const std::string &path :
         {fifo, folder, std::string("/dev/zero"), dir.path() + "/missing"})
        EXPECT_FALSE(readRegularFile(path, 64)) << path;
}

} // namespace
