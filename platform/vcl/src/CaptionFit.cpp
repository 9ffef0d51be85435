#include "CaptionFit.h"

#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace vcl {

namespace {
// Narrower than this a caption is no longer readable; it then clips.
constexpr int NarrowestStretch = 50;
} // namespace

void FitCaption(QAbstractButton *button) {
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int room = button->width() - 2 * (frame + CaptionMargin);
    QFont font = button->font();
    font.setStretch(QFont::Unstretched);
    const int natural = QFontMetrics(font).horizontalAdvance(button->text());
    int stretch = QFont::Unstretched;
    if (natural > room) {
        stretch = std::max(NarrowestStretch, QFont::Unstretched * std::max(room, 0) / natural);
        font.setStretch(stretch);
        // Glyph widths round at each stretch: the first guess may miss by a pixel.
        while (stretch > NarrowestStretch &&
               QFontMetrics(font).horizontalAdvance(button->text()) > room)
            font.setStretch(--stretch);
    }
    if (button->font().stretch() == stretch)
        return;
    // Only the stretch is the button's own; the rest follows the window's font.
    QFont own;
    own.setStretch(stretch);
    button->setFont(own);
}

} // namespace vcl
