#include "vcl/StdCtrls.h"

#include "ControlEvents.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cctype>

namespace vcl {

namespace {

// CR LF, CR and LF each start a new line on screen.
QString DisplayLines(const std::string &text) {
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    return ToQt(lines);
}

// The sorted order of combo items: ASCII letters without regard to case, then
// plain byte order, so that the order does not depend on the user's locale.
int CompareItems(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

constexpr int DefaultButtonWidth = 75, DefaultButtonHeight = 25;
constexpr int DefaultLabelWidth = 65, DefaultLabelHeight = 13;
constexpr int DefaultGroupWidth = 185, DefaultGroupHeight = 105;
constexpr int DefaultComboWidth = 145, DefaultComboHeight = 21;

} // namespace

// ---- TLabel

TLabel::TLabel(TComponent *AOwner) : TControl(AOwner, new QLabel) {
    auto *label = static_cast<QLabel *>(Widget());
    label->setTextFormat(Qt::PlainText);
    ApplyAlignment();
    SetBounds(0, 0, DefaultLabelWidth, DefaultLabelHeight);
}

void TLabel::SetAlignment(TAlignment value) {
    FAlignment = value;
    ApplyAlignment();
}

void TLabel::SetLayout(TTextLayout value) {
    FLayout = value;
    ApplyAlignment();
}

void TLabel::SetAutoSize(bool value) {
    FAutoSize = value;
    AdjustSize();
}

void TLabel::ApplyAlignment() {
    Qt::Alignment h = FAlignment == taCenter         ? Qt::AlignHCenter
                      : FAlignment == taRightJustify ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    Qt::Alignment v = FLayout == tlCenter   ? Qt::AlignVCenter
                      : FLayout == tlBottom ? Qt::AlignBottom
                                            : Qt::AlignTop;
    static_cast<QLabel *>(Widget())->setAlignment(h | v);
}

void TLabel::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    static_cast<QLabel *>(Widget())->setText(DisplayLines(value));
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!FAutoSize)
        return;
    const QSize size = Widget()->sizeHint();
    SetBounds(Left(), Top(), size.width(), size.height());
}

// ---- TButton

TButton::TButton(TComponent *AOwner) : TWinControl(AOwner, new QPushButton) {
    QObject::connect(static_cast<QPushButton *>(Widget()), &QPushButton::clicked,
                     [this] { Click(); });
    SetBounds(0, 0, DefaultButtonWidth, DefaultButtonHeight);
}

void TButton::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    static_cast<QPushButton *>(Widget())->setText(ToQt(value));
}

// ---- TGroupBox

TGroupBox::TGroupBox(TComponent *AOwner) : TWinControl(AOwner, new QGroupBox) {
    SetBounds(0, 0, DefaultGroupWidth, DefaultGroupHeight);
}

TRect TGroupBox::ClientRect() const {
    return {GroupBoxFrameInset, GroupBoxCaptionInset, Width() - GroupBoxFrameInset,
            Height() - GroupBoxFrameInset};
}

void TGroupBox::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    static_cast<QGroupBox *>(Widget())->setTitle(ToQt(value));
}

// ---- TComboBox

namespace {
QComboBox *Box(const TComboBox *combo) {
    return static_cast<QComboBox *>(combo->Widget());
}
} // namespace

template <class Change> void TComboBox::KeepText(Change change) {
    QComboBox *box = Box(this);
    const bool selected = box->currentIndex() >= 0;
    const QString text = box->currentText();
    change(box);
    if (!selected || box->currentIndex() < 0) {
        box->setCurrentIndex(-1);
        box->setEditText(text);
    }
}

int TComboBoxItems::Add(const std::string &text) {
    QComboBox *box = Box(FCombo);
    int index = box->count();
    if (FCombo->FSorted) {
        // After every item that is not greater: equal items keep their order of adding.
        index = 0;
        while (index < box->count() && CompareItems(FromQt(box->itemText(index)), text) <= 0)
            ++index;
    }
    FCombo->KeepText([&](QComboBox *b) { b->insertItem(index, ToQt(text)); });
    return index;
}

void TComboBoxItems::Clear() {
    FCombo->KeepText([](QComboBox *box) { box->clear(); });
}

TComboBox::TComboBox(TComponent *AOwner)
    : TWinControl(AOwner, new QComboBox), FItems(std::make_unique<TComboBoxItems>(this)) {
    QComboBox *box = Box(this);
    box->setEditable(true);
    // Typed text stays what the user typed: no completion, never added to the list.
    box->setCompleter(nullptr);
    box->setInsertPolicy(QComboBox::NoInsert);
    SetBounds(0, 0, DefaultComboWidth, DefaultComboHeight);
}

TComboBox::~TComboBox() = default;

void TComboBox::SetItemIndex(int value) {
    QComboBox *box = Box(this);
    if (value < 0 || value >= box->count()) {
        KeepText([](QComboBox *b) { b->setCurrentIndex(-1); });
        return;
    }
    box->setCurrentIndex(value);
    box->setEditText(box->itemText(value));
}

std::string TComboBox::GetText() const {
    return FromQt(Box(this)->currentText());
}

void TComboBox::DoSetText(const std::string &value) {
    QComboBox *box = Box(this);
    const QString text = ToQt(value);
    const int current = box->currentIndex();
    if (current < 0 || box->itemText(current) != text)
        box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    box->setEditText(text);
}

} // namespace vcl
