// Reading what a widget draws: contrast of colours as the web's accessibility
// guidelines define it, and where a button's caption ink lies.
#pragma once

#include <QColor>
#include <QPalette>

class QAbstractButton;
class QImage;

namespace vcl_test {

// (L1 + 0.05) / (L2 + 0.05) of the two colours' relative luminances, L1 the lighter.
double ContrastRatio(const QColor &a, const QColor &b);

// A dark palette as desktops ship one: light text on dark faces.
QPalette DarkPalette();

// Free pixels of the button's face left and right of its caption's ink, as drawn
// now: the face is the button less the style's frame width on each side.
struct CaptionRoom {
    int left = -1;
    int right = -1;
};
CaptionRoom CaptionInkRoom(QAbstractButton *button);

} // namespace vcl_test
