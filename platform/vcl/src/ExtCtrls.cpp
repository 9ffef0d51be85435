#include "vcl/ExtCtrls.h"

#include "ControlEvents.h"
#include "FocusFrame.h"

#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace vcl {

// ---- TPanel

TPanel::TPanel(TComponent *AOwner) : TWinControl(AOwner, new QFrame) {
    SetBevelOuter(bvRaised);
    SetBounds(0, 0, 185, 41);
}

void TPanel::SetBevelOuter(TBevelCut value) {
    static_cast<QFrame *>(Widget())->setFrameStyle(
        value == bvNone ? QFrame::NoFrame : QFrame::Panel | QFrame::Raised);
}

// ---- TImage

namespace {

// A picture that shows a focus frame inside its edge while it has the focus;
// its outermost ring of pixels stays the picture's own.
class ImageWidget : public QLabel {
protected:
    void paintEvent(QPaintEvent *event) override {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        DrawFocusFrame(this, painter, palette().color(QPalette::Highlight));
    }
};

} // namespace

TImage::TImage(TComponent *AOwner)
    : TControl(AOwner, new ImageWidget),
      FPicture(std::make_unique<TPicture>([this] { PictureChanged(); })) {
    static_cast<QLabel *>(Widget())->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetBounds(0, 0, 105, 105);
}

TImage::~TImage() = default;

void TImage::PictureChanged() {
    auto *label = static_cast<QLabel *>(Widget());
    if (const TBitmap *bitmap = FPicture->Bitmap()) {
        // On a scaled screen each pixel becomes a block of whole pixels of its
        // own colour: no blend the picture's design does not have.
        const qreal ratio = label->devicePixelRatioF();
        const QImage &image = bitmap->Image();
        QPixmap pixmap = QPixmap::fromImage(ratio == 1.0 ? image
                                                         : image.scaled(image.size() * ratio,
                                                                        Qt::IgnoreAspectRatio,
                                                                        Qt::FastTransformation));
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
    } else
        label->clear();
}

void TImage::SetTabStop(bool value) {
    Widget()->setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

bool TImage::WidgetEvent(QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat() && Enabled()) {
            Click();
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonPress ||
               event->type() == QEvent::MouseButtonDblClick) {
        // The second press of two quick clicks comes as a double click: a
        // picture has no double-click event, so it is one more click.
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            FPressed = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && FPressed) {
            FPressed = false;
            if (Widget()->rect().contains(mouse->position().toPoint()))
                Click();
            return true;
        }
    }
    return TControl::WidgetEvent(event);
}

// ---- TBevel

TBevel::TBevel(TComponent *AOwner) : TControl(AOwner, new QFrame) {
    SetShape(bsBox);
    SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape value) {
    static_cast<QFrame *>(Widget())->setFrameStyle(
        value == bsSpacer ? QFrame::NoFrame : QFrame::Box | QFrame::Sunken);
}

// ---- TTimer

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
    // Precise: a coarse timer may fire a few per cent early.
    FTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { FOnTimer(this); });
    // Among the owner's widget's children, by its name, as a control's widget
    // is. The owner frees its components before its widget goes.
    if (auto *control = dynamic_cast<TControl *>(AOwner))
        FTimer->setParent(control->Widget());
}

void TTimer::SetName(const std::string &name) {
    TComponent::SetName(name);
    FTimer->setObjectName(ToQt(name));
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned value) {
    if (value == FInterval)
        return;
    FInterval = value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent value) {
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    FTimer->stop();
    FTimer->setInterval(static_cast<int>(std::min<unsigned>(FInterval, INT32_MAX)));
    if (FEnabled && FInterval > 0 && FOnTimer)
        FTimer->start();
}

} // namespace vcl
