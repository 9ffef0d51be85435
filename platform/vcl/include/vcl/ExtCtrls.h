// Panels, pictures, bevels and timers.
#ifndef VCL_EXTCTRLS_H
#define VCL_EXTCTRLS_H

#include "vcl/Controls.h"

class QTimer;

namespace vcl {

enum TBevelCut { bvNone, bvRaised };

// A container with a raised bevel unless set to bvNone.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent *AOwner);
    void SetBevelOuter(TBevelCut value);
};

// Shows its picture at the top left, unscaled, or nothing. A click of the
// primary button inside it runs Click() (OnClick), when enabled.
class TImage : public TControl {
public:
    explicit TImage(TComponent *AOwner);
    ~TImage() override;

    // With a tab stop (none by default) Tab reaches the picture, a focus frame
    // shows inside its edge, and Space runs Click() as a click does.
    void SetTabStop(bool value);

    TPicture *Picture() const { return FPicture.get(); }

protected:
    bool WidgetEvent(QEvent *event) override;

private:
    void PictureChanged();
    std::unique_ptr<TPicture> FPicture;
    bool FPressed = false;
};

enum TBevelShape { bsBox, bsSpacer };

// A drawn box or (bsSpacer) empty space.
class TBevel : public TControl {
public:
    explicit TBevel(TComponent *AOwner);
    void SetShape(TBevelShape value);
};

// Runs OnTimer every Interval ms while Enabled (default: enabled, 1000 ms) and
// a handler is assigned. Enabling, or changing Interval, starts a fresh count.
// Ticks come from the thread's message loop. Its QTimer is a child of the
// owner's widget when the owner is a control.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent *AOwner);
    ~TTimer() override;

    void SetName(const std::string &name) override; // also its QTimer's objectName

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    void SetInterval(unsigned value);
    void SetOnTimer(TNotifyEvent value);

private:
    void UpdateTimer();
    std::unique_ptr<QTimer> FTimer;
    bool FEnabled = true;
    unsigned FInterval = 1000;
    TNotifyEvent FOnTimer;
};

} // namespace vcl

#endif
