/*
 * Wraps a Qt widget in each control and lays out aligned children. Changing a control's alignment,
 * visibility, parent or aligned bounds calls the parent's AlignControls, which divides its client
 * area and sizes the children through PlaceWidget; a resized container then lays out its own
 * children the same way. Events travel the other way, from the widget through the event filter to
 * WidgetEvent.
 */
#include "vcl/Controls.h"

#include "ControlEvents.h"

#include <QCursor>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace vcl {

QString ToQt(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString &text) {
    return text.toUtf8().toStdString();
}

TControl::TControl(TComponent *AOwner, QWidget *widget)
    : TComponent(AOwner), FWidget(widget), FFont(std::make_unique<TFont>(widget)) {
    FFilter = new ControlEventFilter(this);
    FFilter->setParent(FWidget);
    FWidget->installEventFilter(FFilter);
    FWidth = FWidget->width();
    FHeight = FWidget->height();
}

TControl::~TControl() {
    if (FParent)
        std::erase(FParent->FControls, this);
    // The filter dies with the widget, its QObject parent; detached first, it keeps events sent
    // during that deletion from reaching a half-destroyed control.
    static_cast<ControlEventFilter *>(FFilter)->Detach();
    delete FWidget;
}

void TControl::SetParent(TWinControl *parent) {
    if (parent == FParent)
        return;
    if (FParent) {
        TWinControl *old = FParent;
        std::erase(old->FControls, this);
        old->AlignControls(nullptr);
    }
    FParent = parent;
    FWidget->setParent(parent ? parent->Widget() : nullptr);
    FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
    if (parent) {
        parent->FControls.push_back(this);
        // Qt hides a widget when its parent changes, so visibility is applied again.
        FWidget->setVisible(FVisible);
        parent->AlignControls(this);
        parent->ApplyTabOrder();
    }
}

// For an aligned control the values are only a request: an alTop child asking for top 30 and
// height 40 keeps the height, but the 30 just sorts it among its siblings.
void TControl::SetBounds(int left, int top, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (FAlign != alNone && FParent) {
        // The parent decides the final place from these requests.
        std::tie(FLeft, FTop, FWidth, FHeight) = std::tie(left, top, width, height);
        RequestParentAlign();
        return;
    }
    PlaceWidget(left, top, width, height);
}

void TControl::PlaceWidget(int left, int top, int width, int height) {
    // Compared with the widget, not with FWidth and FHeight, because SetBounds may already have
    // stored the requested size there and the change would go unnoticed.
    const bool resized = width != FWidget->width() || height != FWidget->height();
    std::tie(FLeft, FTop, FWidth, FHeight) = std::tie(left, top, width, height);
    if (FWidget->isWindow())
        FWidget->resize(width, height); // the window system places windows
    else
        FWidget->setGeometry(left, top, width, height);
    // Laid out here as well as in WidgetEvent, because Qt holds back the resize event of a hidden
    // widget until it is shown.
    if (resized)
        if (auto *container = dynamic_cast<TWinControl *>(this))
            container->AlignControls(nullptr);
}

void TControl::RequestParentAlign() {
    if (FParent)
        FParent->AlignControls(this);
}

void TControl::SetAlign(TAlign value) {
    if (value == FAlign)
        return;
    FAlign = value;
    RequestParentAlign();
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    // A widget without a parent would open as a window of its own; SetParent applies FVisible
    // later.
    if (FParent)
        FWidget->setVisible(value);
    RequestParentAlign();
}

void TControl::SetEnabled(bool value) {
    FEnabled = value;
    FWidget->setEnabled(value);
}

void TControl::SetCursor(TCursor value) {
    if (value == crHourGlass)
        FWidget->setCursor(Qt::WaitCursor);
    else
        FWidget->unsetCursor();
}

void TControl::SetAccessibleName(const std::string &value) {
    FWidget->setAccessibleName(ToQt(value));
}

void TControl::SetAccessibleDescription(const std::string &value) {
    FWidget->setAccessibleDescription(ToQt(value));
}

void TControl::SetName(const std::string &name) {
    TComponent::SetName(name);
    FWidget->setObjectName(ToQt(name));
}

void TControl::Click() {
    FOnClick(this);
}

bool TControl::WidgetEvent(QEvent *event) {
    if (event->type() == QEvent::Resize)
        FOnResize(this);
    return false;
}

TWinControl::TWinControl(TComponent *AOwner, QWidget *widget) : TControl(AOwner, widget) {}

// Children go before ~TControl deletes the widget, because Qt would delete their widgets along
// with it and leave their controls with dangling pointers. The loop frees children that another
// component owns; each erases itself from FControls, so it ends.
TWinControl::~TWinControl() {
    FDestroying = true;
    DestroyComponents();
    while (!FControls.empty())
        FControls.back()->Free();
}

bool TWinControl::WidgetEvent(QEvent *event) {
    if (event->type() == QEvent::Resize) {
        // A window resized by the window system: take its size, then lay out.
        QWidget *widget = Widget();
        if (widget->width() != Width() || widget->height() != Height()) {
            FWidth = widget->width();
            FHeight = widget->height();
        }
        AlignControls(nullptr);
    }
    // Runs after the layout, so an OnResize handler sees the children in their new places.
    return TControl::WidgetEvent(event);
}

namespace {

// On equal keys the trigger comes first, the others keep their order in the parent.
template <class Key>
std::vector<TControl *> SortedBy(std::vector<TControl *> list, TControl *trigger, Key key) {
    std::stable_sort(list.begin(), list.end(), [&](TControl *a, TControl *b) {
        const auto ka = key(a), kb = key(b);
        if (ka != kb)
            return ka < kb;
        return a == trigger && b != trigger;
    });
    return list;
}

} // namespace

// Top and bottom controls take the full width first, left and right ones share the remaining
// height, and alClient gets the rest. In a 200 x 100 area, a top of 20, a bottom of 10 and a left
// of 50 leave 150 x 70 at (50, 20).
void TWinControl::AlignControls(TControl *trigger) {
    if (FDestroying || FAligning)
        return;
    FAligning = true;

    std::vector<TControl *> byAlign[alClient + 1];
    for (TControl *c : FControls)
        if (c->FVisible && c->FAlign != alNone)
            byAlign[c->FAlign].push_back(c);

    TRect r = ClientRect();
    // Controls that overfill the area get size 0, not a negative one.
    auto span = [](int from, int to) { return std::max(0, to - from); };
    for (TControl *c : SortedBy(byAlign[alTop], trigger, [](TControl *c) { return c->FTop; })) {
        c->PlaceWidget(r.Left, r.Top, span(r.Left, r.Right), c->FHeight);
        r.Top += c->FHeight;
    }
    // Negated bottom edges put the lowest control first, in the outermost band: edges 90 and 100
    // give keys -90 and -100.
    for (TControl *c : SortedBy(byAlign[alBottom], trigger,
                                [](TControl *c) { return -(c->FTop + c->FHeight); })) {
        c->PlaceWidget(r.Left, r.Bottom - c->FHeight, span(r.Left, r.Right), c->FHeight);
        r.Bottom -= c->FHeight;
    }
    for (TControl *c : SortedBy(byAlign[alLeft], trigger, [](TControl *c) { return c->FLeft; })) {
        c->PlaceWidget(r.Left, r.Top, c->FWidth, span(r.Top, r.Bottom));
        r.Left += c->FWidth;
    }
    for (TControl *c :
         SortedBy(byAlign[alRight], trigger, [](TControl *c) { return -(c->FLeft + c->FWidth); })) {
        c->PlaceWidget(r.Right - c->FWidth, r.Top, c->FWidth, span(r.Top, r.Bottom));
        r.Right -= c->FWidth;
    }
    for (TControl *c : byAlign[alClient])
        c->PlaceWidget(r.Left, r.Top, span(r.Left, r.Right), span(r.Top, r.Bottom));

    FAligning = false;
}

void TWinControl::SetTabOrder(int value) {
    FTabOrder = value;
    if (Parent())
        Parent()->ApplyTabOrder();
}

void TWinControl::ApplyTabOrder() {
    std::vector<TWinControl *> chain;
    for (TControl *c : FControls)
        if (auto *w = dynamic_cast<TWinControl *>(c))
            chain.push_back(w);
    // Controls without a tab order keep their place after the ordered ones.
    std::stable_sort(chain.begin(), chain.end(), [](TWinControl *a, TWinControl *b) {
        // As unsigned, -1 becomes the largest value and sorts last.
        const unsigned ka = static_cast<unsigned>(a->FTabOrder);
        const unsigned kb = static_cast<unsigned>(b->FTabOrder);
        return ka < kb;
    });
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}

} // namespace vcl
