/*
 * Checks the conversions between slider positions and volts against tables of exact values. A
 * position is minus a thousandth of a volt, so -2500 stands for 2.5 V. VoltageText and
 * PositionVolts turn a position into text or a double, while RangeEndPosition goes from volts to a
 * position and may yield none. LocaleDecimalSeparator supplies the separator that VoltageText is
 * given.
 */
#include "ChannelVolts.h"
#include "RangeScale.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TextCase {
    int32_t position;
    const char *point; // with "." as the separator
    const char *comma; // with ","
};

TEST(VoltageText, GeneralFormWithTheGivenSeparator) {
    // Trailing zeros are dropped, as in 1.05 for -1050. The last row has the one position whose
    // negation, 2147483648, does not fit in an int32_t.
    const TextCase cases[] = {
        {0, "0", "0"},
        {-2500, "2.5", "2,5"},
        {-10000, "10", "10"},
        {10000, "-10", "-10"},
        {1234, "-1.234", "-1,234"},
        {5, "-0.005", "-0,005"},
        {1, "-0.001", "-0,001"},
        {-9999, "9.999", "9,999"},
        {-1000, "1", "1"},
        {-1050, "1.05", "1,05"},
        {-100, "0.1", "0,1"},
        {-20, "0.02", "0,02"},
        {std::numeric_limits<int32_t>::max(), "-2147483.647", "-2147483,647"},
        {std::numeric_limits<int32_t>::min(), "2147483.648", "2147483,648"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VoltageText(c.position, "."), c.point) << "position " << c.position;
        EXPECT_EQ(VoltageText(c.position, ","), c.comma) << "position " << c.position;
    }
}

TEST(PositionVolts, NearestDoubleWithoutNegativeZero) {
    const struct {
        int32_t position;
        double volts;
    } cases[] = {{0, 0.0},       {-10000, 10.0}, {10000, -10.0},
                 {1234, -1.234}, {-2500, 2.5},   {1, -0.001}};
    for (const auto &c : cases)
        EXPECT_EQ(PositionVolts(c.position), c.volts) << "position " << c.position;
    // The table cannot show this, because -0.0 compares equal to 0.0.
    EXPECT_FALSE(std::signbit(PositionVolts(0)));
}

class DefaultLocale : public ::testing::Test {
protected:
    void TearDown() override { QLocale::setDefault(saved); }
    // A default-constructed QLocale takes the default in force at that moment, here before the
    // test body changes it.
    QLocale saved;
};

TEST_F(DefaultLocale, SeparatorFollowsTheLocale) {
    // Qt carries its own locale data, so this does not depend on installed C locales.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocaleDecimalSeparator(), ",");
    EXPECT_EQ(VoltageText(1234, LocaleDecimalSeparator()), "-1,234");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(LocaleDecimalSeparator(), ".");
}

TEST(RangeEndPosition, ScalesByMinusThousandAndRoundsHalfToEven) {
    // Scaled, this is -1e15, far outside int32_t, so the result stops at the type's nearer limit,
    // as it does for infinities.
    const double big = 1e12;
    const struct {
        double volts;
        int32_t position;
    } cases[] = {
        {10.0, -10000},
        {-10.0, 10000},
        {0.0, 0},
        {5.0, -5000},
        {1.0, -1000},
        {0.0005, 0},  // -0.5 -> 0
        {0.0015, -2}, // -1.5 -> -2
        {0.0025, -2}, // -2.5 -> -2
        {-0.0005, 0}, // 0.5 -> 0
        {-0.0015, 2}, // 1.5 -> 2
        {-0.0025, 2}, // 2.5 -> 2
        {-0.0035, 4}, // 3.5 -> 4
        {0.0006, -1},
        {-0.0004, 0},
        {1.2344, -1234},
        {big, std::numeric_limits<int32_t>::min()},
        {-big, std::numeric_limits<int32_t>::max()},
        {INFINITY, std::numeric_limits<int32_t>::min()},
        {-INFINITY, std::numeric_limits<int32_t>::max()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RangeEndPosition(c.volts), c.position) << "volts " << c.volts;
    // Not a number has no nearest position, so the result is empty instead of a limit.
    EXPECT_EQ(RangeEndPosition(NAN), std::nullopt);
}

} // namespace
