#include "vcl/ImgList.h"

#include <QImage>
#include <QPainter>

namespace vcl {

TImageList::TImageList(TComponent *AOwner) : TComponent(AOwner) {}

TImageList::~TImageList() = default;

void TImageList::SetWidth(int value) {
    if (value != FWidth) {
        FWidth = value;
        FEntries.clear();
    }
}

void TImageList::SetHeight(int value) {
    if (value != FHeight) {
        FHeight = value;
        FEntries.clear();
    }
}

int TImageList::Add(const TBitmap *image) {
    if (!image)
        return -1;
    auto entry = std::make_unique<TBitmap>();
    // copy() pads what lies outside the source with transparent pixels.
    entry->Image() =
        image->Image().convertToFormat(QImage::Format_ARGB32).copy(0, 0, FWidth, FHeight);
    if (entry->Image().isNull()) {
        entry->Image() = QImage(FWidth, FHeight, QImage::Format_ARGB32);
        entry->Image().fill(Qt::transparent);
    }
    FEntries.push_back(std::move(entry));
    return Count() - 1;
}

bool TImageList::GetBitmap(int index, TBitmap *bitmap) const {
    if (!bitmap || index < 0 || index >= Count())
        return false;
    bitmap->SetSize(FWidth, FHeight);
    QPainter painter(&bitmap->Image());
    painter.drawImage(0, 0, FEntries[static_cast<size_t>(index)]->Image());
    return true;
}

} // namespace vcl
