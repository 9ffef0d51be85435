/*
 * Gives labels, push buttons, group boxes and combo boxes their Qt widgets and turns the controls'
 * properties into calls on them. Each constructor creates the widget, and later code casts
 * Widget() back to the type made there or its base. Text arrives through DoSetText, which shows it
 * in the widget. The combo box keeps its edit text apart from its list: changes to the items run
 * inside KeepText, which puts typed text back after Qt has touched the selection.
 */
#include "vcl/StdCtrls.h"

#include "CaptionFit.h"
#include "ControlEvents.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <algorithm>

namespace vcl {

namespace {

// CR LF, CR and LF each start a new line on screen.
QString DisplayLines(const std::string &text) {
    // The pair goes first: replacing single CRs before it would turn one CR LF into two line
    // breaks.
    return ToQt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
}

// The sorted order of combo items: ASCII letters without regard to case, then
// plain byte order, whatever the locale. No copies: a large scan result is
// inserted item by item.
bool SortsAfter(const std::string &a, const std::string &b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : int(c); };
    // Stops at the first characters that differ after folding, or at the end of the shorter text.
    // "Host2" sorts after "host10", since '2' is greater than '1'; digits are not read as numbers.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) == fold(y); });
    if (ia != a.end() && ib != b.end())
        return fold(*ia) > fold(*ib);
    if (a.size() != b.size())
        return a.size() > b.size();
    // The texts differ at most in case here, so "PC" comes before "pc" and only identical texts
    // tie.
    return a > b;
}

} // namespace

// ---- TLabel

TLabel::TLabel(TComponent *AOwner) : TControl(AOwner, new QLabel) {
    auto *label = static_cast<QLabel *>(Widget());
    // Without this Qt guesses the format from the content and would take a caption with tags in it
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    ApplyAlignment();
    SetBounds(0, 0, 65, 13);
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
    // The top left corner stays put, so a longer text grows the label to the right and down,
    // whatever its alignment.
    const QSize size = Widget()->sizeHint();
    SetBounds(Left(), Top(), size.width(), size.height());
}

// ---- TButton

TButton::TButton(TComponent *AOwner) : TWinControl(AOwner, new CaptionFit<QPushButton>) {
    // Enter that TForm::PressDefaultButton turns into a click arrives here too.
    QObject::connect(static_cast<QPushButton *>(Widget()), &QPushButton::clicked,
                     [this] { Click(); });
    SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
    static_cast<QPushButton *>(Widget())->setDefault(value);
}

void TButton::DoSetText(const std::string &value) {
    TControl::DoSetText(value);
    static_cast<CaptionFit<QPushButton> *>(Widget())->setCaption(ToQt(value));
}

// ---- TGroupBox

TGroupBox::TGroupBox(TComponent *AOwner) : TWinControl(AOwner, new QGroupBox) {
    SetBounds(0, 0, 185, 105);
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

// Runs a change of the list without disturbing the edit text. Qt selects the first item put into
// an empty box and would overwrite typed text with it. If an item was selected and still is, Qt's
// own result stands; after a Clear the text stays although its item is gone.
template <class Change> void TComboBox::KeepText(Change change) {
    QComboBox *box = Box(this);
    const bool selected = box->currentIndex() >= 0;
    const QString text = box->currentText();
    change(box);
    if (!selected || box->currentIndex() < 0) {
        // Deselecting empties the edit field, so the saved text must go in afterwards.
        box->setCurrentIndex(-1);
        box->setEditText(text);
    }
}

int TComboBoxItems::Add(const std::string &text) {
    QComboBox *box = Box(FCombo);
    int index = box->count();
    if (FCombo->FSorted) {
        // After every item that is not greater: equal items keep their order of
        // adding. A binary search, since a scan can list thousands of hosts and
        // they arrive on the user-interface thread.
        int low = 0;
        int high = box->count();
        // Items before low do not sort after the text, items from high on do. Adding "c" to "a",
        // "b", "d": middle 1 moves low to 2, middle 2 moves high to 2, and "c" goes in at 2.
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (SortsAfter(FromQt(box->itemText(middle)), text))
                high = middle;
            else
                low = middle + 1;
        }
        index = low;
    }
    FCombo->KeepText([&](QComboBox *b) { b->insertItem(index, ToQt(text)); });
    return index;
}

void TComboBoxItems::AddStrings(const std::vector<std::string> &texts) {
    QComboBox *box = Box(FCombo);
    // With items present each text has to find its own place; an empty box can take the whole
    // list, sorted once, in one insertion.
    if (box->count() > 0) {
        for (const std::string &text : texts)
            Add(text);
        return;
    }
    std::vector<std::string> ordered = texts;
    if (FCombo->FSorted)
        std::stable_sort(
            ordered.begin(), ordered.end(),
            [](const std::string &a, const std::string &b) { return SortsAfter(b, a); });
    QStringList items;
    items.reserve(static_cast<qsizetype>(ordered.size()));
    for (const std::string &text : ordered)
        items.append(ToQt(text));
    FCombo->KeepText([&](QComboBox *b) { b->insertItems(0, items); });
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
    SetBounds(0, 0, 145, 21);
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
    // An item that already has this text stays selected, so duplicates do not pull the selection
    // to the first of them. Without a match findText gives -1, which deselects and leaves the text
    // to the line below.
    if (current < 0 || box->itemText(current) != text)
        box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    box->setEditText(text);
}

} // namespace vcl
