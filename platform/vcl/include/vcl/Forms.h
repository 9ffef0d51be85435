// Windows, frames and the application object.
#ifndef VCL_FORMS_H
#define VCL_FORMS_H

#include "vcl/Controls.h"

class QApplication;
class QKeyEvent;

namespace vcl {

// A top-level window. Width/Height and ClientWidth/ClientHeight are the same:
// the client area (the window frame belongs to the window system). The window
// system chooses where the window appears; it opens at its designed size.
// OnCreate runs in AfterConstruction, once every component of the window exists;
// OnDestroy runs in BeforeDestruction, while they all still exist. Closing the
// application's main form ends Application->Run(). Enter that no control uses
// clicks the focused push button, else the window's default button (TButton::SetDefault).
class TForm : public TWinControl {
public:
    explicit TForm(TComponent *AOwner);
    ~TForm() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Hidden until Show() (or Application->Run() for the main form).
    void SetVisible(bool value) override;

    void SetOnCreate(TNotifyEvent value) { FOnCreate = std::move(value); }
    void SetOnDestroy(TNotifyEvent value) { FOnDestroy = std::move(value); }

protected:
    void DoSetText(const std::string &value) override;
    bool WidgetEvent(QEvent *event) override;

private:
    bool PressDefaultButton(QKeyEvent *key);

    TNotifyEvent FOnCreate;
    TNotifyEvent FOnDestroy;
};

// A reusable composite: a subclass builds its controls in its constructor and may finish in
// AfterConstruction; a window places it with SetParent and may then override sizes and places of
// the frame and its controls.
class TFrame : public TWinControl {
public:
    explicit TFrame(TComponent *AOwner);
};

// Owns the forms it creates. The process's one instance is never destroyed;
// a test that creates forms without Run frees them (FreeAndNil) before its
// QApplication ends.
class TApplication : public TComponent {
public:
    TApplication();

    // Creates the QApplication unless one exists (it then uses that one).
    void Initialize();
    // ref = new T(this), then AfterConstruction (OnCreate for a form); the first
    // form created becomes the main form.
    template <class T> void CreateForm(T *&ref) {
        T *form = new T(this);
        ref = form;
        if (!FMainForm)
            FMainForm = form;
        form->AfterConstruction();
    }
    // Null again once the main form is freed.
    TForm *MainForm() const { return FMainForm; }
    // Shows the main form and runs the message loop until it closes; then frees
    // every form the application owns (their OnDestroy runs) and the QApplication
    // that Initialize created.
    void Run();

private:
    friend class TForm;
    void FormClosed(); // the main form closed

    std::unique_ptr<QApplication> FOwnApplication;
    TForm *FMainForm = nullptr;
    bool FTerminated = false;
};

// The process's application object.
extern TApplication *Application;

} // namespace vcl

#endif
