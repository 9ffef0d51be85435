// Secrets as 64 hex digits, and the checks on files that hold them.
#include "secret/Secret.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace olvane::secret;

namespace {

TEST(SecretText, OnlySixtyFourHexDigitsAreASecret) {
    // The second half mirrors the first in upper case, so bytes 15 and 16 are both 0xff but come
    // from different cases, while the checks at 0, 1 and 31 fix the order and the end.
    const std::string digits = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    const auto parsed = parseHex(digits);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0], 0x00);
    EXPECT_EQ((*parsed)[1], 0x11);
    EXPECT_EQ((*parsed)[15], 0xff);
    EXPECT_EQ((*parsed)[16], 0xff) << "upper case";
    EXPECT_EQ((*parsed)[31], 0x00);
    // Apart from the empty text and the two wrong lengths, each row is exactly 64 characters long,
    // so only the offending character can be the reason for the refusal. The NUL is built with a
    // count because a literal would end at it.
    const struct {
        const char *what;
        std::string text;
    } refused[] = {
        {"empty", ""},
        {"63 digits", digits.substr(1)},
        {"65 digits", digits + "0"},
        {"a space inside", digits.substr(0, 31) + " " + digits.substr(32)},
        {"a trailing newline", digits.substr(1) + "\n"},
        {"a 0x prefix", "0x" + digits.substr(2)},
        {"a letter past f", digits.substr(1) + "g"},
        {"a sign", "-" + digits.substr(1)},
        {"a NUL byte", digits.substr(0, 10) + std::string(1, '\0') + digits.substr(11)},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(parseHex(c.text)) << c.what;
}

// Files made here, judged by their status as a caller would see it.
class SecretFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/olvane-secret-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ + "/key";
        fifo_ = dir_ + "/fifo";
        link_ = dir_ + "/link";
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }
    // The folder goes last, since rmdir removes only an empty one. Most tests never make the link,
    // and the failed unlink is simply ignored.
    void TearDown() override {
        for (const std::string &path : {file_, fifo_, link_})
            ::unlink(path.c_str());
        ::rmdir(dir_.c_str());
    }
    // Replaces the contents of the existing file and sets the mode last. A mode without owner
    // write would make the next call's open fail for anyone but root, so rows that share the file
    // keep that bit.
    void write(const std::string &text, mode_t mode = 0600) const {
        const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    }
    // Gives the refusal's words, or an empty string when the file passes. The check on stat is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::string problem(const std::string &path, Owners owners) const {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        const olvane::Result<void> checked = checkFile(path, st, owners);
        return checked ? std::string() : checked.text();
    }
    std::string dir_, file_, fifo_, link_;
};

TEST_F(SecretFileTest, OnlyARegularFileForItsOwnerAlonePasses) {
    const struct {
        const char *what;
        mode_t mode;
        Owners owners;
        std::string problem; // empty: none
    } rows[] = {
        {"0600", 0600, Owners::Anyone, ""},
        {"0400", 0400, Owners::RootOrSelf, ""},
        {"0700", 0700, Owners::Anyone, ""},
        {"group may read", 0640, Owners::Anyone,
         " has mode 640: group and others must have no access (chmod 600 "},
        {"others may read", 0604, Owners::RootOrSelf, " has mode 604"},
        {"others may write", 0602, Owners::Anyone, " has mode 602"},
        {"group may only execute", 0610, Owners::Anyone, " has mode 610"},
    };
    // Any bit for group or others is enough for a refusal, even execute alone, whereas the owner's
    // own bits may be 0400, 0600 or 0700.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(::chmod(file_.c_str(), row.mode), 0);
        const std::string said = problem(file_, row.owners);
        if (row.problem.empty()) {
            EXPECT_EQ(said, "");
        } else {
            // rfind with position 0 matches at the start only, so this asks whether the message
            // begins with the path and the row's text. The advice is looked for separately, since
            // most rows stop at the mode.
            EXPECT_EQ(said.rfind(file_ + row.problem, 0), 0u) << said;
            EXPECT_NE(said.find("chmod 600 " + file_), std::string::npos) << said;
        }
    }
}

TEST_F(SecretFileTest, AnythingButARegularFileIsRefused) {
    for (const std::string &path : {fifo_, dir_, std::string("/dev/null")})
        EXPECT_EQ(problem(path, Owners::Anyone), path + " is not a regular file");
}

// The text of a secret file only when it passes the checks, read without
// waiting on anything else; a service's file is not followed through a link.
TEST_F(SecretFileTest, ReadingGivesTheTextOnlyOfAFileThatPasses) {
    // Made before the rows and pointing at the file that each row rewrites, so both link rows
    // would see the same text and mode; only the owners rule differs.
    ASSERT_EQ(::symlink(file_.c_str(), link_.c_str()), 0);
    const std::string kept = "laptop " + std::string(64, 'a') + "\n";
    // A failure shows up in one of two ways: error for an errno from the system, problem for the
    // start of a refusal in words. The bound is spelled out as 1048576 in one message, so changing
    // kMaxFileSize means changing that row.
    const struct {
        const char *what;
        std::string path;
        std::string text;
        mode_t mode;
        Owners owners;
        bool read;
        int error;
        std::string problem;
    } rows[] = {
        {"a private file", file_, kept, 0600, Owners::RootOrSelf, true, 0, ""},
        {"an empty one", file_, "", 0600, Owners::Anyone, true, 0, ""},
        {"one group may read", file_, kept, 0640, Owners::Anyone, false, 0,
         file_ + " has mode 640"},
        {"a FIFO, without waiting for a writer", fifo_, "", 0600, Owners::RootOrSelf, false, 0,
         fifo_ + " is not a regular file"},
        {"a folder", dir_, "", 0600, Owners::Anyone, false, 0, dir_ + " is not a regular file"},
        {"a missing file", dir_ + "/none", "", 0600, Owners::Anyone, false, ENOENT, ""},
        {"one over the bound", file_, std::string(kMaxFileSize + 1, '#'), 0600, Owners::Anyone,
         false, 0, file_ + " is longer than 1048576 bytes"},
        {"a user's link", link_, kept, 0600, Owners::Anyone, true, 0, ""},
        {"a service's link", link_, kept, 0600, Owners::RootOrSelf, false, ELOOP, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Rewrites the regular file whatever path the row reads, so no text or mode is left over
        // from the row before.
        write(row.text, row.mode);
        const olvane::Result<std::string> got = readFile(row.path, row.owners);
        EXPECT_EQ(got.ok(), row.read);
        if (row.read)
            EXPECT_EQ(*got, row.text);
        // An errno, or the words of a refusal.
        const int error = got || got.code() <= 0 ? 0 : got.code();
        const std::string problem = got || error != 0 ? std::string() : got.text();
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(problem.rfind(row.problem, 0), 0u) << problem;
        // An expected problem that is empty matches the start of any text, so this line is what
        // catches a refusal where none was expected.
        EXPECT_EQ(problem.empty(), row.problem.empty()) << problem;
    }
}

// Root and the user this runs as may own a service's key file; another user
// may not. Needs root to give the file away; skips without.
TEST_F(SecretFileTest, AServiceKeyFileBelongsToRootOrItsUser) {
    constexpr uid_t kStranger = 54321;
    // Before the change of owner the file passes, so the later refusal can come only from the new
    // owner.
    EXPECT_EQ(problem(file_, Owners::RootOrSelf), "");
    // A group of -1 leaves the group as it is.
    if (::chown(file_.c_str(), kStranger, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (needs root)";
    EXPECT_EQ(problem(file_, Owners::Anyone), "");
    EXPECT_EQ(problem(file_, Owners::RootOrSelf),
              file_ + " belongs to user 54321: it must belong to root or to the user this runs as");
}

} // namespace
