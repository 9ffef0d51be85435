// bitdeck's window offscreen, with the library double in place of Olvane.
#include "LevelPictures.h"
#include "MainUnit.h"

#include <OlvaneDouble.h>
#include <QtTestSupport.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vcl;
namespace dbl = olvane_double;

namespace {

// In a direction word a 1 bit makes its line an input and a 0 bit an output.
constexpr uint32_t AllInputs = 0xFFFFFFFFu;

using dbl::WindowCallNames;
using dbl::WindowCalls;

// What a level picture shows, from its pixels: "high", "low" or "" (empty).
std::string Shown(int line) {
    const TBitmap *bitmap = LevelImageOfLine[line]->Picture()->Bitmap();
    if (!bitmap)
        return "";
    // QImage compares by content, so the copy that TPicture::Assign makes still equals the
    // prepared bitmap.
    if (bitmap->Image() == HighPicture->Image())
        return "high";
    if (bitmap->Image() == LowPicture->Image())
        return "low";
    // Not empty and not a level name, so it fails a comparison with either and still counts as
    // drawn.
    return "something else";
}

// Also checks that the accessible description of each line agrees with its picture, so each test
// that calls this covers both.
std::vector<std::string> AllShown() {
    std::vector<std::string> shown;
    for (int line = 0; line < LineCount; ++line) {
        shown.push_back(Shown(line));
        EXPECT_EQ(LevelImageOfLine[line]->Widget()->accessibleDescription().toStdString(),
                  shown.back())
            << "description of line " << line;
    }
    return shown;
}

std::vector<std::string> LevelsOf(uint32_t word) {
    std::vector<std::string> levels;
    for (int line = 0; line < LineCount; ++line)
        levels.push_back(word >> line & 1 ? "high" : "low");
    return levels;
}

std::vector<bool> TogglesDown() {
    std::vector<bool> down;
    for (TSpeedButton *toggle : OutButtonOfLine)
        down.push_back(toggle->Down());
    return down;
}

std::vector<bool> DownFor(uint32_t direction) {
    std::vector<bool> down;
    for (int line = 0; line < LineCount; ++line)
        down.push_back((direction >> line & 1) == 0);
    return down;
}

// Where a control stands in the window, as a user sees it.
QRect InWindow(QWidget *window, const char *name) {
    // The position is relative to the window however deep the control is nested. An unknown name
    // gives a null rectangle, which equals none of the expected places.
    auto *widget = window->findChild<QWidget *>(name);
    if (!widget)
        return {};
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

const std::vector<std::string> NoPictures(LineCount, "");

// Each test gets a reset library double and a new window that is already on screen. Tests set up
// what the double will answer, act on the window, then compare the recorded calls, the pictures,
// the toggles and the status line.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the window exists, so that nothing left by an earlier test
        // reaches its construction. The calls are cleared at the end, so a test counts just its
        // own.
        dbl::Reset();
        form = Create<TMainForm>(nullptr);
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        dbl::ClearCalls();
    }

    void TearDown() override {
        // Null when a test has freed the window itself, or when SetUp did not get as far as
        // creating it.
        if (form)
            form->Free();
    }

    // The direction is set first because the click on Connect reads it. The running timer is the
    // sign of success. A failed ASSERT here leaves this helper but not the test that called it.
    void Connect(uint32_t direction = AllInputs) {
        dbl::SetDirection(direction);
        form->ConnectButton->Click();
        ASSERT_TRUE(form->ReadTime->Enabled());
    }

    // Calls the timer's handler directly, so a test decides when a poll happens.
    void Poll() { form->ReadTimeTimer(form->ReadTime); }

    // The lines whose pictures the next poll draws, seen by emptying every
    // picture behind the window's back first.
    std::vector<int> RedrawnByNextPoll() {
        // This uses up a poll: lines it does not redraw stay empty afterwards, and the window's
        // data word and toggles follow the double.
        for (TImage *image : LevelImageOfLine)
            image->Picture()->Assign(nullptr);
        Poll();
        std::vector<int> lines;
        for (int line = 0; line < LineCount; ++line)
            if (!Shown(line).empty())
                lines.push_back(line);
        return lines;
    }

    // A user's click with the primary mouse button.
    static void UserClick(TControl *control) {
        // Sends a real press and release at the centre. For a picture this goes through
        // TImage::WidgetEvent, which calls Click on a release that follows a press, where Click()
        // alone would skip that path.
        QTest::mouseClick(control->Widget(), Qt::LeftButton, {},
                          control->Widget()->rect().center());
    }

    std::string Status() const {
        return form->MainStatus->Widget()->accessibleName().toStdString();
    }

    // Created without an owner, so the test has to free it.
    TMainForm *form = nullptr;
};

const std::vector<int> AllLines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST_F(MainFormTest, WhatAUserSeesAtStart) {
    QWidget *window = form->Widget();
    EXPECT_EQ(window->windowTitle(), QString("Digital I/O"));
    EXPECT_EQ(window->size(), QSize(320, 272));
    // The designed face is a Windows one; the system's sans-serif stands in for it.
    EXPECT_EQ(window->font().family(), QString("Sans Serif"));
    EXPECT_EQ(window->font().pixelSize(), 11);

    struct Place {
        const char *name;
        QRect rect; // in the window
    };
    const Place places[] = {
        {"DetectFrame", {0, 0, 240, 41}},    // the selector at the top left
        {"ConnectButton", {256, 0, 64, 41}}, // Connect at the top right
        {"GroupBox2", {0, 41, 320, 96}},     // Port A, then Port B below it
        {"GroupBox3", {0, 137, 320, 96}},
        {"MainStatus", {0, 253, 320, 19}}, // the status line at the bottom
        // Bit 7 leftmost, bit 0 rightmost: number, picture, toggle from top to bottom.
        {"BitLabelA7", {8, 41 + 16, 24, 13}},
        {"LevelImage8", {8, 41 + 32, 24, 24}},
        {"OutButtonA7", {8, 41 + 64, 24, 24}},
        {"BitLabelA0", {176, 41 + 16, 24, 13}},
        {"LevelImage1", {176, 41 + 32, 24, 24}},
        {"OutButtonA0", {176, 41 + 64, 24, 24}},
        {"BitLabelB3", {104, 137 + 16, 24, 13}},
        {"LevelImage12", {104, 137 + 32, 24, 24}},
        {"OutButtonB3", {104, 137 + 64, 24, 24}},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(InWindow(window, p.name), p.rect);
        EXPECT_TRUE(window->findChild<QWidget *>(p.name)->isVisible());
    }
    EXPECT_FALSE(form->DisconnectButton->Widget()->isVisible());
    EXPECT_EQ(vcl_test::ShownText(form->ConnectButton), "Connect");
    EXPECT_EQ(vcl_test::ShownText(form->DisconnectButton), "Disconnect");
    EXPECT_EQ(vcl_test::ShownText(form->GroupBox2), "Port A");
    EXPECT_EQ(vcl_test::ShownText(form->GroupBox3), "Port B");
    EXPECT_EQ(Status(), "");
    // The prepared bitmaps are the image list's entries, pixel for pixel and opaque.
    const auto opaque = [](const QImage &image) {
        // QImage treats images of different formats as unequal even if their colours agree, so
        // both sides are brought to one format first.
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_EQ(opaque(LowPicture->Image()),
              opaque(bitdeck::DrawLevelPicture(bitdeck::LevelPicture::Low)));
    EXPECT_EQ(opaque(HighPicture->Image()),
              opaque(bitdeck::DrawLevelPicture(bitdeck::LevelPicture::High)));

    for (int line = 0; line < LineCount; ++line) {
        SCOPED_TRACE(line);
        const int bit = line % 8;
        const std::string port = line < 8 ? "A" : "B";
        TImage *image = LevelImageOfLine[line];
        TSpeedButton *toggle = OutButtonOfLine[line];
        EXPECT_EQ(image->Widget()->objectName().toStdString(),
                  "LevelImage" + std::to_string(line + 1));
        EXPECT_EQ(image->Tag(), line);
        EXPECT_EQ(image->Widget()->accessibleName().toStdString(), "Line " + std::to_string(line));
        EXPECT_EQ(toggle->Widget()->objectName().toStdString(),
                  "OutButton" + port + std::to_string(bit));
        EXPECT_EQ(toggle->Tag(), line);
        EXPECT_EQ(vcl_test::ShownText(toggle), "Out");
        EXPECT_EQ(toggle->Widget()->accessibleName().toStdString(), "Out " + std::to_string(line));
        auto *label =
            window->findChild<QLabel *>(("BitLabel" + port + std::to_string(bit)).c_str());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::number(bit));
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    }
    EXPECT_EQ(AllShown(), NoPictures) << "no picture before a connect";
    EXPECT_EQ(TogglesDown(), DownFor(AllInputs)) << "every toggle up";
}

TEST_F(MainFormTest, ResizeKeepsEachPartInPlace) {
    struct Case {
        int width, height;
        bool connected;
    };
    // One size above the designed 320x272 and one below it, then two while connected. At height
    // 240 the status line starts at 221 while the Port B box still reaches down to 233: they
    // overlap, and neither may move to make room.
    const Case cases[] = {{480, 400, false}, {250, 240, false}, {400, 300, true}, {320, 272, true}};
    Connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Clicks just when the state has to change. The window starts connected, so the first case
        // clicks Disconnect, the third clicks Connect and the others leave the buttons alone.
        if (c.connected != form->DisconnectButton->Visible())
            (c.connected ? form->ConnectButton : form->DisconnectButton)->Click();
        form->Widget()->resize(c.width, c.height);
        // Lets the events of the resize run before the bounds are read.
        QApplication::processEvents();
        // The last two numbers of a TRect are the right and bottom edges, not a width and height.
        EXPECT_EQ(vcl_test::Bounds(form->Panel1), (TRect{0, 0, c.width, 41}));
        EXPECT_EQ(vcl_test::Bounds(form->DetectFrame), (TRect{0, 0, 240, 41}));
        TButton *visible = c.connected ? form->DisconnectButton : form->ConnectButton;
        EXPECT_TRUE(visible->Visible());
        EXPECT_EQ(vcl_test::Bounds(visible), (TRect{c.width - 64, 0, c.width, 41}));
        EXPECT_EQ(vcl_test::Bounds(form->GroupBox2), (TRect{0, 41, c.width, 137}));
        EXPECT_EQ(vcl_test::Bounds(form->GroupBox3), (TRect{0, 137, c.width, 233}));
        EXPECT_EQ(vcl_test::Bounds(form->MainStatus), (TRect{0, c.height - 19, c.width, c.height}));
        for (int line = 0; line < LineCount; ++line) {
            const int left = 176 - 24 * (line % 8);
            EXPECT_EQ(vcl_test::Bounds(LevelImageOfLine[line]), (TRect{left, 32, left + 24, 56}));
            EXPECT_EQ(vcl_test::Bounds(OutButtonOfLine[line]), (TRect{left, 64, left + 24, 88}));
        }
    }
}

TEST_F(MainFormTest, ConnectMakesExactlyTheseCalls) {
    struct Case {
        const char *host;
        uint32_t handle;
        uint32_t direction;
    };
    // The directions differ between the two ports and, with 0x5AA5, between neighbouring lines, so
    // swapped or shifted bits would show. The last handle has its top bit set and must still count
    // as a successful connect.
    const Case cases[] = {
        {"127.0.0.1:47805", 7, 0xFFFF00FFu},
        {"", 3, 0xFFFF5AA5u}, // an empty host text is still passed, as an empty string
        {"dev-host", 0x80000001u, 0xFFFF0000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // From the second case on the window is still connected. Disconnecting comes before the
        // calls are cleared, so it is not counted below.
        if (form->DisconnectButton->Visible())
            form->DisconnectButton->Click();
        form->DetectFrame->HostCombo->SetText(c.host);
        dbl::SetConnect(c.handle);
        dbl::ClearCalls();
        Connect(c.direction);

        const auto calls = WindowCalls();
        // An ASSERT, since the lines below index into the calls. Comparing the full list also
        // shows that no DIO_Configure was sent.
        ASSERT_EQ(WindowCallNames(), (std::vector<std::string>{"ConnectA", "DIO_ReadDirection"}));
        EXPECT_EQ(calls[0].host, c.host);
        EXPECT_EQ(calls[0].reserved, 0u);
        EXPECT_EQ(calls[1].handle, c.handle);
        EXPECT_EQ(calls[1].length, 4u);
        EXPECT_EQ(DeviceHandle, c.handle);
        // The toggles follow the device, and no OutButtonClick ran (it would configure).
        EXPECT_EQ(TogglesDown(), DownFor(c.direction));
        EXPECT_TRUE(form->DisconnectButton->Visible());
        EXPECT_FALSE(form->ConnectButton->Visible());
        EXPECT_EQ(AllShown(), NoPictures);
        EXPECT_EQ(Status(), "");
        // Comes last because it polls, which would add calls and fill the pictures checked above.
        EXPECT_EQ(RedrawnByNextPoll(), AllLines) << "the first poll draws every line";
    }
}

// A failed direction read leaves every toggle as it was, so that the next click
// sends a mask that changes only the clicked line.
TEST_F(MainFormTest, FailedDirectionReadKeepsTheTogglesAsTheyWere) {
    // Before the first good read of a connection: what the toggles showed.
    Connect(0xFFFF00FFu);
    form->DisconnectButton->Click();
    dbl::QueueDirection(0, 31); // fails and writes nothing
    form->ConnectButton->Click();
    EXPECT_EQ(TogglesDown(), DownFor(0xFFFF00FFu));
    ASSERT_TRUE(form->ReadTime->Enabled());

    // During a poll: the direction last read.
    dbl::SetDirection(0xFFFFFF00u); // lines 0-7 outputs
    // A good poll first, so that the toggles differ from those of the connect before the failing
    // read.
    Poll();
    dbl::QueueDirection(0, 31);
    Poll();
    EXPECT_EQ(TogglesDown(), DownFor(0xFFFFFF00u));
    dbl::ClearCalls();
    UserClick(OutButtonOfLine[9]);
    const auto calls = WindowCalls();
    ASSERT_EQ(WindowCallNames(), std::vector<std::string>{"DIO_Configure"});
    // The toggles stand for 0xFF00, and the click clears bit 9 (0x0200), which gives 0xFD00. Had
    // the failed read changed the toggles, the low byte would not be 0.
    EXPECT_EQ(calls[0].direction, 0xFD00u) << "lines 0-7 stay outputs, line 9 becomes one";
    EXPECT_EQ(Status(), "") << "the direction read is not reported";
}

TEST_F(MainFormTest, FailedConnectReportsAndOffersConnectAgain) {
    struct Case {
        uint32_t lastError;
        const char *message;
    };
    // The first three codes have names in the message, the other two appear as plain numbers. Even
    // 0 counts as a failure, because the returned handle decides and not the error code.
    const Case cases[] = {
        {1222, "ERROR_NO_NETWORK from Connect."},
        {1203, "ERROR_NO_NET_OR_BAD_PATH from Connect."},
        {13, "ERROR_INVALID_DATA from Connect."},
        {1225, "Error 1225 from Connect."},
        {0, "Error 0 from Connect."},
    };
    Connect(0);
    form->DisconnectButton->Click();
    // The handle outlives the disconnect, so the 0 expected in the loop must come from the failed
    // connect.
    EXPECT_NE(DeviceHandle, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        dbl::QueueConnect(0, c.lastError);
        dbl::ClearCalls();
        form->ConnectButton->Click();
        // A failed connect must not go on to read the direction.
        EXPECT_EQ(WindowCallNames(), std::vector<std::string>{"ConnectA"});
        EXPECT_EQ(Status(), c.message);
        EXPECT_EQ(DeviceHandle, 0u);
        EXPECT_TRUE(form->ConnectButton->Visible());
        EXPECT_FALSE(form->DisconnectButton->Visible());
        EXPECT_FALSE(form->ReadTime->Enabled());
    }
    // A later success leaves the failure in the status line.
    Connect();
    // This is the message of the last case in the table, so the two change together.
    EXPECT_EQ(Status(), "Error 0 from Connect.");
}

TEST_F(MainFormTest, PollRedrawsOnlyWhatChanged) {
    Connect(0xFFFF0F0Fu);
    dbl::SetLevels(0x1234);
    dbl::ClearCalls();
    Poll();
    const auto calls = WindowCalls();
    // The direction is read before the levels; the test of a failed level read relies on this
    // order.
    ASSERT_EQ(WindowCallNames(), (std::vector<std::string>{"DIO_ReadDirection", "DIO_ReadAll"}));
    EXPECT_EQ(calls[0].length, 4u);
    EXPECT_EQ(calls[1].length, 4u);
    EXPECT_EQ(calls[1].handle, DeviceHandle);
    EXPECT_EQ(AllShown(), LevelsOf(0x1234)) << "the first poll draws all 16";
    EXPECT_EQ(DataWord, 0x1234u);

    // Pictures emptied behind the window's back show which lines a poll redraws.
    struct Case {
        uint32_t levels;
        std::vector<int> redrawn;
    };
    // Each case is compared with the one before it, so their order matters. 0x1235 to 0x0235
    // clears bit 12, and 0x7DCA is 0x8235 with its low 16 bits inverted, so all 16 lines change.
    const Case cases[] = {
        {0x1234, {}},      // quiet: none
        {0x1235, {0}},     // one line rose
        {0x0235, {12}},    // one line fell
        {0x8235, {15}},    // the last line
        {0xFFFF8235u, {}}, // bits 16-31 are no lines
        {0x7DCA, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.levels);
        for (TImage *image : LevelImageOfLine)
            image->Picture()->Assign(nullptr);
        dbl::SetLevels(c.levels);
        Poll();
        for (int line = 0; line < LineCount; ++line) {
            const bool redrawn =
                std::find(c.redrawn.begin(), c.redrawn.end(), line) != c.redrawn.end();
            // A line not expected here must still be empty, which proves that the poll left its
            // picture alone.
            EXPECT_EQ(Shown(line), redrawn ? LevelsOf(c.levels)[line] : "") << "line " << line;
        }
        // The word is kept with all 32 bits, including 16 to 31, which belong to no line.
        EXPECT_EQ(DataWord, c.levels);
    }
}

TEST_F(MainFormTest, PollSetsTogglesFromTheDeviceWithoutRunningTheirHandler) {
    Connect(AllInputs);
    const uint32_t directions[] = {0xFFFF0000u, 0xFFFFFFFEu, 0x00007FFFu, AllInputs};
    for (const uint32_t direction : directions) {
        SCOPED_TRACE(direction);
        dbl::SetDirection(direction);
        dbl::ClearCalls();
        Poll();
        EXPECT_EQ(TogglesDown(), DownFor(direction));
        // A handler run by the poll would show up here as a DIO_Configure.
        EXPECT_EQ(WindowCallNames(),
                  (std::vector<std::string>{"DIO_ReadDirection", "DIO_ReadAll"}));
    }
}

TEST_F(MainFormTest, FailedLevelReadEmptiesThePicturesUntilTheNextGoodPoll) {
    Connect();
    dbl::SetLevels(0xA5A5);
    Poll();
    // Uses up any full redraw still pending, so that the one expected below can only come from the
    // failure.
    Poll(); // a quiet poll: nothing is waiting to be redrawn
    // The levels after the failure: unchanged, and one line changed.
    for (const uint32_t after : {0xA5A5u, 0xA5A4u}) {
        SCOPED_TRACE(after);
        dbl::SetDirection(0xFFFF00F0u);
        dbl::QueueResult("DIO_ReadAll", 5);
        Poll();
        EXPECT_EQ(AllShown(), NoPictures);
        EXPECT_EQ(Status(), "Error 5 from DIO_ReadAll.");
        // The direction is read first and succeeds, so the toggles change although the level read
        // then fails.
        EXPECT_EQ(TogglesDown(), DownFor(0xFFFF00F0u)) << "set by the same poll";
        EXPECT_EQ(DataWord, 0xA5A5u) << "the failed read wrote nothing";
        dbl::SetLevels(after);
        Poll();
        // With 0xA5A5 the word is the same as before the failure, so a comparison of words alone
        // would leave the pictures empty. The failure has to ask for a full redraw.
        EXPECT_EQ(AllShown(), LevelsOf(after)) << "every line comes back";
        EXPECT_EQ(Status(), "Error 5 from DIO_ReadAll.") << "a success leaves the message";
        // Puts the word back to 0xA5A5, where the second round must start for its DataWord check
        // to hold.
        dbl::SetLevels(0xA5A5);
        Poll();
    }
}

TEST_F(MainFormTest, PictureClickWritesTheWordWithOneBitFlipped) {
    Connect();
    struct Case {
        uint32_t levels;
        int line;
    };
    const Case cases[] = {{0x0000, 0}, {0x00FF, 7}, {0xFFFF, 8}, {0x12345678u, 15}, {0, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        dbl::SetLevels(c.levels);
        // The click flips a bit of the word last read, so a poll has to bring the new levels in
        // first.
        Poll();
        const auto before = AllShown();
        dbl::ClearCalls();
        UserClick(LevelImageOfLine[c.line]);
        const auto calls = WindowCalls();
        ASSERT_EQ(WindowCallNames(), std::vector<std::string>{"DIO_WriteAll"});
        EXPECT_EQ(calls[0].handle, DeviceHandle);
        EXPECT_EQ(calls[0].length, 4u);
        EXPECT_EQ(calls[0].data, c.levels ^ (1u << c.line));
        EXPECT_EQ(DataWord, c.levels ^ (1u << c.line));
        EXPECT_EQ(AllShown(), before) << "the picture changes only at the next poll";
        // The click changes DataWord before the device is read again, so comparing words could
        // miss the clicked line. A full redraw does not depend on that.
        EXPECT_EQ(RedrawnByNextPoll(), AllLines) << "which draws every line";
    }
    // A failed write reports, changes no picture, and still asks for a full redraw.
    Poll();
    dbl::QueueResult("DIO_WriteAll", 13);
    const auto before = AllShown();
    UserClick(LevelImageOfLine[4]);
    EXPECT_EQ(Status(), "ERROR_INVALID_DATA from DIO_WriteAll.");
    EXPECT_EQ(AllShown(), before);
    EXPECT_EQ(RedrawnByNextPoll(), AllLines);
}

TEST_F(MainFormTest, ToggleClickConfiguresWithTheMaskOfAllToggles) {
    struct Case {
        uint32_t direction; // the device's, shown before the click
        uint32_t levels;
        int line;
        uint32_t mask; // sent: the toggles after the click
    };
    const Case cases[] = {
        {AllInputs, 0x0000, 0, 0xFFFE},        // becomes an output
        {0xFFFFFFFEu, 0x0000, 0, 0xFFFF},      // becomes an input: bit still sent as 1
        {0x0000FF00u, 0x0F0F, 9, 0xFD00},      // port B, bits 16-31 of the word ignored
        {0xFFFF0000u, 0x8000, 15, 0x8000},     // the last line back to input
        {0xFFFFFFFFu, 0xFFFF0000u, 3, 0xFFF7}, // high bits of DataWord pass unchanged
    };
    Connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        dbl::SetDirection(c.direction);
        dbl::SetLevels(c.levels);
        Poll();
        dbl::ClearCalls();
        // Remembered because the cases click toggles that are up as well as ones that are down.
        const bool wasDown = OutButtonOfLine[c.line]->Down();
        UserClick(OutButtonOfLine[c.line]);
        EXPECT_NE(OutButtonOfLine[c.line]->Down(), wasDown);
        const auto calls = WindowCalls();
        ASSERT_EQ(WindowCallNames(), std::vector<std::string>{"DIO_Configure"});
        EXPECT_EQ(calls[0].handle, DeviceHandle);
        EXPECT_EQ(calls[0].length, 4u);
        EXPECT_EQ(calls[0].direction, c.mask);
        EXPECT_EQ(calls[0].data, c.levels | 1u << c.line);
        EXPECT_EQ(DataWord, c.levels | 1u << c.line);
        EXPECT_EQ(RedrawnByNextPoll(), AllLines);
    }
    // A failed configure reports; the next poll puts the toggle back as the device has it.
    dbl::SetDirection(AllInputs);
    Poll();
    dbl::QueueResult("DIO_Configure", 1203);
    UserClick(OutButtonOfLine[5]);
    EXPECT_EQ(Status(), "ERROR_NO_NET_OR_BAD_PATH from DIO_Configure.");
    // The failure does not undo the click: the toggle stays down until the device is read again.
    EXPECT_TRUE(OutButtonOfLine[5]->Down());
    EXPECT_EQ(RedrawnByNextPoll(), AllLines);
    // The check above ran the poll that read the direction, so the toggle is up again without
    // another one here.
    EXPECT_FALSE(OutButtonOfLine[5]->Down());
}

TEST_F(MainFormTest, EachFailureReplacesTheStatusLine) {
    Connect();
    struct Step {
        const char *fn;
        uint32_t code;
        const char *message;
    };
    // One step for each call that can fail during a connection. 4294967295 is the largest 32-bit
    // code and must be printed unsigned, not as -1.
    const Step steps[] = {
        {"DIO_ReadAll", 1222, "ERROR_NO_NETWORK from DIO_ReadAll."},
        {"DIO_WriteAll", 4294967295u, "Error 4294967295 from DIO_WriteAll."},
        {"DIO_Configure", 14, "Error 14 from DIO_Configure."},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.fn);
        dbl::QueueResult(s.fn, s.code);
        // Each function is reached by its own action: a poll, a click on a picture or a click on a
        // toggle.
        if (std::string(s.fn) == "DIO_ReadAll")
            Poll();
        else if (std::string(s.fn) == "DIO_WriteAll")
            UserClick(LevelImageOfLine[2]);
        else
            UserClick(OutButtonOfLine[2]);
        EXPECT_EQ(Status(), s.message);
        // Successes of every kind leave it.
        Poll();
        UserClick(LevelImageOfLine[3]);
        UserClick(OutButtonOfLine[3]);
        EXPECT_EQ(Status(), s.message);
    }
}

TEST_F(MainFormTest, DisconnectStopsThePollAndEmptiesThePictures) {
    dbl::SetConnect(42);
    Connect(0xFFFF0FF0u);
    dbl::SetLevels(0x0FF0);
    Poll();
    // Leaves a message in the status line, so that the check below can tell whether disconnecting
    // clears it.
    dbl::QueueResult("DIO_WriteAll", 5);
    UserClick(LevelImageOfLine[1]);
    dbl::ClearCalls();
    form->DisconnectButton->Click();
    const auto calls = WindowCalls();
    ASSERT_EQ(WindowCallNames(), std::vector<std::string>{"Disconnect"});
    EXPECT_EQ(calls[0].handle, 42u);
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_EQ(AllShown(), NoPictures);
    EXPECT_EQ(TogglesDown(), DownFor(0xFFFF0FF0u)) << "toggles keep their state";
    // The old handle stays in the variable, so a nonzero DeviceHandle does not mean that the
    // window is connected.
    EXPECT_EQ(DeviceHandle, 42u);
    EXPECT_EQ(DataWord, 0x0FF2u);
    EXPECT_EQ(Status(), "Error 5 from DIO_WriteAll.");
    EXPECT_TRUE(form->ConnectButton->Visible());
    EXPECT_FALSE(form->DisconnectButton->Visible());
}

TEST_F(MainFormTest, ClicksWhileNotConnectedCallNothing) {
    // First a window that was never connected, then one whose handle and data word are left over
    // from a connection. The second would call the library if a click went by the handle alone.
    for (const bool afterDisconnect : {false, true}) {
        SCOPED_TRACE(afterDisconnect);
        if (afterDisconnect) {
            Connect(0xFFFFFFF0u);
            dbl::SetLevels(0x5);
            Poll();
            form->DisconnectButton->Click();
        }
        dbl::ClearCalls();
        const uint32_t word = DataWord;
        const auto down = TogglesDown();
        // Both ends of the range and the last line of port A stand for the rest.
        for (const int line : {0, 7, 15}) {
            UserClick(LevelImageOfLine[line]);
            UserClick(OutButtonOfLine[line]);
        }
        EXPECT_EQ(WindowCalls().size(), 0u);
        EXPECT_EQ(DataWord, word);
        EXPECT_EQ(TogglesDown(), down) << "a toggle goes back to what it showed";
    }
}

TEST_F(MainFormTest, ClosingWhileConnectedDoesNotDisconnect) {
    Connect();
    Poll();
    dbl::ClearCalls();
    form->Free();
    // Keeps TearDown from freeing the window a second time.
    form = nullptr;
    EXPECT_EQ(WindowCalls().size(), 0u);
    EXPECT_EQ(LowPicture, nullptr);
    EXPECT_EQ(HighPicture, nullptr);
}

TEST_F(MainFormTest, TheTimerPollsWhileConnected) {
    // Set before connecting, so that the first poll the timer makes already reads these levels.
    dbl::SetLevels(0x00C3);
    Connect();
    const auto polls = [] {
        int count = 0;
        // Counts level reads because connecting makes a direction read of its own, while
        // DIO_ReadAll comes from polls.
        for (const auto &name : WindowCallNames())
            count += name == "DIO_ReadAll";
        return count;
    };
    // Two polls show that the timer repeats and does not fire just once. The 5000 is an upper
    // limit, and the wait ends as soon as the second poll is seen.
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return polls() >= 2; }, 5000));
    EXPECT_EQ(AllShown(), LevelsOf(0x00C3));
    form->DisconnectButton->Click();
    EXPECT_FALSE(form->ReadTime->Enabled());
}

} // namespace
