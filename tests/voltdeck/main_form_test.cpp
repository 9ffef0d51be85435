// The D/A window offscreen, with the library double in place of the device library.
#include "MainUnit.h"
#include "OlvaneDouble.h"
#include "QtTestSupport.h"

#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace vcl;
using olvane_double::Call;

namespace {

constexpr int WaitMs = 5000;
// An address from the range reserved for documentation, so it names no real host.
constexpr const char *TestHost = "192.0.2.7:47900";

using olvane_double::WindowCallNames;
using olvane_double::WindowCalls;

// Picks the voltage outputs from the recorded calls, in the order they were made since the last
// ClearCalls. It builds a new list on each call, so tests that look at several entries take one
// copy.
std::vector<Call> Outputs() {
    std::vector<Call> outputs;
    for (const Call &call : WindowCalls())
        if (call.fn == "DAC_OutputV")
            outputs.push_back(call);
    return outputs;
}

// The calls of one successful connect, in order: the connection, a range query for each of the
// four channels, one output for all channels together, then the enabling. The zero output has to
// come before DAC_Enable, so the order is part of what is tested.
const std::vector<std::string> ConnectCalls = {"ConnectA",     "DAC_GetRange", "DAC_GetRange",
                                               "DAC_GetRange", "DAC_GetRange", "DAC_OutputV",
                                               "DAC_Enable"};

// Drives the real window against the recording double. A slider change marks its channel in
// DACPending and starts the SendTime timer; when the timer ticks, the marked channels go out as
// DAC_OutputV calls, which the tests read back from the double. The fixture owns the form and
// starts each test disconnected, with an empty record.
class MainFormTest : public ::testing::Test {
protected:
    // Also called by FreshWindow in the middle of a test. Resetting the double comes first, so
    // that the scan counted below is the one this window started.
    void SetUp() override {
        olvane_double::Reset();
        form = Create<TMainForm>(nullptr);
        form->Show();
        // The first layout starts a scan; the host is typed once it has ended.
        ASSERT_TRUE(vcl_test::WaitUntil(
            [&] {
                // The button being enabled does not by itself prove that a scan has ended, since
                // it might not have begun; the count of started scans rules that out.
                return olvane_double::ScansStarted() >= 1 &&
                       form->DetectFrame->RedetectButton->Enabled();
            },
            WaitMs));
        form->DetectFrame->HostCombo->SetText(TestHost);
        olvane_double::ClearCalls();
    }

    void TearDown() override {
        // A test may already have closed the window and left the pointer null.
        if (form)
            form->Free();
        QLocale::setDefault(savedLocale);
    }

    // The channel is an unchecked index from 0 to DACChannelCount - 1.
    TTrackBar *Track(int channel) const { return form->DACTracks[channel]; }

    QSlider *Slider(int channel) const { return static_cast<QSlider *>(Track(channel)->Widget()); }
    // The label's lines as it shows them.
    std::string Caption(int channel) const {
        // Read from the Qt label and not from the component, so it is the text on display: the
        // channel digit, a line break and the voltage, such as "0\n2.5V".
        return static_cast<QLabel *>(form->DACLabels[channel]->Widget())->text().toStdString();
    }

    // A scroll action of the user on a slider, as a key press.
    void UserKey(int channel, Qt::Key key) { QTest::keyClick(Track(channel)->Widget(), key); }

    // A window of its own for one row of a table.
    void FreshWindow() {
        // The old window has to go before SetUp overwrites the pointer. SetUp also resets the
        // double, so ranges and queued results for a row must be set after this call.
        FreeAndNil(form);
        SetUp();
    }

    // Connects and then empties the record, so that later counts start after the zero output of
    // the set-up. Tests of the connecting itself click the button directly to keep those calls.
    void Connect() {
        form->ConnectButton->Click();
        ASSERT_NE(DeviceHandle, 0u);
        olvane_double::ClearCalls();
    }

    // The status line as assistive technology reads it.
    std::string Status() const {
        return form->MainStatus->Widget()->accessibleName().toStdString();
    }

    // True when nothing is waiting to be sent. Both halves matter: a running timer would still
    // tick, and a mark left behind would go out with the next change.
    bool Idle() const {
        const auto &pending = form->DACPending;
        return !form->SendTime->Enabled() &&
               std::none_of(pending.begin(), pending.end(), [](bool p) { return p; });
    }

    // Counts the timer's ticks while passing them on to the window.
    void CountTicks() {
        // This replaces the window's own handler, so SendTimeTimer has to be called from here or
        // nothing would be sent. It applies to the current form only.
        form->SendTime->SetOnTimer(TNotifyEvent([this](TObject *sender) {
            ++ticks;
            form->SendTimeTimer(sender);
        }));
    }

    // Waits for at least this many outputs since the last ClearCalls. Tests that want an exact
    // number check the size afterwards.
    bool WaitForOutputs(size_t count) {
        return vcl_test::WaitUntil([&] { return Outputs().size() >= count; }, WaitMs);
    }

    TMainForm *form = nullptr;
    int ticks = 0;
    QLocale savedLocale;
};

TEST_F(MainFormTest, ConnectZeroesAllChannelsAtOnceAndEnablesWithoutPerChannelSends) {
    // A distinctive handle, so that finding it in the later calls shows it was passed on from
    // ConnectA's result.
    olvane_double::SetConnect(0x5A17);
    form->ConnectButton->Click();

    const std::vector<Call> calls = WindowCalls();
    // This has to stop the test on failure, because the checks below index into the list by
    // position.
    ASSERT_EQ(WindowCallNames(), ConnectCalls);
    EXPECT_EQ(calls[0].host, TestHost);
    EXPECT_EQ(calls[0].reserved, 0u);
    for (int channel = 0; channel < DACChannelCount; ++channel) {
        EXPECT_EQ(calls[1 + channel].channel, channel);
        EXPECT_EQ(calls[1 + channel].reserved, 0u);
    }
    // Channel -1 addresses all channels in one call.
    EXPECT_EQ(calls[5].channel, -1);
    EXPECT_EQ(calls[5].volts, 0.0);
    // Needed besides the comparison with 0.0, which -0.0 would also pass. Dividing position 0 by
    // -1000.0, for example, would give -0.0.
    EXPECT_FALSE(std::signbit(calls[5].volts));
    // The first call is left out because it is the one that produces the handle.
    for (const Call &call : std::vector<Call>(calls.begin() + 1, calls.end()))
        EXPECT_EQ(call.handle, 0x5A17u) << call.fn;

    EXPECT_EQ(DeviceHandle, 0x5A17u);
    EXPECT_FALSE(form->ConnectButton->Visible());
    EXPECT_TRUE(form->DisconnectButton->Visible());
    EXPECT_TRUE(form->DAGroup->Visible());
    EXPECT_TRUE(Idle()) << "the set-up's own change notifications are undone";
    for (int channel = 0; channel < DACChannelCount; ++channel)
        EXPECT_EQ(Caption(channel), std::to_string(channel) + "\n0V");
    EXPECT_EQ(Status(), "");
}

// What the double reports for one channel and what the slider should then show. low and high are
// volts; min, max and position are slider units, so the sign turns and high gives min.
struct RangeCase {
    const char *what;
    uint32_t result; // of DAC_GetRange
    double low, high;
    int min, max, position;
    const char *voltage; // second line of the caption
};

TEST_F(MainFormTest, ConnectScalesEachSliderToItsReportedRange) {
    // A range of 1 to 5 V becomes -5000..-1000; 0 lies outside, so the slider stops at the nearer
    // end, -1000, and shows 1V. For the halfway ends, 0.0015 V scales to -1.5 and rounds to -2,
    // while -0.0025 V scales to 2.5 and rounds to 2. A failed query or a NaN end leaves
    // -10000..10000, whatever the other values say.
    const RangeCase cases[][DACChannelCount] = {
        {
            {"full range", 0, -10.0, 10.0, -10000, 10000, 0, "0V"},
            {"failed query", 5, 0.0, 5.0, -10000, 10000, 0, "0V"},
            {"range above 0 V", 0, 1.0, 5.0, -5000, -1000, -1000, "1V"},
            {"halfway ends", 0, -0.0025, 0.0015, -2, 2, 0, "0V"},
        },
        {
            {"only positive", 0, 0.0, 5.0, -5000, 0, 0, "0V"},
            {"range below 0 V", 0, -5.0, -1.5, 1500, 5000, 1500, "-1.5V"},
            {"failed query", 87, 1.0, 2.0, -10000, 10000, 0, "0V"},
            {"not a number", 0, NAN, 1.0, -10000, 10000, 0, "0V"},
        },
    };
    for (const auto &row : cases) {
        FreshWindow();
        // Queued results are handed out in call order, so they are queued in the order in which
        // the window queries the channels.
        for (int channel = 0; channel < DACChannelCount; ++channel) {
            olvane_double::SetRange(channel, row[channel].low, row[channel].high);
            olvane_double::QueueResult("DAC_GetRange", row[channel].result);
        }
        form->ConnectButton->Click();
        for (int channel = 0; channel < DACChannelCount; ++channel) {
            const RangeCase &c = row[channel];
            SCOPED_TRACE(std::string(c.what) + " on channel " + std::to_string(channel));
            EXPECT_EQ(Slider(channel)->minimum(), c.min);
            EXPECT_EQ(Slider(channel)->maximum(), c.max);
            EXPECT_EQ(Track(channel)->Position(), c.position);
            EXPECT_EQ(Caption(channel), std::to_string(channel) + "\n" + c.voltage);
        }
        // Whatever the ranges, the only output is the all-channel 0 V, and nothing follows.
        ASSERT_EQ(Outputs().size(), 1u);
        EXPECT_EQ(Outputs()[0].channel, -1);
        EXPECT_TRUE(Idle());
    }
}

TEST_F(MainFormTest, LabelsUseTheLocaleDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The range starts at 1.5 V, which keeps the slider from resting at 0 and so puts a fraction,
    // and with it a separator, in the caption.
    olvane_double::SetRange(2, 1.5, 5.0);
    form->ConnectButton->Click();
    EXPECT_EQ(Caption(2), "2\n1,5V");
    EXPECT_EQ(Caption(0), "0\n0V");
}

struct ConnectFailure {
    const char *host;
    uint32_t lastError;
    const char *status;
};

TEST_F(MainFormTest, FailedConnectReportsAndStaysDisconnected) {
    // Two of the codes are reported by name and the others by number, including 0, where the
    // library gave no reason.
    const ConnectFailure cases[] = {
        {TestHost, 1222, "ERROR_NO_NETWORK from Connect."},
        {"", 1203, "ERROR_NO_NET_OR_BAD_PATH from Connect."},
        {"nowhere", 1225, "Error 1225 from Connect."},
        {TestHost, 0, "Error 0 from Connect."},
    };
    for (const ConnectFailure &c : cases) {
        SCOPED_TRACE(c.status);
        form->DetectFrame->HostCombo->SetText(c.host);
        // A handle of 0 is what marks the connect as failed; the second value is the error code
        // the window then reads.
        olvane_double::QueueConnect(0, c.lastError);
        olvane_double::ClearCalls();
        form->ConnectButton->Click();
        ASSERT_EQ(WindowCallNames(), std::vector<std::string>{"ConnectA"});
        EXPECT_EQ(WindowCalls()[0].host, c.host);
        EXPECT_EQ(Status(), c.status);
        EXPECT_TRUE(form->ConnectButton->Visible());
        EXPECT_FALSE(form->DisconnectButton->Visible());
        EXPECT_FALSE(form->DAGroup->Visible());
        EXPECT_EQ(DeviceHandle, 0u);
    }
    // A later success leaves the last failure in the status line.
    form->ConnectButton->Click();
    EXPECT_TRUE(form->DisconnectButton->Visible());
    EXPECT_EQ(Status(), "Error 0 from Connect.");
}

TEST_F(MainFormTest, ReconnectReturnsSlidersToZeroAndSendsOnlyTheAllChannelZero) {
    // Volts 1 to 5 exclude 0, so this channel cannot return to position 0 while that range holds.
    olvane_double::SetRange(2, 1.0, 5.0);
    Connect();
    UserKey(0, Qt::Key_PageUp);
    UserKey(1, Qt::Key_PageDown);
    UserKey(3, Qt::Key_End);
    // All three sends have to be out before the disconnect, so that the later check for a single
    // output is not about a dropped send.
    ASSERT_TRUE(WaitForOutputs(3));
    form->DisconnectButton->Click();
    EXPECT_FALSE(form->DAGroup->Visible());
    EXPECT_EQ(DeviceHandle, 0u);

    // Position 0 comes while the old range is still in force: channel 2 stays at
    // the old range's nearer end, since the new range does not move it.
    olvane_double::SetRange(2, -10.0, 10.0);
    olvane_double::ClearCalls();
    form->ConnectButton->Click();
    EXPECT_EQ(WindowCallNames(), ConnectCalls);
    ASSERT_EQ(Outputs().size(), 1u);
    EXPECT_EQ(Outputs()[0].channel, -1);
    for (int channel : {0, 1, 3}) {
        EXPECT_EQ(Track(channel)->Position(), 0);
        EXPECT_EQ(Caption(channel), std::to_string(channel) + "\n0V");
    }
    // The old range is -5000..-1000, so setting position 0 gives -1000. The new range of
    // -10000..10000 contains that value and leaves it alone.
    EXPECT_EQ(Track(2)->Position(), -1000);
    EXPECT_EQ(Caption(2), "2\n1V");
    EXPECT_TRUE(Idle());
}

TEST_F(MainFormTest, ChangesWithinTheDelayGiveOneTickLowestChannelFirst) {
    Connect();
    CountTicks();
    // The changes are made in the order 2, 0, 2 but expected in the order 0, 2, because a tick
    // goes through the channels by number. Channel 2 moves to -1000 and then -1001, and only the
    // last, 1.001 V, is sent.
    UserKey(2, Qt::Key_PageUp);
    UserKey(0, Qt::Key_PageDown);
    UserKey(2, Qt::Key_Up); // channel 2 again: its latest position counts
    ASSERT_TRUE(WaitForOutputs(2));
    const std::vector<Call> sent = Outputs();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].channel, 0);
    EXPECT_EQ(sent[0].volts, -Track(0)->Position() / 1000.0);
    EXPECT_EQ(sent[1].channel, 2);
    EXPECT_EQ(sent[1].volts, -Track(2)->Position() / 1000.0);
    EXPECT_EQ(sent[0].handle, DeviceHandle);
    // Two outputs from one tick show that they were collected, not sent by a timer run for each
    // change.
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(Idle());
}

TEST_F(MainFormTest, SteadyChangesSendNothingUntilTheyPause) {
    Connect();
    CountTicks();
    // A notification every 50 ms for two seconds, alternating up and down.
    constexpr int Notifications = 40;
    int made = 0;
    size_t sentMeanwhile = 0;
    QTimer notifier;
    // The gaps of 50 ms have to stay below the 100 ms send delay. A coarse timer may shift its
    // timeouts and would make the gaps less even.
    notifier.setTimerType(Qt::PreciseTimer);
    notifier.setInterval(50);
    QObject::connect(&notifier, &QTimer::timeout, [&] {
        // Looks before making the next change, so any output that slipped out in a gap is counted.
        sentMeanwhile += Outputs().size();
        // Even counts step down to 1 and odd ones back up to 0, so after 40 changes the slider is
        // at 0 again.
        UserKey(1, made % 2 ? Qt::Key_Up : Qt::Key_Down);
        if (++made == Notifications)
            notifier.stop();
    });
    notifier.start();
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return made == Notifications; }, 4 * WaitMs));
    EXPECT_EQ(sentMeanwhile, 0u);
    ASSERT_TRUE(WaitForOutputs(1));
    const std::vector<Call> sent = Outputs();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 1);
    EXPECT_EQ(sent[0].volts, -Track(1)->Position() / 1000.0);
    EXPECT_EQ(ticks, 1);
}

TEST_F(MainFormTest, UnchangedPositionIsSentAgain) {
    Connect();
    UserKey(0, Qt::Key_Home);
    ASSERT_TRUE(WaitForOutputs(1));
    const int top = Track(0)->Position();
    EXPECT_EQ(top, Slider(0)->minimum());
    UserKey(0, Qt::Key_Home); // already there: still a notification
    // The record is not cleared in between, so the second output is entry 1 and can be compared
    // with the first.
    ASSERT_TRUE(WaitForOutputs(2));
    EXPECT_EQ(Track(0)->Position(), top);
    EXPECT_EQ(Outputs()[1].channel, 0);
    EXPECT_EQ(Outputs()[1].volts, Outputs()[0].volts);
    EXPECT_EQ(Outputs()[1].volts, 10.0);
}

TEST_F(MainFormTest, SentVoltageIsMinusPositionOverThousand) {
    const struct {
        int position;
        double volts;
        const char *caption;
    } cases[] = {
        {-10000, 10.0, "0\n10V"},     {10000, -10.0, "0\n-10V"}, {0, 0.0, "0\n0V"},
        {1234, -1.234, "0\n-1.234V"}, {-2500, 2.5, "0\n2.5V"},   {5, -0.005, "0\n-0.005V"},
    };
    Connect();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        // All rows share one connection, so the record is emptied for the wait below to count this
        // row's output only.
        olvane_double::ClearCalls();
        // From a neighbour, so that the change moves the slider (and both go in one tick).
        Track(0)->SetPosition(c.position > 0 ? c.position - 1 : c.position + 1);
        Track(0)->SetPosition(c.position);
        // The caption changes with the slider at once; only the output waits for the timer.
        EXPECT_EQ(Caption(0), c.caption);
        ASSERT_TRUE(WaitForOutputs(1));
        ASSERT_EQ(Outputs().size(), 1u);
        // Compared exactly, so a result that is off in the last bit fails.
        EXPECT_EQ(Outputs()[0].volts, c.volts);
        EXPECT_FALSE(std::signbit(Outputs()[0].volts) && c.volts == 0.0) << "negative zero";
    }
}

TEST_F(MainFormTest, DisconnectDropsAPendingSend) {
    Connect();
    UserKey(3, Qt::Key_PageUp);
    EXPECT_FALSE(Idle());
    form->DisconnectButton->Click();
    // The comparison with the whole list shows that the pending voltage is not sent on the way out
    // either.
    EXPECT_EQ(WindowCallNames(), std::vector<std::string>{"Disconnect"});
    EXPECT_EQ(WindowCalls()[0].handle, 1u);
    EXPECT_EQ(DeviceHandle, 0u);
    EXPECT_TRUE(Idle()) << "a disabled timer never ticks, so nothing goes out with a closed handle";
    EXPECT_TRUE(form->ConnectButton->Visible());
    EXPECT_FALSE(form->DisconnectButton->Visible());
    EXPECT_FALSE(form->DAGroup->Visible());
    // Sliders and labels outlive the disconnect.
    EXPECT_EQ(Caption(3), "3\n1V");
}

TEST_F(MainFormTest, ClosingDisconnectsOnlyWhenConnected) {
    const struct {
        const char *what;
        bool connect;
        bool moveSlider;
        std::vector<std::string> calls;
    } cases[] = {
        {"disconnected", false, false, {}},
        {"connected", true, false, {"Disconnect"}},
        {"connected, a send pending", true, true, {"Disconnect"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FreshWindow();
        if (c.connect)
            Connect();
        // There is no wait after the key, so the send is still pending when the window closes.
        if (c.moveSlider)
            UserKey(0, Qt::Key_PageDown);
        olvane_double::ClearCalls();
        // Leaves the pointer null, which the next FreshWindow and TearDown both accept.
        FreeAndNil(form);
        EXPECT_EQ(WindowCallNames(), c.calls);
        EXPECT_EQ(DeviceHandle, 0u);
    }
}

TEST_F(MainFormTest, LayoutAtDesignSizeAndResized) {
    Connect();
    // Each column takes 48 pixels, a 40 pixel panel and an 8 pixel bevel, so the left edges are 1
    // + 48 * channel.
    const int columnLefts[DACChannelCount] = {1, 49, 97, 145}; // inside the group's 1-pixel frame
    struct Size {
        int width, height;
    };
    for (Size size : {Size{336, 512}, Size{400, 600}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        form->SetClientWidth(size.width);
        form->SetClientHeight(size.height);
        // What remains between the 48 pixel top panel and the 19 pixel status line: 512 - 48 - 19
        // = 445 at the design size.
        const int groupHeight = size.height - 48 - 19;
        EXPECT_EQ(vcl_test::Bounds(form->Panel5), (TRect{0, 0, size.width, 48}));
        EXPECT_EQ(vcl_test::Bounds(form->DetectFrame), (TRect{0, 0, 256, 48}));
        EXPECT_EQ(vcl_test::Bounds(form->DisconnectButton),
                  (TRect{size.width - 64, 0, size.width, 48}));
        EXPECT_EQ(vcl_test::Bounds(form->DAGroup), (TRect{0, 48, size.width, 48 + groupHeight}));
        EXPECT_EQ(vcl_test::Bounds(form->MainStatus),
                  (TRect{0, size.height - 19, size.width, size.height}));
        // Looks up panels and bevels by object name below the group. A missing one gives an empty
        // rectangle, so the comparison fails instead of following a null pointer.
        const auto place = [&](const std::string &name) {
            auto *widget = form->DAGroup->Widget()->findChild<QWidget *>(name.c_str());
            return widget ? widget->geometry() : QRect();
        };
        // Takes off the 16 pixels above the columns and the 1 pixel frame below: 445 - 17 = 428.
        // The slider starts at 32, which leaves it the designed 396 pixels.
        const int columnHeight = groupHeight - 16 - 1;
        for (int channel = 0; channel < DACChannelCount; ++channel) {
            const int left = columnLefts[channel];
            EXPECT_EQ(place("Panel" + std::to_string(channel + 1)),
                      QRect(left, 16, 40, columnHeight));
            // Bevels lie between columns, so the first channel has none: Bevel1 is to the left of
            // Panel2.
            if (channel > 0) {
                EXPECT_EQ(place("Bevel" + std::to_string(channel)),
                          QRect(left - 8, 16, 8, columnHeight));
            }
            EXPECT_EQ(vcl_test::Bounds(form->DACLabels[channel]), (TRect{0, 0, 40, 32}));
            // TRect holds left, top, right and bottom, unlike the x, y, width and height of QRect
            // above, so columnHeight is the bottom edge here. The bounds are relative to the
            // channel's panel.
            EXPECT_EQ(vcl_test::Bounds(Track(channel)), (TRect{0, 32, 40, columnHeight}));
        }
    }
}

// Checks the window as built, before any connect, so the sliders still have their designed range
// and the group is hidden.
TEST_F(MainFormTest, ControlsHaveTheirNamesAndSettings) {
    EXPECT_EQ(form->Widget()->windowTitle(), QString("D/A"));
    EXPECT_TRUE(form->ConnectButton->Visible());
    EXPECT_FALSE(form->DisconnectButton->Visible());
    EXPECT_FALSE(form->DAGroup->Visible());
    EXPECT_FALSE(form->SendTime->Enabled());
    // The send delay in milliseconds. The timing of the tests with steady or grouped changes
    // relies on it.
    EXPECT_EQ(form->Widget()->findChild<QTimer *>("SendTime")->interval(), 100);
    EXPECT_EQ(vcl_test::ShownText(form->ConnectButton), "Connect");
    EXPECT_EQ(vcl_test::ShownText(form->DisconnectButton), "Disconnect");
    EXPECT_EQ(vcl_test::ShownText(form->DAGroup), "D/A");
    const auto &labels = form->DACLabels;
    const auto &tracks = form->DACTracks;
    for (int channel = 0; channel < DACChannelCount; ++channel) {
        const std::string digit = std::to_string(channel);
        EXPECT_EQ(labels[channel]->Widget()->objectName().toStdString(), "DACLabel" + digit);
        EXPECT_EQ(tracks[channel]->Widget()->objectName().toStdString(), "DACTrack" + digit);
        // Until a connect the second line is empty: the caption ends with the line break and shows
        // no voltage.
        EXPECT_EQ(vcl_test::ShownText(labels[channel]), digit + "\n");
        EXPECT_EQ(labels[channel]->Widget()->accessibleName().toStdString(),
                  "Channel " + digit + " voltage");
        EXPECT_EQ(tracks[channel]->Widget()->accessibleName().toStdString(), "Channel " + digit);
        EXPECT_EQ(tracks[channel]->Tag(), channel);
        const auto *slider = static_cast<const QSlider *>(tracks[channel]->Widget());
        EXPECT_EQ(slider->orientation(), Qt::Vertical);
        EXPECT_EQ(slider->minimum(), -10000);
        EXPECT_EQ(slider->maximum(), 10000);
        EXPECT_EQ(tracks[channel]->Position(), 0);
        EXPECT_EQ(slider->pageStep(), 1000);
        EXPECT_EQ(slider->singleStep(), 1);
        EXPECT_EQ(slider->tickInterval(), 1000);
        EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
    }
}

} // namespace
