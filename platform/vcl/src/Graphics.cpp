#include "vcl/Graphics.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace vcl {

void TFont::SetName(const std::string &value) {
    FName = value;
    FChanged();
}

void TFont::SetHeight(int value) {
    FHeight = value;
    FSize = 0;
    FChanged();
}

void TFont::SetSize(int value) {
    FSize = value;
    FHeight = 0;
    FChanged();
}

TBitmap::TBitmap() : FImage(std::make_unique<QImage>()) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const {
    return FImage->width();
}

int TBitmap::Height() const {
    return FImage->height();
}

void TBitmap::SetSize(int width, int height) {
    if (width == Width() && height == Height())
        return;
    if (width <= 0 || height <= 0) {
        *FImage = QImage();
        return;
    }
    QImage resized(width, height, QImage::Format_ARGB32);
    resized.fill(Qt::white);
    if (!FImage->isNull()) {
        QPainter painter(&resized);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, *FImage);
    }
    *FImage = std::move(resized);
}

TColor TBitmap::Pixel(int x, int y) const {
    if (!FImage->valid(x, y))
        return clBlack;
    const QRgb rgb = FImage->pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
               static_cast<uint8_t>(qBlue(rgb)));
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    if (FImage->valid(x, y))
        FImage->setPixel(x, y, qRgb(GetRValue(color), GetGValue(color), GetBValue(color)));
}

void TBitmap::FillRect(const TRect &rect, TColor color) {
    const int left = std::max(rect.Left, 0), right = std::min(rect.Right, Width());
    const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, Height());
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            SetPixel(x, y, color);
}

void TBitmap::Assign(const TBitmap *source) {
    if (source == this)
        return;
    *FImage = source ? source->Image().convertToFormat(QImage::Format_ARGB32) : QImage();
}

void TPicture::Assign(const TBitmap *source) {
    if (!source || source->Empty()) {
        FBitmap.reset();
    } else {
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(source);
        FBitmap = std::move(copy);
    }
    FChanged();
}

} // namespace vcl
