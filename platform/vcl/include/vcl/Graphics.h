// Rectangles, fonts, bitmaps and pictures.
#ifndef VCL_GRAPHICS_H
#define VCL_GRAPHICS_H

#include "vcl/Classes.h"

#include <functional>
#include <memory>

class QImage;

namespace vcl {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect &, const TRect &) = default;
};

// Font of a control; changes apply at once. Height < 0: character height in
// pixels; Height > 0: cell height in pixels.
class TFont {
public:
    explicit TFont(std::function<void()> changed) : FChanged(std::move(changed)) {}
    std::string Name() const { return FName; }
    void SetName(const std::string &value);
    int Height() const { return FHeight; }
    void SetHeight(int value);

private:
    std::function<void()> FChanged;
    std::string FName;
    int FHeight = 0;
};

// A picture of Width x Height pixels, backed by a QImage (ARGB32). New pixels
// are opaque white.
class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const;
    int Height() const;
    // Keeps the pixels that still fit at their places.
    void SetSize(int width, int height);
    bool Empty() const { return Width() == 0 || Height() == 0; }

    // Copy of source's size and pixels; null empties the bitmap.
    void Assign(const TBitmap *source);

    // Direct access, e.g. for a QPainter.
    QImage &Image() { return *FImage; }
    const QImage &Image() const { return *FImage; }

private:
    std::unique_ptr<QImage> FImage;
};

// What a TImage shows: a copy of a bitmap, or nothing.
class TPicture {
public:
    explicit TPicture(std::function<void()> changed) : FChanged(std::move(changed)) {}
    // Copies source; null (or an empty bitmap) makes the picture empty.
    void Assign(const TBitmap *source);
    // The held copy, or null when empty.
    const TBitmap *Bitmap() const { return FBitmap.get(); }

private:
    std::function<void()> FChanged;
    std::unique_ptr<TBitmap> FBitmap;
};

} // namespace vcl

#endif
