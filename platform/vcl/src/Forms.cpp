#include "vcl/Forms.h"

#include "ControlEvents.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace vcl {

TForm::TForm(TComponent *AOwner) : TWinControl(AOwner, new QWidget(nullptr)) {
    TControl::SetVisible(false);
    SetBounds(0, 0, 320, 240); // until the window's class sets its own
}

TForm::~TForm() {
    if (Application && Application->FMainForm == this)
        Application->FMainForm = nullptr;
}

void TForm::AfterConstruction() {
    TWinControl::AfterConstruction();
    FOnCreate(this);
}

void TForm::BeforeDestruction() {
    FOnDestroy(this);
    TWinControl::BeforeDestruction();
}

void TForm::SetVisible(bool value) {
    TControl::SetVisible(value);
    Widget()->setVisible(value);
}

void TForm::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    Widget()->setWindowTitle(ToQt(value));
}

bool TForm::WidgetEvent(QEvent *event) {
    if (event->type() == QEvent::KeyPress && PressDefaultButton(static_cast<QKeyEvent *>(event)))
        return true;
    if (event->type() == QEvent::Close) {
        TControl::SetVisible(false);
        if (Application && Application->MainForm() == this)
            Application->FormClosed();
    }
    return TWinControl::WidgetEvent(event);
}

// Enter that no control used: a focused push button takes it as a click, else
// the visible, enabled default button does, as in a dialog.
bool TForm::PressDefaultButton(QKeyEvent *key) {
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
        return false;
    QWidget *window = Widget();
    QPushButton *target = qobject_cast<QPushButton *>(window->focusWidget());
    if (!target || !target->isEnabled()) {
        target = nullptr;
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->isDefault() && button->isVisibleTo(window) && button->isEnabled())
                target = button;
    }
    if (!target)
        return false;
    target->click();
    return true;
}

TFrame::TFrame(TComponent *AOwner) : TWinControl(AOwner, new QWidget(nullptr)) {
    SetBounds(0, 0, 320, 240);
}

namespace {
// QApplication keeps references to these for its whole life.
int ApplicationArgc = 1;
char ApplicationName[] = "vcl";
char *ApplicationArgv[] = {ApplicationName, nullptr};

} // namespace

// Never destroyed: the toolkit ends the process with exit() from inside the
// message loop when the display goes away, and tearing windows and the
// QApplication down from there, mid-event, would crash. Run() frees them on
// an orderly end.
TApplication *Application = new TApplication;

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Initialize() {
    if (!QApplication::instance())
        FOwnApplication = std::make_unique<QApplication>(ApplicationArgc, ApplicationArgv);
}

void TApplication::Run() {
    if (FMainForm && !FTerminated) {
        FMainForm->Show();
        if (!FTerminated)
            QApplication::exec();
    }
    FMainForm = nullptr;
    DestroyComponents();
    // Ours goes now, while Qt's own globals still exist.
    FOwnApplication.reset();
    FTerminated = false;
}

void TApplication::FormClosed() {
    FTerminated = true;
    QCoreApplication::exit(0);
}

} // namespace vcl
