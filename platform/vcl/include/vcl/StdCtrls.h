// Labels, push buttons, group boxes and combo boxes.
#ifndef VCL_STDCTRLS_H
#define VCL_STDCTRLS_H

#include "vcl/Controls.h"

#include <string>
#include <vector>

namespace vcl {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// Static text. CR LF, CR or LF in the caption start a new line. With AutoSize
// (the default) the label takes the size of its text; without it keeps its size.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent *AOwner);

    void SetAlignment(TAlignment value);
    void SetLayout(TTextLayout value);
    void SetAutoSize(bool value);

protected:
    void DoSetText(const std::string &value) override;

private:
    void ApplyAlignment();
    void AdjustSize();
    TAlignment FAlignment = taLeftJustify;
    TTextLayout FLayout = tlTop;
    bool FAutoSize = true;
};

// Push button. A user's click runs Click() only when enabled; Click() itself
// performs the click action (OnClick) whether or not the button is enabled.
// Its caption is narrowed, never clipped, to keep CaptionMargin free on both sides.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent *AOwner);

    // Enter in the window clicks the default button while it is visible and
    // enabled, unless a focused push button takes the Enter itself.
    void SetDefault(bool value);

protected:
    void DoSetText(const std::string &value) override;
};

// Framed group with a caption. Its ClientRect (where aligned children go) leaves
// out the caption and the frame: GroupBoxCaptionInset at the top, GroupBoxFrameInset
// at the other three sides.
class TGroupBox : public TWinControl {
public:
    static constexpr int GroupBoxCaptionInset = 16;
    static constexpr int GroupBoxFrameInset = 1;

    explicit TGroupBox(TComponent *AOwner);
    TRect ClientRect() const override;

protected:
    void DoSetText(const std::string &value) override;
};

class TComboBox;

// The items of a combo box, as it lists them.
class TComboBoxItems {
public:
    explicit TComboBoxItems(TComboBox *combo) : FCombo(combo) {}
    int Add(const std::string &text); // index where it landed
    // Adds every text as Add would. Into an empty list this is one change of the
    // list, so thousands of items cost one model update, not one each.
    void AddStrings(const std::vector<std::string> &texts);
    void Clear();

private:
    TComboBox *FCombo;
};

// Editable drop-down list. Sorted: every item added lands in its sorted place
// (case-insensitive, then byte order; equal items after the ones already there).
// Changing the items never changes the text field: clearing keeps the text, and
// adding to an empty list selects nothing. Typed text is never added to the list.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent *AOwner);
    ~TComboBox() override;

    TComboBoxItems *Items() const { return FItems.get(); }
    // Selects the item and shows its text; -1 selects nothing and keeps the text.
    void SetItemIndex(int value);
    // Set before adding: items already there keep their places.
    void SetSorted(bool value) { FSorted = value; }

protected:
    std::string GetText() const override;
    // Shows the text; no item stays selected unless its text is exactly this.
    void DoSetText(const std::string &value) override;

private:
    friend class TComboBoxItems;
    // Runs change with the text field (and a selection of nothing) kept as they were.
    template <class Change> void KeepText(Change change);

    std::unique_ptr<TComboBoxItems> FItems;
    bool FSorted = false;
};

} // namespace vcl

#endif
