#include "vcl/Forms.h"

#include "ControlEvents.h"

#include <QApplication>
#include <QCloseEvent>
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
    if (event->type() == QEvent::Close) {
        TControl::SetVisible(false);
        if (Application && Application->MainForm() == this)
            Application->FormClosed();
    }
    return TWinControl::WidgetEvent(event);
}

TFrame::TFrame(TComponent *AOwner) : TWinControl(AOwner, new QWidget(nullptr)) {
    SetBounds(0, 0, 320, 240);
}

namespace {
// QApplication keeps references to these for its whole life.
int ApplicationArgc = 1;
char ApplicationName[] = "vcl";
char *ApplicationArgv[] = {ApplicationName, nullptr};

TApplication TheApplication;
} // namespace

TApplication *Application = &TheApplication;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    DestroyComponents();
    FOwnApplication.reset();
}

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
