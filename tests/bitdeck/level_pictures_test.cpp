// The two level pictures against their description, pixel by pixel.
#include "LevelPictures.h"

#include <gtest/gtest.h>

#include <map>

using bitdeck::DrawLevelPicture;
using bitdeck::LevelPicture;

namespace {

// qRgb sets alpha to 255, so comparing a pixel with one of these also requires it to be opaque.
constexpr QRgb Face = qRgb(132, 132, 132);
constexpr QRgb Light = qRgb(198, 198, 198);
constexpr QRgb Dark = qRgb(66, 66, 66);
constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);

struct Pixel {
    int x, y;
    QRgb colour;
    const char *what;
};

// Pixels of the tile that both pictures share.
const Pixel TilePixels[] = {
    {0, 0, White, "outer bevel line, top-left corner"},
    {1, 1, White, "inner bevel line, top-left corner"},
    {23, 23, Black, "outer bevel line, bottom-right corner"},
    {22, 22, Black, "inner bevel line, bottom-right corner"},
    {23, 0, Face, "outer line, top-right: light meets dark"},
    {0, 23, Face, "outer line, bottom-left: light meets dark"},
    {22, 1, Face, "inner line, top-right: light meets dark"},
    {1, 22, Face, "inner line, bottom-left: light meets dark"},
    {11, 0, Light, "top row"},
    {11, 1, Light, "second row"},
    {0, 11, Light, "left column"},
    {1, 11, Light, "second column"},
    {22, 0, Light, "top row next to the corner"},
    {0, 22, Light, "left column next to the corner"},
    {11, 23, Dark, "bottom row"},
    {11, 22, Dark, "second row from the bottom"},
    {23, 11, Dark, "right column"},
    {22, 11, Dark, "second column from the right"},
    {23, 1, Dark, "right column next to the corner"},
    {1, 23, Dark, "bottom row next to the corner"},
    {2, 2, Face, "face inside the bevel"},
    {21, 21, Face, "face inside the bevel, bottom right"},
    {3, 12, Face, "face left of the centre figure"},
    {20, 12, Face, "face right of the centre figure"},
};

// The ring covers 4 to 19 both ways, 16 pixels, and its hole 8 to 15, 8 pixels. The points sit on
// either side of these edges, such as 7 in the ring and 8 in the hole, so that a shift by one
// pixel shows.
const Pixel LowPixels[] = {
    {4, 4, Black, "ring, top-left"},
    {19, 19, Black, "ring, bottom-right"},
    {19, 4, Black, "ring, top-right"},
    {4, 19, Black, "ring, bottom-left"},
    {7, 12, Black, "ring, inner edge of its left side"},
    {12, 7, Black, "ring, inner edge of its top side"},
    {16, 12, Black, "ring, inner edge of its right side"},
    {8, 8, Face, "hole, top-left"},
    {15, 15, Face, "hole, bottom-right"},
    {11, 11, Face, "hole, centre"},
};

// Each bar is 4 pixels thick, 10 to 13, and 16 long, 4 to 19. The Face points lie just outside the
// bars or in the corners between them.
const Pixel HighPixels[] = {
    {10, 4, Red, "vertical bar, top-left"},
    {13, 19, Red, "vertical bar, bottom-right"},
    {4, 10, Red, "horizontal bar, top-left"},
    {19, 13, Red, "horizontal bar, bottom-right"},
    {12, 12, Red, "crossing"},
    {9, 4, Face, "left of the vertical bar"},
    {14, 19, Face, "right of the vertical bar"},
    {10, 3, Face, "above the vertical bar"},
    {10, 20, Face, "below the vertical bar"},
    {4, 9, Face, "above the horizontal bar"},
    {4, 4, Face, "corner between the arms"},
    {19, 19, Face, "corner between the arms"},
};

// A stray colour gets a key of its own, so comparing the whole map with the expected one catches
// it as well as a wrong count.
std::map<QRgb, int> CountColours(const QImage &image) {
    std::map<QRgb, int> count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++count[image.pixel(x, y)];
    return count;
}

// A mismatch is reported with its description and the loop goes on, so one run lists all the wrong
// points.
void ExpectPixels(const QImage &image, const Pixel *begin, const Pixel *end) {
    for (const Pixel *p = begin; p != end; ++p)
        EXPECT_EQ(image.pixel(p->x, p->y), p->colour) << p->what << " at " << p->x << "," << p->y;
}

} // namespace

TEST(LevelPictures, BothAreOpaque24x24Tiles) {
    for (const LevelPicture entry : {LevelPicture::Low, LevelPicture::High}) {
        const QImage image = DrawLevelPicture(entry);
        SCOPED_TRACE(static_cast<int>(entry));
        // The size must hold before the loops below read fixed coordinates up to 23.
        ASSERT_EQ(image.size(), QSize(24, 24));
        EXPECT_FALSE(image.hasAlphaChannel());
        // Stops at the first transparent pixel instead of reporting up to 576 of them.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(qAlpha(image.pixel(x, y)), 255) << x << "," << y;
        ExpectPixels(image, std::begin(TilePixels), std::end(TilePixels));
    }
}

// The bevel gives 84 Light pixels: 22 on each of the outer top and left lines and 20 on each of
// the inner ones. Dark mirrors them at the bottom and right. Face is the rest of the 576: 576 - 84
// - 84 - 2 - 194 = 212.
TEST(LevelPictures, LowShowsABlackRing) {
    const QImage image = DrawLevelPicture(LevelPicture::Low);
    ExpectPixels(image, std::begin(LowPixels), std::end(LowPixels));
    // Every pixel accounted for: two bevel lines, the ring of 16x16 minus the 8x8 hole.
    const std::map<QRgb, int> expected{
        {Light, 84}, {Dark, 84}, {White, 2}, {Black, 2 + 256 - 64}, {Face, 212}};
    EXPECT_EQ(CountColours(image), expected);
}

// The crossing belongs to both bars, so its 16 pixels are taken off once: 112 Red. The 2 Black
// ones are the bevel's bottom right corners, and 576 - 84 - 84 - 2 - 2 - 112 leaves 292 for Face.
TEST(LevelPictures, HighShowsARedPlus) {
    const QImage image = DrawLevelPicture(LevelPicture::High);
    ExpectPixels(image, std::begin(HighPixels), std::end(HighPixels));
    // Two 4x16 bars crossing in a 4x4 square.
    const std::map<QRgb, int> expected{{Light, 84}, {Dark, 84},          {White, 2},
                                       {Black, 2},  {Red, 64 + 64 - 16}, {Face, 292}};
    EXPECT_EQ(CountColours(image), expected);
}
