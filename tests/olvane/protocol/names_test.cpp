// The rules a line's or a channel's name is held to, on every face.
#include "protocol/Names.h"

#include <gtest/gtest.h>

using olvane::protocol::nameProblem;

TEST(Names, TakesWordsOfUtf8AndRefusesWhatATextCouldNotTellApart) {
    const struct {
        std::string name;
        bool good;
    } cases[] = {
        {"pump", true},
        {"heater_2", true},
        {"Ventil-Zulauf", true},
        {"débit", true},
        {"温度", true},
        {"x1", true},
        {"0x1g", true},
        {std::string(31, 'a'), true},
        {std::string(32, 'a'), false},
        {"", false},
        {"a b", false},
        {"a\tb", false},
        {"a=b", false},
        {"a\x7f", false},
        {"3", false},
        {"-1", false},
        {"1.5", false},
        {"0x1F", false},
        {"1e3", false},
        {"\xff", false},
        {"\xc0\xaf", false},         // an overlong '/'
        {"\xed\xa0\x80", false},     // a surrogate
        {"caf\xc3", false},          // cut short
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
    };
    for (const auto &c : cases)
        EXPECT_EQ(nameProblem(c.name).empty(), c.good)
            << '"' << c.name << "\": " << nameProblem(c.name);
}
