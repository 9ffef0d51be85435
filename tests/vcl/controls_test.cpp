// Components, events and controls other than the slider.
#include <vcl/Buttons.h>
#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/ImgList.h>
#include <vcl/StdCtrls.h>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace vcl;

namespace {

using vcl_test::Owned;

// Logs which handler ran and with which sender, in call order, so one vector proves both the count
// and the order of the calls.
struct Recorder : TObject {
    std::vector<std::pair<std::string, TObject *>> calls;
    void First(TObject *sender) { calls.emplace_back("First", sender); }
    void Second(TObject *sender) { calls.emplace_back("Second", sender); }
};

TEST(NotifyEvent, CallsItsHandlerWithTheSender) {
    Recorder r, other;
    // A default-built event tests false and may still be called, so code that fires events need
    // not check for a handler first.
    TNotifyEvent empty;
    EXPECT_FALSE(empty);
    empty(&r); // nothing happens
    TNotifyEvent first(&r, &Recorder::First);
    EXPECT_TRUE(first);
    TNotifyEvent lambda([&](TObject *s) { r.calls.emplace_back("lambda", s); });
    // The copy is called instead of the original, which shows that a copied event carries its
    // callable with it.
    TNotifyEvent copy = lambda;
    // The event is bound to r but called with other, so the recorded sender proves that the
    // argument is passed on and not the bound object.
    first(&other);
    copy(nullptr);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0], std::make_pair(std::string("First"), static_cast<TObject *>(&other)));
    EXPECT_EQ(r.calls[1].first, "lambda");
}

TEST(Button, HandlerCanBeSavedDetachedAndAttachedAgain) {
    Recorder r;
    Owned<TButton> button(Create<TButton>(nullptr));
    button->SetOnClick(TNotifyEvent(&r, &Recorder::First));
    // OnClick() hands back a value that stays callable after the button's own handler is cleared,
    // which the save and restore below relies on.
    const TNotifyEvent saved = button->OnClick();
    button->SetOnClick({});
    button->Click();
    EXPECT_TRUE(r.calls.empty());
    button->SetOnClick(saved);
    button->SetEnabled(false);
    button->Click(); // the click action runs even when disabled
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].second, button.get());

    // A user's click on a disabled button does nothing; on an enabled one it clicks.
    auto *widget = static_cast<QPushButton *>(button->Widget());
    // This goes through Qt's click path, which ignores disabled buttons, unlike the control's
    // Click() above. The count therefore stays at 1 until the button is enabled.
    widget->click();
    EXPECT_EQ(r.calls.size(), 1u);
    button->SetEnabled(true);
    widget->click();
    EXPECT_EQ(r.calls.size(), 2u);
}

// Records construction and destruction steps of a little window.
std::vector<std::string> steps;

// A component that leaves a step when it is freed. Its owner frees it, so the code that creates it
// keeps no pointer.
struct Part : TComponent {
    std::string name;
    Part(TComponent *owner, std::string n) : TComponent(owner), name(std::move(n)) {}
    ~Part() override { steps.push_back("free " + name); }
};

// Creates the label between parts a and b and attaches both handlers last. The handlers read the
// label's widget, so they may run only after the constructor has set Label and before the owned
// components are freed.
struct TestForm : TForm {
    TLabel *Label;
    explicit TestForm(TComponent *owner) : TForm(owner) {
        new Part(this, "a");
        Label = Create<TLabel>(this);
        Label->SetParent(this);
        new Part(this, "b");
        SetOnCreate(TNotifyEvent(this, &TestForm::FormCreate));
        SetOnDestroy(TNotifyEvent(this, &TestForm::FormDestroy));
    }
    void FormCreate(TObject *) { steps.push_back("create, label " + LabelName()); }
    void FormDestroy(TObject *) { steps.push_back("destroy, label " + LabelName()); }
    // No name is given to the label here, so the text is empty and the expected steps end in a
    // space after "label".
    std::string LabelName() const { return Label->Widget()->objectName().toStdString(); }
};

TEST(Form, CreateAfterAllComponentsDestroyBeforeAnyGoesOwnedFreedNewestFirst) {
    steps.clear();
    TestForm *form = nullptr;
    // CreateForm writes the new form to the pointer and runs the OnCreate handler. This first form
    // also becomes the application's main form.
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    FreeAndNil(form);
    // FormDestroy comes first, while the label still lives. The owned parts then go in reverse
    // order of creation, b before a; the label freed between them leaves no step.
    const std::vector<std::string> expected{"create, label ", "destroy, label ", "free b",
                                            "free a"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Application, RunEndsWhenTheMainFormClosesAndThenFreesIt) {
    steps.clear();
    TestForm *form = nullptr;
    Application->CreateForm(form);
    // The close is queued and runs once Run() has started its event loop; without it Run() would
    // wait forever. The form is gone when Run() returns, so the pointer must not be used after
    // that.
    QTimer::singleShot(0, form->Widget(), [form] { form->Widget()->close(); });
    Application->Run();
    const std::vector<std::string> expected{"create, label ", "destroy, label ", "free b",
                                            "free a"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Label, CaptionLineBreaksAndAlignmentWithoutAutoSize) {
    Owned<TLabel> label(Create<TLabel>(nullptr));
    // With automatic sizing off, the three-line caption must not change the 40 by 32 bounds, which
    // are checked at the end.
    label->SetAutoSize(false);
    label->SetBounds(0, 0, 40, 32);
    label->SetAlignment(taCenter);
    label->SetLayout(tlBottom);
    // CR LF, a lone CR and a lone LF must each become one line feed, and the trailing break is
    // kept.
    label->SetCaption("1\r\n2.5V\r3\n");
    auto *widget = static_cast<QLabel *>(label->Widget());
    EXPECT_EQ(widget->text(), QString("1\n2.5V\n3\n"));
    EXPECT_EQ(widget->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_EQ(label->Width(), 40);
    EXPECT_EQ(label->Height(), 32);
}

// Covers three kinds of button: one that latches and releases, one that never stays down, and one
// that a further click cannot release. Program changes go through SetDown and user clicks through
// the Qt button, and only the latter may reach the handler.
TEST(SpeedButton, LatchesOnUserClicksOnlyAndNeverRunsOnClickForProgramChanges) {
    Owned<TPanel> parent(Create<TPanel>(nullptr));
    std::vector<std::pair<TSpeedButton *, bool>> clicks;
    auto make = [&](TWinControl *p, int group, bool allowAllUp) {
        auto *b = Create<TSpeedButton>(p);
        b->SetParent(p);
        b->SetGroupIndex(group);
        b->SetAllowAllUp(allowAllUp);
        // The lambda holds the button pointer by value, because b is a local of make and is gone
        // when the click arrives.
        b->SetOnClick(TNotifyEvent([&clicks, b](TObject *sender) {
            EXPECT_EQ(sender, b);
            clicks.emplace_back(b, b->Down()); // Down has changed already
        }));
        return b;
    };
    TSpeedButton *latch = make(parent.get(), 3, true);
    TSpeedButton *plain = make(parent.get(), 0, false);
    TSpeedButton *noAllUp = make(parent.get(), 5, false);
    auto userClick = [](TSpeedButton *b) { static_cast<QToolButton *>(b->Widget())->click(); };

    // The program sets Down: no handler, checked state follows.
    latch->SetDown(true);
    EXPECT_TRUE(latch->Down());
    EXPECT_TRUE(static_cast<QToolButton *>(latch->Widget())->isChecked());
    // Setting the same value again and then releasing the button must be as silent as the first
    // change.
    latch->SetDown(true);
    latch->SetDown(false);
    EXPECT_TRUE(clicks.empty());

    // Users latch and release.
    userClick(latch);
    EXPECT_TRUE(latch->Down());
    userClick(latch);
    EXPECT_FALSE(latch->Down()) << "AllowAllUp lets it go up";

    // A button in group 0 still runs its handler, but with Down false, hence the {plain, false}
    // entry below.
    userClick(plain);
    EXPECT_FALSE(plain->Down());
    plain->SetDown(true);
    EXPECT_FALSE(plain->Down()) << "GroupIndex 0 never stays down";

    userClick(noAllUp);
    userClick(noAllUp);
    EXPECT_TRUE(noAllUp->Down()) << "without AllowAllUp a click keeps it down";
    // The rule binds the program too: without AllowAllUp, SetDown(false) leaves the pressed button
    // down.
    noAllUp->SetDown(false);
    EXPECT_TRUE(noAllUp->Down());

    // Five user clicks give five entries. The second click on noAllUp is reported as well, though
    // its state did not change.
    const std::vector<std::pair<TSpeedButton *, bool>> expected{
        {latch, true}, {latch, false}, {plain, false}, {noAllUp, true}, {noAllUp, true}};
    EXPECT_EQ(clicks, expected);

    // Detaching around a program change, as the windows do.
    const TNotifyEvent saved = latch->OnClick();
    latch->SetOnClick({});
    latch->SetDown(true);
    latch->SetOnClick(saved);
    // The button went down while no handler was attached, and putting the handler back does not
    // replay that change.
    EXPECT_EQ(clicks.size(), expected.size());
}

// Checks where sorted insertion places items and that neither adding nor clearing touches the edit
// text. Each case runs item by item and again in bulk, and both ways must give the same order.
TEST(ComboBox, SortedInsertionKeepsTextAndSelectsNothingByItself) {
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> items;
    };
    // Letter case is ignored at first and only breaks ties, capitals first: ALPHA precedes alpha
    // although it was added later, and both come before Beta. Duplicates are kept and the empty
    // string sorts first.
    const Case cases[] = {
        {{"b", "a"}, {"a", "b"}},
        {{"host2", "", "host1"}, {"", "host1", "host2"}},
        {{"Beta", "alpha", "beta", "ALPHA"}, {"ALPHA", "alpha", "Beta", "beta"}},
        {{"x", "x", "y", "x"}, {"x", "x", "x", "y"}},
        {{"10.0.0.2:5025", "10.0.0.10:5025", "10.0.0.1:5025"},
         {"10.0.0.10:5025", "10.0.0.1:5025", "10.0.0.2:5025"}}, // byte order: '0' < ':'
    };
    // Reads the index from the Qt widget itself, which would show a selection that Qt makes on its
    // own when items arrive.
    auto itemIndex = [](TComboBox *combo) {
        return static_cast<QComboBox *>(combo->Widget())->currentIndex();
    };
    for (const Case &c : cases) {
        Owned<TComboBox> combo(Create<TComboBox>(nullptr));
        combo->SetSorted(true);
        for (const std::string &item : c.added)
            combo->Items()->Add(item);
        EXPECT_EQ(vcl_test::ComboItems(combo.get()), c.items);
        EXPECT_EQ(itemIndex(combo.get()), -1) << "adding selects nothing";
        EXPECT_EQ(combo->Text(), "");

        // All at once, into an empty list and into one that has items: the same places.
        Owned<TComboBox> bulk(Create<TComboBox>(nullptr));
        bulk->SetSorted(true);
        // Text typed beforehand must survive a bulk insertion, even though no item matches it.
        bulk->SetText("typed");
        bulk->Items()->AddStrings(c.added);
        EXPECT_EQ(vcl_test::ComboItems(bulk.get()), c.items);
        EXPECT_EQ(itemIndex(bulk.get()), -1);
        EXPECT_EQ(bulk->Text(), "typed");
        bulk->Items()->AddStrings(c.added);
        // Adding the same strings again puts each copy beside its twin, so {a, b} becomes {a, a,
        // b, b}.
        std::vector<std::string> twice;
        for (const std::string &item : c.items)
            twice.insert(twice.end(), {item, item});
        EXPECT_EQ(vcl_test::ComboItems(bulk.get()), twice);
    }

    Owned<TComboBox> combo(Create<TComboBox>(nullptr));
    combo->SetSorted(true);
    combo->SetText("typed");
    combo->Items()->Add("b");
    combo->Items()->Add("a");
    EXPECT_EQ(combo->Text(), "typed");
    // Index 0 refers to the sorted list, so it picks "a" although "b" was added first.
    combo->SetItemIndex(0);
    EXPECT_EQ(combo->Text(), "a");
    EXPECT_EQ(itemIndex(combo.get()), 0);
    combo->Items()->Clear();
    EXPECT_EQ(combo->Text(), "a") << "clearing the items keeps the text";
    EXPECT_TRUE(vcl_test::ComboItems(combo.get()).empty());
    EXPECT_EQ(itemIndex(combo.get()), -1);

    // Typed text is the user's, not a completion and not a new item.
    combo->Items()->Add("alpha");
    // Emptying the edit field first makes the keystrokes below the whole text.
    combo->SetText("");
    auto *edit = static_cast<QComboBox *>(combo->Widget())->lineEdit();
    // "al" is a prefix of the item "alpha", so completion would show as longer text. Return is
    // pressed because an editable QComboBox by default inserts the typed text as an item.
    QTest::keyClicks(edit, "al");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(combo->Text(), "al");
    EXPECT_EQ(itemIndex(combo.get()), -1);
    EXPECT_EQ(vcl_test::ComboItems(combo.get()), std::vector<std::string>{"alpha"});
}

TEST(ComboBox, ThousandsOfItemsIntoAnEmptyListAreOneChange) {
    // A flooded scan lists thousands of hosts on the user-interface thread.
    Owned<TComboBox> combo(Create<TComboBox>(nullptr));
    combo->SetSorted(true);
    std::vector<std::string> hosts;
    for (int i = 9999; i >= 0; --i)
        hosts.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    // The model emits rowsInserted once per insertion, so adding one by one would count 10000. The
    // spy must be attached before the strings go in.
    QSignalSpy inserted(static_cast<QComboBox *>(combo->Widget())->model(),
                        &QAbstractItemModel::rowsInserted);
    combo->Items()->AddStrings(hosts);
    EXPECT_EQ(inserted.count(), 1);
    const std::vector<std::string> items = vcl_test::ComboItems(combo.get());
    ASSERT_EQ(items.size(), hosts.size());
    EXPECT_EQ(items.front(), "10.0.0.0");
    // Text order, not numeric order: "9" sorts after "39" in the third place and "99" after "255"
    // in the last.
    EXPECT_EQ(items.back(), "10.0.9.99");
}

TEST(Image, ShowsACopyOrNothingAndClicks) {
    Owned<TImage> image(Create<TImage>(nullptr));
    int clicks = 0;
    image->SetOnClick(TNotifyEvent([&](TObject *) { ++clicks; }));
    TBitmap bitmap;
    bitmap.Image() = QImage(24, 24, QImage::Format_ARGB32);
    bitmap.Image().fill(Qt::red);
    image->Picture()->Assign(&bitmap);
    bitmap.Image().setPixel(0, 0, qRgb(0, 0, 0));
    ASSERT_NE(image->Picture()->Bitmap(), nullptr);
    EXPECT_EQ(image->Picture()->Bitmap()->Image().pixel(0, 0), qRgb(255, 0, 0))
        << "a copy, not the original";
    EXPECT_FALSE(static_cast<QLabel *>(image->Widget())->pixmap().isNull());
    image->SetAccessibleName("Line 3");
    image->SetAccessibleDescription("high");
    EXPECT_EQ(image->Widget()->accessibleName(), QString("Line 3"));
    EXPECT_EQ(image->Widget()->accessibleDescription().toStdString(), "high");

    image->Picture()->Assign(nullptr);
    EXPECT_EQ(image->Picture()->Bitmap(), nullptr);
    EXPECT_TRUE(static_cast<QLabel *>(image->Widget())->pixmap().isNull());

    image->SetBounds(0, 0, 24, 24);
    QTest::mouseClick(image->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    // Two clicks in quick succession: Qt makes the second press a double
    // click, and it is a click all the same.
    const QPointF at(5, 5);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, image->Widget()->mapToGlobal(at), Qt::LeftButton, held, {});
        QApplication::sendEvent(image->Widget(), &event);
    }
    EXPECT_EQ(clicks, 3);
}

TEST(ImageList, EntriesAreDrawnIntoABitmapOfTheListSize) {
    Owned<TImageList> list(Create<TImageList>(nullptr));
    list->SetWidth(24);
    list->SetHeight(24);
    const QRgb face = qRgb(132, 132, 132), black = qRgb(0, 0, 0), red = qRgb(255, 0, 0);
    TBitmap tile;
    // Against the 24 by 24 list, this tile loses its last 6 columns and leaves rows 20 to 23 as
    // padding.
    tile.Image() = QImage(30, 20, QImage::Format_ARGB32); // larger one way, smaller the other
    tile.Image().fill(face);
    tile.Image().setPixel(4, 4, black);
    EXPECT_EQ(list->Add(tile), 0);
    // The same tile is recoloured and added again. Entry 0 must stay black at that pixel, which
    // proves that Add takes a copy.
    tile.Image().setPixel(4, 4, red);
    EXPECT_EQ(list->Add(tile), 1);

    TBitmap out;
    ASSERT_TRUE(list->GetBitmap(1, out));
    EXPECT_EQ(out.Image().size(), QSize(24, 24));
    EXPECT_EQ(out.Image().pixel(0, 0), face);
    EXPECT_EQ(out.Image().pixel(4, 4), red);
    // Row 22 lies below the tile's 20 rows, so nothing is drawn there and the pixel reads white.
    EXPECT_EQ(out.Image().pixel(0, 22), qRgb(255, 255, 255)) << "padding is transparent";
    ASSERT_TRUE(list->GetBitmap(0, out));
    EXPECT_EQ(out.Image().pixel(4, 4), black);
    // Index 2 is one past the last entry, and this is reported by the return value.
    EXPECT_FALSE(list->GetBitmap(2, out));
}

TEST(StatusBar, SimpleTextIsShownAndAccessible) {
    Owned<TStatusBar> bar(Create<TStatusBar>(nullptr));
    // Alignment and height are checked before anything is set, so these are the defaults that
    // window layouts build on.
    EXPECT_EQ(bar->Align(), alBottom);
    EXPECT_EQ(bar->Height(), 19);
    bar->SetSimplePanel(true);
    bar->SetSimpleText("ERROR_NO_NETWORK from Connect.");
    EXPECT_EQ(bar->Widget()->accessibleName(), QString("ERROR_NO_NETWORK from Connect."));
    // The bar shows its text through a child label, so that label is checked as well as the
    // accessible name.
    auto *label = bar->Widget()->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString("ERROR_NO_NETWORK from Connect."));
}

TEST(Cursor, BusyAndDefault) {
    Owned<TGroupBox> group(Create<TGroupBox>(nullptr));
    group->SetCursor(crHourGlass);
    EXPECT_EQ(group->Widget()->cursor().shape(), Qt::WaitCursor);
    // crDefault must replace the busy shape and not leave it in place.
    group->SetCursor(crDefault);
    EXPECT_EQ(group->Widget()->cursor().shape(), Qt::ArrowCursor);
}

TEST(Timer, TicksOnlyWhileEnabledWithAFreshCount) {
    Owned<TTimer> timer(Create<TTimer>(nullptr));
    int ticks = 0;
    // The timer is switched off before it gets an interval and a handler, so no tick can arrive
    // during the setup.
    timer->SetEnabled(false);
    timer->SetInterval(5);
    timer->SetOnTimer(TNotifyEvent([&](TObject *sender) {
        EXPECT_EQ(sender, timer.get());
        // The handler stops its own timer on the third tick, so disabling from inside a tick must
        // work.
        if (++ticks == 3)
            timer->SetEnabled(false);
    }));
    vcl_test::ProcessEvents();
    EXPECT_EQ(ticks, 0);
    timer->SetEnabled(true);
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(timer->Enabled());
}

// A frame's resize handler runs when the window first lays it out on screen.
TEST(Frame, ResizeRunsWhenFirstShown) {
    Owned<TForm> form(Create<TForm>(nullptr));
    auto *frame = Create<TFrame>(form.get());
    int resizes = 0;
    frame->SetOnResize(TNotifyEvent([&](TObject *) { ++resizes; }));
    frame->SetParent(form.get());
    frame->SetBounds(0, 0, 240, 41);
    // The alignment is set while the form is still hidden. The layout may change the frame's size
    // then, but the handler must wait until the form is shown.
    frame->SetAlign(alLeft);
    vcl_test::ProcessEvents();
    EXPECT_EQ(resizes, 0) << "not on screen yet";
    form->Show();
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return resizes == 1; }));
    // A left-aligned frame keeps its width and the form's height does not change, so a wider form
    // must not run the handler again.
    form->SetClientWidth(500); // the frame's own size stays
    vcl_test::ProcessEvents();
    EXPECT_EQ(resizes, 1);
}

} // namespace
