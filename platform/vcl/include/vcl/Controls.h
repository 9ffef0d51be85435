// Controls: a wrapper over one QWidget, with places, sizes and alignments.
//
// TWinControl::AlignControls runs on every resize of a container and whenever a
// child's Align, visibility, size or parent changes; docs/component-layer.md
// gives its order. On equal places the control whose change caused the layout
// comes first. Left/Top of alNone children are widget coordinates of the parent
// (the group box caption area included).
#ifndef VCL_CONTROLS_H
#define VCL_CONTROLS_H

#include "vcl/Classes.h"
#include "vcl/Graphics.h"

class QWidget;
class QEvent;
class QObject;

namespace vcl {

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crHourGlass = -11;

class TWinControl;

class TControl : public TComponent {
public:
    // Takes ownership of widget (created without a parent).
    TControl(TComponent *AOwner, QWidget *widget);
    ~TControl() override;

    // The Qt widget behind the control: what draws it, takes input and serves accessibility.
    QWidget *Widget() const { return FWidget; }

    TWinControl *Parent() const { return FParent; }
    // Places the control in parent (null: takes it out). Shows it when Visible.
    virtual void SetParent(TWinControl *parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    // Sizes below 0 count as 0. Aligned children are then placed by the parent.
    virtual void SetBounds(int left, int top, int width, int height);
    // The control's own client area: its whole size unless a subclass says otherwise.
    void SetClientWidth(int value) { SetWidth(value); }
    void SetClientHeight(int value) { SetHeight(value); }

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);

    // Visible is the control's own flag; a visible control of a hidden parent is not on screen.
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool value);

    // Caption and Text are the same text (8-bit, UTF-8 for display).
    void SetCaption(const std::string &value) { SetText(value); }
    std::string Text() const { return GetText(); }
    void SetText(const std::string &value) { DoSetText(value); }

    // crDefault or crHourGlass (a busy pointer).
    void SetCursor(TCursor value);
    TFont *Font() const { return FFont.get(); }

    // For assistive technology; a picture control has no name of its own.
    void SetAccessibleName(const std::string &value);
    void SetAccessibleDescription(const std::string &value);

    void SetName(const std::string &name) override; // also the widget's objectName

    TNotifyEvent OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent value) { FOnClick = std::move(value); }
    void SetOnResize(TNotifyEvent value) { FOnResize = std::move(value); }

    // The click action: runs OnClick with this control as sender.
    virtual void Click();

protected:
    virtual std::string GetText() const { return FText; }
    virtual void DoSetText(const std::string &value) { FText = value; }
    // Events of the widget, seen before the widget handles them; true swallows.
    virtual bool WidgetEvent(QEvent *event);
    // Places the widget without asking the parent to lay out again.
    void PlaceWidget(int left, int top, int width, int height);
    // The parent lays out its children again (no-op without a parent).
    void RequestParentAlign();

private:
    friend class TWinControl;
    friend class ControlEventFilter;

    QWidget *FWidget = nullptr;
    QObject *FFilter = nullptr; // forwards the widget's events to WidgetEvent
    TWinControl *FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    bool FVisible = true;
    bool FEnabled = true;
    std::unique_ptr<TFont> FFont;
    std::string FText;
    TNotifyEvent FOnClick;
    TNotifyEvent FOnResize;
};

class TWinControl : public TControl {
public:
    TWinControl(TComponent *AOwner, QWidget *widget);
    // Frees its owned components, then any child control still in it.
    ~TWinControl() override;

    // Where aligned children go, in the control's widget coordinates.
    virtual TRect ClientRect() const { return {0, 0, Width(), Height()}; }

    void SetTabOrder(int value);

protected:
    bool WidgetEvent(QEvent *event) override;

private:
    friend class TControl;
    void AlignControls(TControl *trigger);
    void ApplyTabOrder();

    std::vector<TControl *> FControls;
    bool FDestroying = false; // nothing to lay out any more
    bool FAligning = false;
    int FTabOrder = -1;
};

// A new control owned by owner, named name (also its widget's object name) and
// placed in parent.
template <class T>
T *CreateControl(TComponent *owner, TWinControl *parent, const std::string &name) {
    T *control = Create<T>(owner);
    control->SetName(name);
    control->SetParent(parent);
    return control;
}

} // namespace vcl

#endif
