// Labels, push buttons, group boxes and combo boxes.
#ifndef VCL_STDCTRLS_H
#define VCL_STDCTRLS_H

#include "vcl/Controls.h"

namespace vcl {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// Static text. CR LF, CR or LF in the caption start a new line. With AutoSize
// (the default) the label takes the size of its text; without it keeps its size.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent *AOwner);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout value);
    bool AutoSize() const { return FAutoSize; }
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
class TButton : public TWinControl {
public:
    explicit TButton(TComponent *AOwner);

protected:
    std::string GetText() const override;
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
    std::string GetText() const override;
    void DoSetText(const std::string &value) override;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// Drop-down list; editable (csDropDown) by default. Sorted: every item added
// lands in its sorted place (case-insensitive, then byte order; equal items
// after the ones already there). Changing the items never changes the text
// field: clearing keeps the text, and adding to an empty list selects nothing.
// Typed text is never added to the list.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent *AOwner);
    ~TComboBox() override;

    TStrings *Items() const { return FItems.get(); }
    // -1 when no item is selected (also after the user typed a text).
    int ItemIndex() const;
    // Selects the item and shows its text; -1 selects nothing and keeps the text.
    void SetItemIndex(int value);
    bool Sorted() const { return FSorted; }
    // Turning Sorted on sorts the present items.
    void SetSorted(bool value);
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle value);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int value) { FItemHeight = value; }

    TNotifyEvent OnChange() const { return FOnChange; }
    // Runs when the user edits the text or picks an item (not on program changes).
    void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }

protected:
    std::string GetText() const override;
    // Shows the text; no item stays selected unless its text is exactly this.
    void DoSetText(const std::string &value) override;

private:
    friend class TComboBoxItems;
    int InsertItem(const std::string &text);

    std::unique_ptr<TStrings> FItems;
    bool FSorted = false;
    TComboBoxStyle FStyle = csDropDown;
    int FItemHeight = 13;
    int FProgramChange = 0;
    TNotifyEvent FOnChange;
};

} // namespace vcl

#endif
