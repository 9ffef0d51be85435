#include "vcl/ComCtrls.h"

#include "ControlEvents.h"

#include <QEvent>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>

namespace vcl {

// A slider that tells its track bar after each event in which the user scrolled.
// QAbstractSlider announces an action before it moves the value, so the
// notification waits until the event has been handled.
class TrackBarWidget : public QSlider {
public:
    TTrackBar *owner = nullptr;
    int eventDepth = 0;
    bool actionPending = false;

    TrackBarWidget() {
        connect(this, &QAbstractSlider::actionTriggered, [this](int action) {
            if (action != SliderNoAction)
                actionPending = true;
        });
    }

protected:
    bool event(QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
        case QEvent::Timer: // auto-repeat on a held track click
            break;
        default:
            return QSlider::event(e);
        }
        ++eventDepth;
        const bool dragging = isSliderDown();
        const bool handled = QSlider::event(e);
        if (dragging && !isSliderDown())
            actionPending = true; // the end of a drag
        if (--eventDepth == 0 && actionPending) {
            actionPending = false;
            if (owner)
                owner->UserAction();
        }
        return handled;
    }
};

// ---- TTrackBar

TTrackBar::TTrackBar(TComponent *AOwner) : TWinControl(AOwner, new TrackBarWidget) {
    auto *slider = static_cast<TrackBarWidget *>(Widget());
    slider->owner = this;
    slider->setRange(FMin, FMax);
    slider->setValue(FPosition);
    slider->setPageStep(2);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBelow); // right when vertical
    QObject::connect(slider, &QSlider::valueChanged,
                     [this](int value) { WidgetValueChanged(value); });
    SetOrientation(trHorizontal);
    SetBounds(0, 0, 150, 45);
}

template <class Change> void TTrackBar::ProgramChange(Change change) {
    auto *slider = static_cast<QSlider *>(Widget());
    const int old = FPosition;
    ++FProgramChange;
    change(slider);
    --FProgramChange;
    FMin = slider->minimum();
    FMax = slider->maximum();
    FPosition = slider->value();
    if (FPosition != old)
        Changed();
}

// QSlider keeps the value inside the range and moves the other end when one
// end passes it, as the track bar does.
void TTrackBar::SetMin(int value) {
    ProgramChange([&](QSlider *s) { s->setMinimum(value); });
}

void TTrackBar::SetMax(int value) {
    ProgramChange([&](QSlider *s) { s->setMaximum(value); });
}

void TTrackBar::SetPosition(int value) {
    ProgramChange([&](QSlider *s) { s->setValue(value); });
}

void TTrackBar::SetLineSize(int value) {
    static_cast<QSlider *>(Widget())->setSingleStep(value);
}

void TTrackBar::SetPageSize(int value) {
    static_cast<QSlider *>(Widget())->setPageStep(value);
}

void TTrackBar::SetFrequency(int value) {
    static_cast<QSlider *>(Widget())->setTickInterval(value);
}

void TTrackBar::SetOrientation(TTrackBarOrientation value) {
    auto *slider = static_cast<QSlider *>(Widget());
    const bool vertical = value == trVertical;
    slider->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
    // Vertical: Min at the top, and Down/Page Down move towards Max.
    slider->setInvertedAppearance(vertical);
    slider->setInvertedControls(vertical);
}

void TTrackBar::SetTickMarks(TTickMark value) {
    static_cast<QSlider *>(Widget())->setTickPosition(value == tmBoth ? QSlider::TicksBothSides
                                                                      : QSlider::TicksBelow);
}

void TTrackBar::UserAction() {
    FPosition = static_cast<QSlider *>(Widget())->value();
    Changed();
}

void TTrackBar::WidgetValueChanged(int value) {
    if (FProgramChange)
        return;
    FPosition = value;
    // Inside a user's event the notification follows the event; a value set
    // from outside (an accessibility action) notifies now: it moved.
    if (static_cast<TrackBarWidget *>(Widget())->eventDepth == 0)
        Changed();
}

// ---- TStatusBar

TStatusBar::TStatusBar(TComponent *AOwner) : TWinControl(AOwner, new QStatusBar) {
    auto *bar = static_cast<QStatusBar *>(Widget());
    bar->setSizeGripEnabled(false);
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("SimpleText"));
    bar->addWidget(label, 1);
    SetAlign(alBottom);
    SetBounds(0, 0, 150, 19);
}

void TStatusBar::SetSimplePanel(bool value) {
    FSimplePanel = value;
    ShowText();
}

void TStatusBar::SetSimpleText(const std::string &value) {
    FSimpleText = value;
    ShowText();
}

void TStatusBar::ShowText() {
    auto *bar = static_cast<QStatusBar *>(Widget());
    auto *label = bar->findChild<QLabel *>(QStringLiteral("SimpleText"));
    const QString text = FSimplePanel ? ToQt(FSimpleText) : QString();
    label->setText(text);
    bar->setAccessibleName(text);
}

} // namespace vcl
