#include "vcl/Buttons.h"

#include "ControlEvents.h"

#include <QToolButton>

namespace vcl {

// A checkable tool button whose user clicks the speed button decides.
class SpeedButtonWidget : public QToolButton {
public:
    TSpeedButton *owner = nullptr;

protected:
    // Qt calls this for a user's click before clicked(): latch first, OnClick after.
    void nextCheckState() override {
        if (owner)
            owner->UserToggle();
    }
};

namespace {
constexpr int DefaultSpeedButtonSize = 23;
}

TSpeedButton::TSpeedButton(TComponent *AOwner) : TControl(AOwner, new SpeedButtonWidget) {
    auto *button = static_cast<SpeedButtonWidget *>(Widget());
    button->owner = this;
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button, &QToolButton::clicked, [this] { Click(); });
    SetBounds(0, 0, DefaultSpeedButtonSize, DefaultSpeedButtonSize);
}

void TSpeedButton::SetDown(bool value) {
    if (FGroupIndex == 0)
        value = false;
    if (value == FDown)
        return;
    if (FDown && !FAllowAllUp)
        return; // only another button of the group can release it
    ApplyDown(value);
    if (value)
        ReleaseGroup();
}

void TSpeedButton::SetGroupIndex(int value) {
    FGroupIndex = value;
    static_cast<QToolButton *>(Widget())->setCheckable(value != 0);
    if (value == 0 && FDown)
        ApplyDown(false);
}

void TSpeedButton::SetAllowAllUp(bool value) {
    FAllowAllUp = value;
}

std::string TSpeedButton::GetText() const {
    return FromQt(static_cast<QToolButton *>(Widget())->text());
}

void TSpeedButton::DoSetText(const std::string &value) {
    static_cast<QToolButton *>(Widget())->setText(ToQt(value));
}

void TSpeedButton::UserToggle() {
    if (FGroupIndex == 0)
        return;
    if (FDown) {
        if (FAllowAllUp)
            ApplyDown(false);
        else
            ApplyDown(true); // stays down; Qt must not show it up
        return;
    }
    ApplyDown(true);
    ReleaseGroup();
}

void TSpeedButton::ApplyDown(bool value) {
    FDown = value;
    static_cast<QToolButton *>(Widget())->setChecked(value);
}

void TSpeedButton::ReleaseGroup() {
    if (!Parent() || FGroupIndex == 0)
        return;
    for (TControl *sibling : Parent()->FControls) {
        auto *other = dynamic_cast<TSpeedButton *>(sibling);
        if (other && other != this && other->FGroupIndex == FGroupIndex && other->FDown)
            other->ApplyDown(false);
    }
}

} // namespace vcl
