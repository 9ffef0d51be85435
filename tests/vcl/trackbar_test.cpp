// The slider's notification rules and range keeping.
#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace vcl;

namespace {

// Holds one slider in a form and logs its change notifications in seen. A test clears the log,
// acts, and then compares the log with what the action should have reported.
class TrackBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.reset(Create<TForm>(nullptr));
        // The form as owner frees the slider; the form as parent, set next, displays it. The
        // fixture therefore never deletes track itself.
        track = Create<TTrackBar>(form.get());
        track->SetParent(form.get());
        track->SetOrientation(trVertical);
        track->SetBounds(0, 0, 40, 396);
        track->SetMin(-10000);
        track->SetMax(10000);
        track->SetPageSize(1000);
        track->SetLineSize(1);
        track->SetFrequency(1000);
        track->SetTickMarks(tmBoth);
        // Installed after the other settings, so their changes are not logged. It stores the
        // position read during the call, which shows whether the slider had already taken the new
        // value when it notified.
        track->SetOnChange(TNotifyEvent([this](TObject *sender) {
            EXPECT_EQ(sender, track);
            seen.push_back(track->Position());
        }));
        seen.clear();
    }
    QSlider *Slider() const { return static_cast<QSlider *>(track->Widget()); }
    // Finds the handle's centre in widget coordinates, as the mouse events need it. It depends on
    // the current position, so it has to be called after SetPosition.
    QPoint HandleCentre() const {
        QStyleOptionSlider option;
        option.initFrom(Slider());
        option.orientation = Slider()->orientation();
        option.minimum = Slider()->minimum();
        option.maximum = Slider()->maximum();
        option.sliderPosition = Slider()->sliderPosition();
        option.sliderValue = Slider()->value();
        // For a vertical slider Qt derives upsideDown as the opposite of the inverted appearance.
        // With the wrong value the point would lie at the mirrored place and a press there would
        // miss the handle.
        option.upsideDown = Slider()->invertedAppearance() ? false : true;
        option.tickPosition = Slider()->tickPosition();
        option.tickInterval = Slider()->tickInterval();
        option.rect = Slider()->rect();
        return Slider()
            ->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, Slider())
            .center();
    }

    vcl_test::Owned<TForm> form;
    TTrackBar *track = nullptr;
    std::vector<int> seen;
};

TEST_F(TrackBarTest, VerticalWithMinAtTheTopAndTicksOnBothSides) {
    EXPECT_EQ(Slider()->orientation(), Qt::Vertical);
    // Qt puts the minimum of a vertical slider at the bottom by default; the inversion is what
    // brings it to the top.
    EXPECT_TRUE(Slider()->invertedAppearance());
    EXPECT_EQ(Slider()->tickPosition(), QSlider::TicksBothSides);
    EXPECT_EQ(Slider()->tickInterval(), 1000);
    EXPECT_EQ(Slider()->pageStep(), 1000);
    EXPECT_EQ(Slider()->singleStep(), 1);
}

// Program changes: notify only when the position moves; it stays in range.
TEST_F(TrackBarTest, ProgramChangesNotifyOnlyWhenThePositionMoves) {
    // One change and the full state expected after it. The steps build on each other, each
    // starting from the range and position left by the one before, so reordering or inserting a
    // row changes the expectations below it.
    struct Step {
        const char *what;
        std::function<void(TTrackBar *)> change;
        int min, max, position;
        bool notified;
    };
    // A new end that crosses the other one drags it along. SetMin(1000) on -10000..0 gives
    // 1000..1000 and moves the position from 0 to 1000; SetMax(-6000) on -5000..5000 gives
    // -6000..-6000.
    const Step steps[] = {
        {"same position", [](TTrackBar *t) { t->SetPosition(0); }, -10000, 10000, 0, false},
        {"new position", [](TTrackBar *t) { t->SetPosition(-2500); }, -10000, 10000, -2500, true},
        {"beyond Max", [](TTrackBar *t) { t->SetPosition(20000); }, -10000, 10000, 10000, true},
        {"Max already there", [](TTrackBar *t) { t->SetPosition(10001); }, -10000, 10000, 10000,
         false},
        {"Max below the position", [](TTrackBar *t) { t->SetMax(0); }, -10000, 0, 0, true},
        {"Min above the position", [](TTrackBar *t) { t->SetMin(1000); }, 1000, 1000, 1000, true},
        {"range around the position", [](TTrackBar *t) { t->SetMin(-5000); }, -5000, 1000, 1000,
         false},
        {"Max above Min again", [](TTrackBar *t) { t->SetMax(5000); }, -5000, 5000, 1000, false},
        {"Max below Min", [](TTrackBar *t) { t->SetMax(-6000); }, -6000, -6000, -6000, true},
    };
    for (const Step &step : steps) {
        seen.clear();
        step.change(track);
        EXPECT_EQ(Slider()->minimum(), step.min) << step.what;
        EXPECT_EQ(Slider()->maximum(), step.max) << step.what;
        EXPECT_EQ(track->Position(), step.position) << step.what;
        // The component and the Qt widget are both asked, so that the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(Slider()->value(), step.position) << step.what;
        // Comparing the whole log also catches a second notification for the same change, as well
        // as one that carries the old position.
        EXPECT_EQ(seen, step.notified ? std::vector<int>{step.position} : std::vector<int>{})
            << step.what;
    }
}

// User actions: one notification after each, with the new position, even at an end.
TEST_F(TrackBarTest, EveryUserActionNotifiesAfterTakingThePosition) {
    form->Show();
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return Slider()->isVisible(); }));
    struct Key {
        Qt::Key key;
        int position;
    };
    // The keys also build on each other: a line is 1 and a page is 1000, so the first four go 0,
    // 1, 0, 1000, 0.
    const Key keys[] = {
        {Qt::Key_Down, 1},        // down moves towards Max (the bottom)
        {Qt::Key_Up, 0},          //
        {Qt::Key_PageDown, 1000}, //
        {Qt::Key_PageUp, 0},      //
        {Qt::Key_End, 10000},     //
        {Qt::Key_Down, 10000},    // at the end: no move, still a notification
        {Qt::Key_Home, -10000},   //
        {Qt::Key_Up, -10000},     //
    };
    for (const Key &k : keys) {
        seen.clear();
        QTest::keyClick(Slider(), k.key);
        EXPECT_EQ(seen, std::vector<int>{k.position}) << "key " << k.key;
        EXPECT_EQ(track->Position(), k.position);
    }

    // A drag: a notification for each step and one for its end.
    track->SetPosition(0);
    // The keys left the slider at -10000, so moving it to 0 has just logged an entry that is not
    // part of the drag.
    seen.clear();
    const QPoint start = HandleCentre();
    // The press is on the handle, so it starts a drag instead of paging. It adds no notification,
    // as the count of three below shows.
    QTest::mousePress(Slider(), Qt::LeftButton, {}, start);
    // A move has no button of its own, hence NoButton, while the held buttons name the left one as
    // in a real drag. sendEvent delivers at once, so each step is logged before the next is sent.
    QMouseEvent move1(QEvent::MouseMove, QPointF(start + QPoint(0, 40)),
                      Slider()->mapToGlobal(QPointF(start + QPoint(0, 40))), Qt::NoButton,
                      Qt::LeftButton, {});
    QCoreApplication::sendEvent(Slider(), &move1);
    // The offset is measured from the start of the drag and not from the first move: 80 pixels in
    // all, not 120.
    QMouseEvent move2(QEvent::MouseMove, QPointF(start + QPoint(0, 80)),
                      Slider()->mapToGlobal(QPointF(start + QPoint(0, 80))), Qt::NoButton,
                      Qt::LeftButton, {});
    QCoreApplication::sendEvent(Slider(), &move2);
    QTest::mouseRelease(Slider(), Qt::LeftButton, {}, start + QPoint(0, 80));
    ASSERT_EQ(seen.size(), 3u) << "two drag steps and the end of the drag";
    // How many units a pixel is worth depends on the style's geometry, so only the direction and
    // order are checked, not exact positions.
    EXPECT_GT(seen[0], 0) << "dragging down raises the position";
    EXPECT_GT(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(track->Position(), seen[2]);

    // A click on the track below the handle: a page towards Max.
    track->SetPosition(-10000);
    seen.clear();
    // At -10000 the handle is at the top, and 150 pixels below its centre is still well inside the
    // 396 pixel slider.
    const QPoint below = HandleCentre() + QPoint(0, 150);
    QTest::mouseClick(Slider(), Qt::LeftButton, {}, below);
    ASSERT_FALSE(seen.empty());
    EXPECT_GT(seen.front(), -10000);
    EXPECT_EQ(track->Position(), seen.back());
}

} // namespace
