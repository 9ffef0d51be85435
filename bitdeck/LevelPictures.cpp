#include "LevelPictures.h"

namespace bitdeck {
namespace {

constexpr int Last = LevelPictureSize - 1;

constexpr QRgb Face = qRgb(132, 132, 132);
constexpr QRgb Light = qRgb(198, 198, 198);
constexpr QRgb Dark = qRgb(66, 66, 66);
constexpr QRgb White = qRgb(255, 255, 255);
constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb Red = qRgb(255, 0, 0);

void FillRect(QImage &image, int left, int top, int right, int bottom, QRgb colour) {
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            image.setPixel(x, y, colour);
}

// The raised bevel is two nested one-pixel frames. Each is light along its top
// and left, dark along its bottom and right; its top-left corner is white, its
// bottom-right black, and the two corners where light meets dark stay face grey.
void DrawTile(QImage &image) {
    image.fill(Face);
    for (int k = 0; k < 2; ++k) {
        const int near = k;
        const int far = Last - k;
        FillRect(image, near, near, far, near, Light);
        FillRect(image, near, near, near, far, Light);
        FillRect(image, near, far, far, far, Dark);
        FillRect(image, far, near, far, far, Dark);
        image.setPixel(near, near, White);
        image.setPixel(far, far, Black);
        image.setPixel(far, near, Face);
        image.setPixel(near, far, Face);
    }
}

// A square ring over 4..19, four pixels thick, around an 8-pixel hole (8..15).
void DrawRing(QImage &image) {
    FillRect(image, 4, 4, 19, 19, Black);
    FillRect(image, 8, 8, 15, 15, Face);
}

void DrawPlus(QImage &image) {
    FillRect(image, 10, 4, 13, 19, Red);
    FillRect(image, 4, 10, 19, 13, Red);
}

} // namespace

QImage DrawLevelPicture(LevelPicture entry) {
    QImage image(LevelPictureSize, LevelPictureSize, QImage::Format_RGB32);
    DrawTile(image);
    if (entry == LevelPicture::Low)
        DrawRing(image);
    else
        DrawPlus(image);
    return image;
}

} // namespace bitdeck
