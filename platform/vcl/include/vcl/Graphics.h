// Rectangles, fonts, bitmaps and pictures.
#ifndef VCL_GRAPHICS_H
#define VCL_GRAPHICS_H

#include "vcl/Classes.h"

#include <functional>
#include <memory>

class QImage;
class QWidget;

namespace vcl {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    friend bool operator==(const TRect &, const TRect &) = default;
};

// Font of a control's widget; changes apply at once. A name this system has no
// face of gives its sans-serif. Height < 0: character height in pixels (of 96
// dpi: the toolkit scales them with the screen, as it does every size);
// Height > 0: cell height in pixels.
class TFont {
public:
    explicit TFont(QWidget *widget) : FWidget(widget) {}
    void SetName(const std::string &value);
    void SetHeight(int value);

private:
    QWidget *FWidget;
};

// A picture backed by a QImage, which the program draws on directly.
class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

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
