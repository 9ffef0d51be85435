// Speed buttons: flat buttons that may latch.
#ifndef VCL_BUTTONS_H
#define VCL_BUTTONS_H

#include "vcl/Controls.h"

namespace vcl {

// GroupIndex 0: a plain button that never stays down. GroupIndex != 0: latches.
// No window puts two latching buttons of one parent in the same group, so each
// latches by itself. A user's click moves the button down (or, with AllowAllUp,
// up again when it was down), and only then runs OnClick. Setting Down from the
// program never runs OnClick; with GroupIndex 0 Down stays false, and without
// AllowAllUp a down button stays down. Exposed as a checkable button ("checked" = Down).
// Tab reaches it and Space clicks it. Down shows the palette's button colours
// swapped; the caption is narrowed, never clipped, as a TButton's is.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent *AOwner);

    bool Down() const { return FDown; }
    void SetDown(bool value);
    void SetGroupIndex(int value);
    void SetAllowAllUp(bool value) { FAllowAllUp = value; }

protected:
    void DoSetText(const std::string &value) override;

private:
    friend class SpeedButtonWidget;
    void ApplyDown(bool value);

    bool FDown = false;
    bool FLatches = false;
    bool FAllowAllUp = false;
};

} // namespace vcl

#endif
