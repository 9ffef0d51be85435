// Speed buttons: flat buttons that may latch.
#ifndef VCL_BUTTONS_H
#define VCL_BUTTONS_H

#include "vcl/Controls.h"

namespace vcl {

// GroupIndex 0: a plain button that never stays down. GroupIndex != 0: latches;
// buttons of the same parent with the same GroupIndex form a group in which at
// most one is down (grouping never crosses parents). A user's click moves the
// button down (or, with AllowAllUp, up again when it was down), releases the
// others of its group, and only then runs OnClick. Setting Down from the program
// never runs OnClick; with GroupIndex 0 Down stays false, and without AllowAllUp
// a down button cannot be set up. Exposed as a checkable button ("checked" = Down).
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent *AOwner);

    bool Down() const { return FDown; }
    void SetDown(bool value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool AllowAllUp() const { return FAllowAllUp; }
    void SetAllowAllUp(bool value);

protected:
    std::string GetText() const override;
    void DoSetText(const std::string &value) override;

private:
    friend class SpeedButtonWidget;
    // A click by the user (mouse, key, accessibility action).
    void UserToggle();
    void ApplyDown(bool value);
    void ReleaseGroup();

    bool FDown = false;
    int FGroupIndex = 0;
    bool FAllowAllUp = false;
};

} // namespace vcl

#endif
