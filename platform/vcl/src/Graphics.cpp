#include "vcl/Graphics.h"

#include "ControlEvents.h"

#include <QFont>
#include <QFontDatabase>
#include <QImage>

namespace vcl {

void TFont::SetName(const std::string &value) {
    QFont font = FWidget->font();
    const QString family = ToQt(value);
    // A face this system lacks (the windows name a Windows one) becomes the
    // system's sans-serif, not whatever the font matcher guesses.
    font.setFamily(QFontDatabase::hasFamily(family) ? family : QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    FWidget->setFont(font);
}

void TFont::SetHeight(int value) {
    if (value == 0)
        return; // the widget's own size
    QFont font = FWidget->font();
    font.setPixelSize(std::abs(value));
    FWidget->setFont(font);
}

TBitmap::TBitmap() : FImage(std::make_unique<QImage>()) {}

TBitmap::~TBitmap() = default;

void TPicture::Assign(const TBitmap *source) {
    if (!source || source->Image().isNull()) {
        FBitmap.reset();
    } else {
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Image() = source->Image().convertToFormat(QImage::Format_ARGB32);
    }
    FChanged();
}

} // namespace vcl
