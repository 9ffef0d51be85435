/*
 * Stores pictures as transparent cells of FWidth by FHeight and hands them out flattened on white.
 */
#include "vcl/ImgList.h"

#include <QImage>
#include <QPainter>

namespace vcl {

TImageList::TImageList(TComponent *AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() = default;

int TImageList::Add(const TBitmap &image) {
    // The cell fixes the size: a larger picture is cropped at the right and bottom, a smaller one
    // leaves transparent pixels.
    QImage &entry = FEntries.emplace_back(FWidth, FHeight, QImage::Format_ARGB32);
    entry.fill(Qt::transparent);
    QPainter(&entry).drawImage(0, 0, image.Image());
    return static_cast<int>(FEntries.size()) - 1;
}

bool TImageList::GetBitmap(int index, TBitmap &bitmap) const {
    if (index < 0 || index >= static_cast<int>(FEntries.size()))
        return false;
    bitmap.Image() = QImage(FWidth, FHeight, QImage::Format_ARGB32);
    bitmap.Image().fill(Qt::white);
    QPainter(&bitmap.Image()).drawImage(0, 0, FEntries[static_cast<size_t>(index)]);
    return true;
}

} // namespace vcl
