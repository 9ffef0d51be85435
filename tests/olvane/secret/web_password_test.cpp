// The web face's password hashes: made, checked, and what a key line may hold.
#include "secret/WebPassword.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace olvane::secret;

TEST(WebPassword, AHashChecksItsPasswordOnlyAndNamesItsCost) {
    const auto hash = hashWebPassword("correct horse");
    ASSERT_TRUE(hash) << hash.text();
    EXPECT_TRUE(
        std::regex_match(*hash, std::regex("scrypt\\$16384\\$8\\$5\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
        << *hash;
    EXPECT_TRUE(validWebHash(*hash));
    EXPECT_TRUE(checkWebPassword(*hash, "correct horse"));
    for (const char *wrong : {"", "correct horsE", "correct horse ", "correct"})
        EXPECT_FALSE(checkWebPassword(*hash, wrong)) << wrong;
    const auto again = hashWebPassword("correct horse");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *hash) << "the salt is fresh each time";
    EXPECT_TRUE(checkWebPassword(*again, "correct horse"));
}

TEST(WebPassword, TextsThatAreNoHashAreRefused) {
    const std::string salt(32, 'a');
    const std::string hash(64, 'b');
    const std::string good = "scrypt$16384$8$5$" + salt + "$" + hash;
    ASSERT_TRUE(validWebHash(good));
    for (const std::string &bad : {
             std::string(""), "pbkdf2$16384$8$5$" + salt + "$" + hash,
             "scrypt$16383$8$5$" + salt + "$" + hash, // not a power of two
             "scrypt$512$8$5$" + salt + "$" + hash,   // too cheap
             "scrypt$16384$0$5$" + salt + "$" + hash, "scrypt$16384$8$0$" + salt + "$" + hash,
             "scrypt$16384$8$5$" + salt.substr(2) + "$" + hash, // a short salt
             "scrypt$16384$8$5$" + salt + "$" + hash.substr(2),
             "scrypt$16384$8$5$" + salt + "$" + hash + "$",
             "scrypt$16384$8$5$" + salt + "$" + hash.substr(1) + "G",
             "scrypt$1048576$32$5$" + salt + "$" + hash, // past the memory bound
         })
        EXPECT_FALSE(validWebHash(bad)) << bad;
    EXPECT_FALSE(checkWebPassword("scrypt$16384$8$5$" + salt, "x"));
}

TEST(WebPassword, FreshPasswordsAreLongPlainAndDifferent) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string p = freshWebPassword();
        EXPECT_TRUE(std::regex_match(p, std::regex("[A-Za-z0-9]{20}"))) << p;
        seen.insert(p);
    }
    EXPECT_EQ(seen.size(), 20u);
}
