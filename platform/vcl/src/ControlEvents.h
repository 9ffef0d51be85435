// Forwards a widget's events to the control that wraps it.
#ifndef VCL_CONTROLEVENTS_H
#define VCL_CONTROLEVENTS_H

#include "vcl/Controls.h"

#include <QObject>
#include <QWidget>

namespace vcl {

class ControlEventFilter : public QObject {
public:
    explicit ControlEventFilter(TControl *control) : FControl(control) {}
    // The control is going away: events of the dying widget go nowhere.
    void Detach() { FControl = nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (FControl && watched == FControl->Widget())
            return FControl->WidgetEvent(event);
        return false;
    }

private:
    TControl *FControl;
};

// Qt text from our 8-bit (UTF-8) text and back.
QString ToQt(const std::string &text);
std::string FromQt(const QString &text);

} // namespace vcl

#endif
