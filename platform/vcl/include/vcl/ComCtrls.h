// Sliders and status bars.
#ifndef VCL_COMCTRLS_H
#define VCL_COMCTRLS_H

#include "vcl/Controls.h"

namespace vcl {

enum TTrackBarOrientation { trHorizontal, trVertical };
enum TTickMark { tmBottomRight, tmBoth };

// Slider; vertical ones have Min at the top, and their groove fills from the
// bottom up to the handle. Tick marks show in the text colour. Position always stays inside
// Min..Max. Setting Min above Max raises Max to it (and Max below Min lowers Min).
// OnChange runs after every scroll action of the user (each drag step, the end
// of a drag, a click on the track, a key, the wheel), having taken the new
// position first, even when the position did not move; on changes by the
// program (Position, Min, Max) only when the position actually moved.
class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent *AOwner);

    void SetMin(int value);
    void SetMax(int value);
    int Position() const { return FPosition; }
    void SetPosition(int value);
    void SetLineSize(int value);
    void SetPageSize(int value);
    // A tick mark every Frequency positions (default 1).
    void SetFrequency(int value);
    void SetOrientation(TTrackBarOrientation value);
    void SetTickMarks(TTickMark value);

    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }

private:
    friend class TrackBarWidget;
    void Changed() { FOnChange(this); }
    // The program changes the range or position: notify when the position moved.
    template <class Change> void ProgramChange(Change change);
    void UserAction();
    void WidgetValueChanged(int value);

    int FMin = 0, FMax = 10, FPosition = 0;
    int FProgramChange = 0;
    TNotifyEvent FOnChange;
};

// Status line, aligned to the bottom by default (19 pixels high). With
// SimplePanel it shows SimpleText, which is also its accessible name.
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent *AOwner);

    void SetSimplePanel(bool value);
    void SetSimpleText(const std::string &value);

private:
    void ShowText();
    bool FSimplePanel = false;
    std::string FSimpleText;
};

} // namespace vcl

#endif
