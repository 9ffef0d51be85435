// bitdeck: no arguments, no settings; one window until it closes.
#include "MainUnit.h"

#include <QGuiApplication>

int main() {
    vcl::Application->Initialize();
    // How the desktop and assistive technology name the program.
    QGuiApplication::setApplicationName("bitdeck");
    QGuiApplication::setDesktopFileName("bitdeck");
    vcl::Application->CreateForm(MainForm);
    vcl::Application->Run();
    return 0;
}
