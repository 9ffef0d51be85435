#include "vcl/Graphics.h"

#include <QImage>
#include <QPainter>

namespace vcl {

void TFont::SetName(const std::string &value) {
    FName = value;
    FChanged();
}

void TFont::SetHeight(int value) {
    FHeight = value;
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
