// Button captions that never clip: a caption wider than its button's face,
// less CaptionMargin on each side, is drawn narrower (the font's stretch)
// until it fits. The font's family and height stay the window's.
#ifndef VCL_CAPTIONFIT_H
#define VCL_CAPTIONFIT_H

#include <QAbstractButton>
#include <QEvent>

namespace vcl {

// Pixels of a button's face kept free on each side of its caption.
constexpr int CaptionMargin = 4;

// Sets the stretch at which the button's caption fits its face.
void FitCaption(QAbstractButton *button);

// A button widget that fits its caption whenever its size, font or text changes.
template <class Button> class CaptionFit : public Button {
public:
    void setCaption(const QString &text) {
        Button::setText(text);
        FitCaption(this);
    }

protected:
    void changeEvent(QEvent *event) override {
        Button::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            FitCaption(this);
    }
    void resizeEvent(QResizeEvent *event) override {
        Button::resizeEvent(event);
        FitCaption(this);
    }
};

} // namespace vcl

#endif
