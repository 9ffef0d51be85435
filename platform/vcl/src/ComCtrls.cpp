#include "vcl/ComCtrls.h"

#include "ControlEvents.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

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
        connect(
            this, &QAbstractSlider::actionTriggered,
            [this](int action) {
                if (action != SliderNoAction)
                    actionPending = true;
            });
    }

protected:
    // A vertical groove fills from the bottom up to the handle, so it reads as
    // a level even with Min at the top; the ticks are drawn in the text colour,
    // plain against the window in any theme.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QStyleOptionSlider option;
        initStyleOption(&option);
        QStyleOptionSlider groove = option;
        groove.subControls = QStyle::SC_SliderGroove;
        // Styles fill from the Min end. With Min at the top, mirrored value and
        // direction keep the handle where it is and fill the other side of it.
        if (orientation() == Qt::Vertical && !option.upsideDown) {
            groove.upsideDown = true;
            groove.sliderPosition = Mirrored(option, option.sliderPosition);
            groove.sliderValue = Mirrored(option, option.sliderValue);
        }
        style()->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);
        if (tickPosition() != NoTicks)
            PaintTicks(painter, option);
        option.subControls = QStyle::SC_SliderHandle;
        style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    }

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

private:
    static int Mirrored(const QStyleOptionSlider &option, int value) {
        const qint64 mirrored = qint64(option.minimum) + option.maximum - value;
        return int(std::clamp<qint64>(mirrored, option.minimum, option.maximum));
    }

    void PaintTicks(QPainter &painter, const QStyleOptionSlider &option) const {
        const int interval = tickInterval() > 0 ? tickInterval() : pageStep();
        if (interval <= 0)
            return;
        const bool vertical = orientation() == Qt::Vertical;
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const int length = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
        const int span = (vertical ? height() : width()) - length;
        const int before = vertical ? handle.left() : handle.top();
        const int after = vertical ? handle.right() : handle.bottom();
        const int across = vertical ? width() : height();
        painter.setPen(option.palette.color(QPalette::WindowText));
        for (qint64 value = option.minimum; value <= option.maximum + qint64(interval) - 1;
             value += interval) {
            const int at = int(std::min<qint64>(value, option.maximum));
            const int pos = QStyle::sliderPositionFromValue(option.minimum, option.maximum, at,
                                                            span, option.upsideDown) +
                            length / 2;
            const auto line = [&](int from, int to) {
                if (vertical)
                    painter.drawLine(from, pos, to, pos);
                else
                    painter.drawLine(pos, from, pos, to);
            };
            if (tickPosition() & TicksAbove)
                line(std::max(0, before - TickLength - 1), before - 2);
            if (tickPosition() & TicksBelow)
                line(after + 2, std::min(across - 1, after + TickLength + 1));
        }
    }

    static constexpr int TickLength = 4;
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
