// The discovery worker and the device selector against the library's test double.
#include "DetectFixture.h"

#include <OlvaneDouble.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

using namespace vcl;
namespace dbl = olvane_double;

namespace {

class DetectTest : public DetectFrameFixture {
protected:
    void SetUp() override {
        dbl::Reset();
        DetectFrameFixture::SetUp();
    }
    void TearDown() override {
        dbl::HoldScans(false); // a scan still held must not stall the teardown
        DetectFrameFixture::TearDown();
    }
    std::vector<uint32_t> BufferLengths() const {
        std::vector<uint32_t> lengths;
        for (const dbl::Call &call : dbl::Calls())
            if (call.fn == "ScanForDevicesA")
                lengths.push_back(call.bufferLength);
        return lengths;
    }
    void Scan() {
        const int reports = completed + failed;
        frame->RedetectButton->Click();
        ASSERT_TRUE(WaitReports(reports + 1));
    }
};

TEST(HostListSplitting, LinesAndLineEnds) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},   // LF CR is two line ends
        {"a\r\n", {"a"}},             // a final line end adds nothing
        {"a\r\n\r\n", {"a", ""}},     //
        {"\n", {""}},                 //
        {"a\n\nb", {"a", "", "b"}},   // empty lines are items
        {"a\r\rb\n", {"a", "", "b"}}, //
        {"a\nb\0c\nd"s, {"a", "b"}},  // a NUL ends the list
        {"\0a"s, {}},                 //
        {" a \n\tb", {" a ", "\tb"}}, // nothing trimmed
        {"x\nx\nx", {"x", "x", "x"}}, // nothing merged
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitHostList(c.text), c.lines) << "text of " << c.text.size() << " characters";
}

TEST_F(DetectTest, StoredLayoutThenAlignedAfterConstruction) {
    EXPECT_EQ(frame->Width(), 256);
    EXPECT_EQ(frame->Height(), 56);
    EXPECT_EQ(static_cast<QGroupBox *>(frame->DeviceGroup->Widget())->title(), QString("Device"));
    EXPECT_EQ(frame->DeviceGroup->Align(), alClient);
    EXPECT_EQ(static_cast<QPushButton *>(frame->RedetectButton->Widget())->text(),
              QString("Redetect"));
    EXPECT_TRUE(static_cast<QComboBox *>(frame->HostCombo->Widget())->isEditable());
    EXPECT_EQ(frame->HostCombo->Align(), alClient);
    EXPECT_EQ(frame->RedetectButton->Align(), alRight);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dbl::Calls().empty()) << "no scan before the first layout";
}

// The windows' overrides: frame, group and inner controls; the alignments place
// the button at the right of the group's inner area and the combo beside it.
TEST_F(DetectTest, WindowOverridesThenAlignment) {
    struct Case {
        const char *window;
        int frameWidth, frameHeight, comboWidth, buttonLeft, buttonWidth;
    };
    const Case cases[] = {{"bitdeck", 240, 41, 152, 159, 72}, {"voltdeck", 256, 48, 161, 175, 75}};
    for (const Case &c : cases) {
        form->SetClientHeight(c.frameHeight); // the window's top panel is as high as the frame
        frame->SetBounds(0, 0, c.frameWidth, c.frameHeight);
        frame->SetAlign(alLeft);
        frame->DeviceGroup->SetBounds(0, 0, c.frameWidth, c.frameHeight);
        frame->HostCombo->SetTop(16);
        frame->HostCombo->SetWidth(c.comboWidth);
        frame->RedetectButton->SetBounds(c.buttonLeft, 16, c.buttonWidth, 29);
        const int inner = c.frameWidth - TGroupBox::GroupBoxFrameInset;
        const int innerHeight =
            c.frameHeight - TGroupBox::GroupBoxCaptionInset - TGroupBox::GroupBoxFrameInset;
        auto *b = frame->RedetectButton;
        auto *h = frame->HostCombo;
        EXPECT_EQ(b->Left(), inner - c.buttonWidth) << c.window;
        EXPECT_EQ(b->Width(), c.buttonWidth) << c.window;
        EXPECT_EQ(b->Top(), TGroupBox::GroupBoxCaptionInset) << c.window;
        EXPECT_EQ(b->Height(), innerHeight) << c.window;
        EXPECT_EQ(h->Left(), TGroupBox::GroupBoxFrameInset) << c.window;
        EXPECT_EQ(h->Left() + h->Width(), b->Left()) << c.window;
        EXPECT_EQ(h->Height(), innerHeight) << c.window;
    }
}

TEST_F(DetectTest, FirstLayoutScansThenFillsSortedListAndSelectsTheFirst) {
    dbl::HoldScans(true);
    dbl::QueueScan({0, "hostB:5025\r\nhostA:5025\r\n"});
    form->Show();
    ASSERT_TRUE(dbl::WaitScansStarted(1, 10000));
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(Scanning());
    EXPECT_EQ(frame->Host(), "");
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Items(), (std::vector<std::string>{"hostA:5025", "hostB:5025"}));
    EXPECT_EQ(ItemIndex(), 0);
    EXPECT_EQ(frame->Host(), "hostA:5025");
    EXPECT_EQ(BufferLengths(), std::vector<uint32_t>{1024});
}

TEST_F(DetectTest, EmptyLineBetweenHostsIsAnItemThatSortsFirst) {
    dbl::QueueScan({0, "b\n\na\n"});
    Scan();
    EXPECT_EQ(Items(), (std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(ItemIndex(), 0);
    EXPECT_EQ(frame->Host(), "");
}

TEST_F(DetectTest, AScanThatFindsNothing) {
    frame->HostCombo->Items()->Add("old");
    Scan();
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(ItemIndex(), -1);
    EXPECT_EQ(frame->Host(), "");
}

TEST_F(DetectTest, AFailedScanLeavesTheListEmptyAndTheTextAsItWas) {
    dbl::HoldScans(true);
    dbl::QueueScan({0, "a\nb"});
    dbl::ReleaseScan();
    Scan();
    ASSERT_EQ(Items().size(), 2u);
    dbl::QueueScan({1222, "ignored"});
    frame->RedetectButton->Click();
    ASSERT_TRUE(dbl::WaitScansStarted(2, 10000));
    frame->HostCombo->SetText("typed");
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(2));
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(frame->Host(), "typed");
}

TEST_F(DetectTest, TextTypedDuringAScanIsKeptAndNothingSelected) {
    dbl::HoldScans(true);
    dbl::QueueScan({0, "b\na\n"});
    frame->RedetectButton->Click();
    ASSERT_TRUE(dbl::WaitScansStarted(1, 10000));
    auto *edit = static_cast<QComboBox *>(frame->HostCombo->Widget())->lineEdit();
    QTest::keyClicks(edit, "10.1.2.3");
    EXPECT_EQ(frame->Host(), "10.1.2.3") << "Host during a scan is what was typed";
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(1));
    EXPECT_EQ(Items(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(frame->Host(), "10.1.2.3");
    EXPECT_EQ(ItemIndex(), -1);
}

// The buffer starts at 1024, grows to twice a need that did not fit with a
// silent rescan, and later scans start with the grown size.
TEST_F(DetectTest, BufferSizing) {
    struct Case {
        const char *what;
        std::vector<dbl::ScanReply> replies; // one scan request, then one more
        std::vector<uint32_t> lengths;
        int completed, failed;
        size_t listLength; // of the first scan's host list
    };
    const Case cases[] = {
        {"equal to the buffer fits", {{0, std::string(1024, 'x')}}, {1024, 1024}, 2, 0, 1024},
        {"0 is an empty success", {{0, "", 0}}, {1024, 1024}, 2, 0, 0},
        {"1500 grows to 3000 for good",
         {{0, "", 1500}, {0, std::string(1500, 'h')}},
         {1024, 3000, 3000},
         2,
         0,
         1500},
        {"grows twice",
         {{0, "", 1500}, {0, "", 5000}, {0, "ok"}},
         {1024, 3000, 10000, 10000},
         2,
         0,
         2},
        {"a need whose double does not fit is a failure",
         {{0, "", 1073741824}},
         {1024, 1024},
         1,
         1,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dbl::Reset();
        NewWindow(); // a new worker starts at 1024 again
        for (const dbl::ScanReply &reply : c.replies)
            dbl::QueueScan(reply);
        Scan();
        size_t listed = 0;
        for (const std::string &item : Items())
            listed += item.size();
        EXPECT_EQ(listed, c.listLength);
        Scan(); // the next scan starts with the buffer size reached
        EXPECT_EQ(BufferLengths(), c.lengths);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(begun, 2) << "one begin per request";
    }
}

// Requests made before the worker wakes merge into one pass. A worker whose
// body has not begun yet has certainly not woken.
TEST_F(DetectTest, SeveralRedetectBeforeTheWorkerWakesGiveOnePass) {
    auto *worker = new TDetectThread(frame); // body waits for AfterConstruction
    worker->Redetect();
    worker->Redetect();
    worker->Redetect();
    worker->AfterConstruction();
    ASSERT_TRUE(WaitReports(1));
    worker->Redetect(); // a marker request: its pass is the second
    ASSERT_TRUE(WaitReports(2));
    delete worker;
    EXPECT_EQ(BufferLengths().size(), 2u);
    EXPECT_EQ(completed, 2);
}

TEST_F(DetectTest, RedetectDuringAPassGivesExactlyOneMore) {
    dbl::HoldScans(true);
    frame->RedetectButton->Click();
    ASSERT_TRUE(dbl::WaitScansStarted(1, 10000));
    // The click action runs although the button is disabled during the pass.
    frame->RedetectButton->Click();
    frame->RedetectButton->Click();
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(1)); // the message loop runs the report
    ASSERT_TRUE(dbl::WaitScansStarted(2, 10000)) << "one more pass follows";
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(2));
    dbl::HoldScans(false);
    frame->RedetectButton->Click(); // a marker request: its pass must be the third
    ASSERT_TRUE(WaitReports(3));
    EXPECT_EQ(BufferLengths().size(), 3u);
}

// A resize while a scan runs clicks the disabled button: list and text cleared
// again and one more scan queued; each report then does its part.
TEST_F(DetectTest, ResizeDuringAScan) {
    dbl::HoldScans(true);
    dbl::QueueScan({0, "first\n"});
    dbl::QueueScan({0, "second\n"});
    form->Show();
    ASSERT_TRUE(dbl::WaitScansStarted(1, 10000));
    frame->HostCombo->SetText("typed");
    frame->SetWidth(frame->Width() + 10);
    EXPECT_EQ(begun, 2);
    EXPECT_EQ(frame->Host(), "");
    EXPECT_TRUE(Scanning());
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(1));
    ASSERT_TRUE(dbl::WaitScansStarted(2, 10000));
    EXPECT_TRUE(Idle()) << "the queued scan runs with the button enabled";
    EXPECT_EQ(Items(), std::vector<std::string>{"first"});
    EXPECT_EQ(frame->Host(), "first");
    dbl::ReleaseScan();
    ASSERT_TRUE(WaitReports(2));
    EXPECT_EQ(Items(), std::vector<std::string>{"second"});
    EXPECT_EQ(frame->Host(), "first") << "the text field keeps its text";
    EXPECT_EQ(completed, 2);
}

// An idle worker waits on its events with no time-out, so the teardown ends only
// because its stop event wakes the worker. The bound is a promise the window
// keeps on any machine: it waits for no scan (a scan alone takes 500 ms).
TEST_F(DetectTest, NoRedetectNoScanAndDestructionEndsAtOnce) {
    constexpr auto kPromise = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    form.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromise);
    EXPECT_TRUE(dbl::Calls().empty());
}

// Stop and scan both pending when the worker looks: it ends without scanning.
TEST_F(DetectTest, DestructionWithStopAndScanPendingScansNothing) {
    auto *worker = new TDetectThread(frame); // not woken yet
    worker->Redetect();
    delete worker;
    EXPECT_TRUE(dbl::Calls().empty());
}

// Teardown while the library call runs: the call completes, its report runs
// during the teardown (a completion is ignored with Worker cleared, a failure
// touches only the frame's controls), and the pending request is never scanned.
TEST_F(DetectTest, DestructionDuringAScanRunsTheReportAndEnds) {
    struct Case {
        uint32_t result;
        int completed, failed;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1222, 0, 1}}) {
        dbl::Reset();
        NewWindow();
        dbl::HoldScans(true);
        dbl::QueueScan({c.result, "host\n"});
        frame->RedetectButton->Click();
        ASSERT_TRUE(dbl::WaitScansStarted(1, 10000));
        frame->RedetectButton->Click(); // pending when the teardown comes
        // The scan ends once the teardown has begun; its report can only run
        // while the teardown waits for the worker.
        form->SetOnDestroy(vcl::TNotifyEvent([](vcl::TObject *) { dbl::ReleaseScan(); }));
        form.reset();
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(dbl::CallNames(), std::vector<std::string>{"ScanForDevicesA"});
    }
}

} // namespace
