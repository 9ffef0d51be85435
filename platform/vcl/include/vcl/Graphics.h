// Colours, fonts, rectangles, bitmaps and pictures.
#ifndef VCL_GRAPHICS_H
#define VCL_GRAPHICS_H

#include "vcl/Classes.h"

#include <functional>
#include <memory>

class QImage;

namespace vcl {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect &, const TRect &) = default;
};

// 0x00BBGGRR, as RGB() builds it. clBtnFace stands for the style's button face.
using TColor = uint32_t;
constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
constexpr uint8_t GetRValue(TColor c) {
    return static_cast<uint8_t>(c);
}
constexpr uint8_t GetGValue(TColor c) {
    return static_cast<uint8_t>(c >> 8);
}
constexpr uint8_t GetBValue(TColor c) {
    return static_cast<uint8_t>(c >> 16);
}
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clBtnFace = 0xFF00000Fu; // system colour: not an RGB value

// Font of a control; changes apply at once. Height < 0: character height in
// pixels; Height > 0: cell height in pixels; Size: points.
class TFont : public TPersistent {
public:
    explicit TFont(std::function<void()> changed) : FChanged(std::move(changed)) {}
    std::string Name() const { return FName; }
    void SetName(const std::string &value);
    int Height() const { return FHeight; }
    void SetHeight(int value);
    int Size() const { return FSize; }
    void SetSize(int value);

private:
    std::function<void()> FChanged;
    std::string FName;
    int FHeight = 0;
    int FSize = 0;
};

// A picture of Width x Height opaque-or-not pixels, backed by a QImage (ARGB32).
// New pixels are opaque white.
class TBitmap : public TPersistent {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const;
    int Height() const;
    void SetWidth(int value) { SetSize(value, Height()); }
    void SetHeight(int value) { SetSize(Width(), value); }
    // Keeps the pixels that still fit at their places.
    void SetSize(int width, int height);
    bool Empty() const { return Width() == 0 || Height() == 0; }

    // Outside the bitmap: Pixel gives clBlack, SetPixel does nothing.
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // Fills Left..Right-1, Top..Bottom-1, clipped to the bitmap.
    void FillRect(const TRect &rect, TColor color);

    // Copy of source's size and pixels; null empties the bitmap.
    void Assign(const TBitmap *source);

    // Direct access, e.g. for a QPainter.
    QImage &Image() { return *FImage; }
    const QImage &Image() const { return *FImage; }

private:
    std::unique_ptr<QImage> FImage;
};

// What a TImage shows: a copy of a bitmap, or nothing.
class TPicture : public TPersistent {
public:
    explicit TPicture(std::function<void()> changed) : FChanged(std::move(changed)) {}
    // Copies source; null (or an empty bitmap) makes the picture empty.
    void Assign(const TBitmap *source);
    // The held copy, or null when empty.
    const TBitmap *Bitmap() const { return FBitmap.get(); }
    bool Empty() const { return !FBitmap; }

private:
    std::function<void()> FChanged;
    std::unique_ptr<TBitmap> FBitmap;
};

} // namespace vcl

#endif
