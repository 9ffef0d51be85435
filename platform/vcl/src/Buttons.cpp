#include "vcl/Buttons.h"

#include "CaptionFit.h"
#include "ControlEvents.h"
#include "FocusFrame.h"

#include <QPainter>
#include <QToolButton>

namespace vcl {

// A checkable tool button whose user clicks the speed button decides.
class SpeedButtonWidget : public CaptionFit<QToolButton> {
public:
    TSpeedButton *owner = nullptr;

protected:
    // Down is drawn in the palette's button colours swapped: text colour for
    // the face, face colour for the caption. Whatever the theme, the two are
    // far apart, where a style's sunken shade can all but vanish in a dark one.
    void paintEvent(QPaintEvent *event) override {
        if (!isChecked()) {
            QToolButton::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QPalette &colours = palette();
        painter.fillRect(rect(), colours.color(QPalette::ButtonText));
        painter.setPen(colours.color(QPalette::Button));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus())
            DrawFocusFrame(this, painter, colours.color(QPalette::Button));
    }

    // Qt calls this for a user's click before clicked(): latch first, OnClick
    // after. Without AllowAllUp a down button stays down; Qt must not show it up.
    void nextCheckState() override {
        if (owner && owner->FLatches)
            owner->ApplyDown(!owner->FDown || !owner->FAllowAllUp);
    }
};

TSpeedButton::TSpeedButton(TComponent *AOwner) : TControl(AOwner, new SpeedButtonWidget) {
    auto *button = static_cast<SpeedButtonWidget *>(Widget());
    button->owner = this;
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button, &QToolButton::clicked, [this] { Click(); });
    SetBounds(0, 0, 23, 23);
}

void TSpeedButton::SetDown(bool value) {
    if (FLatches && (FAllowAllUp || !FDown))
        ApplyDown(value);
}

void TSpeedButton::SetGroupIndex(int value) {
    FLatches = value != 0;
    static_cast<QToolButton *>(Widget())->setCheckable(FLatches);
    if (!FLatches)
        ApplyDown(false);
}

void TSpeedButton::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    static_cast<SpeedButtonWidget *>(Widget())->setCaption(ToQt(value));
}

void TSpeedButton::ApplyDown(bool value) {
    FDown = value;
    static_cast<QToolButton *>(Widget())->setChecked(value);
}

} // namespace vcl
