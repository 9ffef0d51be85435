#include "vcl/Buttons.h"

#include "ControlEvents.h"

#include <QToolButton>

namespace vcl {

// A checkable tool button whose user clicks the speed button decides.
class SpeedButtonWidget : public QToolButton {
public:
    TSpeedButton *owner = nullptr;

protected:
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
    static_cast<QToolButton *>(Widget())->setText(ToQt(value));
}

void TSpeedButton::ApplyDown(bool value) {
    FDown = value;
    static_cast<QToolButton *>(Widget())->setChecked(value);
}

} // namespace vcl
