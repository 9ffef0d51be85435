// voltdeck: sets the four analog output voltages of a network data-acquisition device.
#include "MainUnit.h"

#include <QCoreApplication>

int main() {
    vcl::Application->Initialize();
    // The window system and the desktop entry know the program by this name.
    QCoreApplication::setApplicationName("voltdeck");
    vcl::Application->CreateForm(MainForm);
    vcl::Application->Run();
    return 0;
}
