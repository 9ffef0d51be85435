/*
 * Judges drawn widgets by colour contrast instead of by exact colours, so the checks do not depend
 * on one theme. CaptionInkRoom renders the button to an image and counts as ink each scanned pixel
 * that stands out from its own row's face colour. That test goes through ContrastRatio, which
 * rests on Luminance and Linear.
 */
#include "Pixels.h"

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace vcl_test {

namespace {

// Undoes the sRGB encoding of a 0..255 channel. Channel 10 (0.039) takes the straight segment and
// 11 (0.043) the power curve.
double Linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &colour) {
    return 0.2126 * Linear(colour.red()) + 0.7152 * Linear(colour.green()) +
           0.0722 * Linear(colour.blue());
}

// Far enough from the face colour to be a glyph's pixel rather than the face's shading.
constexpr double InkContrast = 1.5;

} // namespace

// The order of the arguments does not matter. Equal colours give 1, black against white 1.05 /
// 0.05 = 21.
double ContrastRatio(const QColor &a, const QColor &b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Light, QColor(75, 75, 75));
    dark.setColor(QPalette::Midlight, QColor(62, 62, 62));
    dark.setColor(QPalette::Mid, QColor(40, 40, 40));
    dark.setColor(QPalette::Dark, QColor(25, 25, 25));
    dark.setColor(QPalette::Shadow, Qt::black);
    return dark;
}

CaptionRoom CaptionInkRoom(QAbstractButton *button) {
    const QImage image = button->grab().toImage();
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int faceLeft = frame;
    const int faceRight = image.width() - 1 - frame;
    // Both start outside the image, so the first ink pixel replaces them and a last still at -1
    // means no ink was found.
    int first = image.width();
    int last = -1;
    // Rows clear of the frame; each row's face colour is its pixel just inside the frame.
    for (int y = frame + 1; y < image.height() - frame - 1; ++y) {
        // Sampling the face once per row keeps a vertical gradient from counting as ink.
        const QColor face = image.pixelColor(faceLeft + 1, y);
        for (int x = faceLeft + 1; x < faceRight; ++x)
            if (ContrastRatio(image.pixelColor(x, y), face) >= InkContrast) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    }
    if (last < 0)
        return {};
    // With width 64 and frame 2 the face spans columns 2 to 61; ink from 12 to 51 leaves 10 free
    // on each side.
    return {first - faceLeft, faceRight - last};
}

} // namespace vcl_test
