// What the components draw, read from their pixels in a light and a dark palette.
#include <vcl/Buttons.h>
#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include "Pixels.h"
#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

using namespace vcl;
using vcl_test::ContrastRatio;

namespace {

// One palette to repeat a test in. The name goes into the failure trace, since both palettes run
// through the same assertions.
struct PaletteCase {
    const char *name;
    QPalette palette;
};

// The light palette is asked of the style, not of the application, so it does not depend on the
// palette that happens to be set.
std::vector<PaletteCase> Palettes() {
    return {{"light", QApplication::style()->standardPalette()}, {"dark", vcl_test::DarkPalette()}};
}

// A window in the designed font, in the given palette, that tests put controls in.
class RenderingTest : public ::testing::Test {
protected:
    // Sets the application palette before creating the form, so that the form and the controls put
    // in it start out with it. A second call in the same test replaces the form, so controls have
    // to be created again after it.
    void Open(const QPalette &palette) {
        QApplication::setPalette(palette);
        form.reset(Create<TForm>(nullptr));
        form->SetBounds(0, 0, 336, 512);
        form->Font()->SetName("MS Sans Serif");
        form->Font()->SetHeight(-11);
    }
    void TearDown() override {
        // The palette belongs to the whole process: without restoring it, a later test would start
        // in the last palette used here. The form goes first, so it is not restyled on its way
        // out.
        form.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    vcl_test::Owned<TForm> form;
};

TEST_F(RenderingTest, OutToggleDownStandsApartFromUp) {
    for (const PaletteCase &p : Palettes()) {
        SCOPED_TRACE(p.name);
        Open(p.palette);
        auto *toggle = CreateControl<TSpeedButton>(form.get(), form.get(), "Toggle");
        toggle->SetBounds(8, 8, 24, 24);
        toggle->SetCaption("Out");
        toggle->SetAllowAllUp(true);
        // A speed button in group 0 cannot stay down. The nonzero group makes SetDown(true) hold,
        // and AllowAllUp lets the only button of the group be up as well.
        toggle->SetGroupIndex(3);
        // A face pixel left of the caption, clear of the frame.
        const QPoint face(3, 12);
        // Each grab is a snapshot, so the up colour has to be read before SetDown and the down
        // colour from a second grab. Both read the same pixel, which leaves the state as the only
        // difference.
        const QColor up = toggle->Widget()->grab().toImage().pixelColor(face);
        toggle->SetDown(true);
        const QColor down = toggle->Widget()->grab().toImage().pixelColor(face);
        EXPECT_GE(ContrastRatio(up, down), 3.0)
            << up.name().toStdString() << " up, " << down.name().toStdString() << " down";
    }
}

// The sliders of the D/A window: 40 x 396, -10000..10000, ticks every 1000 on both sides.
class SliderRenderingTest : public RenderingTest {
protected:
    void OpenSlider(const QPalette &palette) {
        Open(palette);
        track = CreateControl<TTrackBar>(form.get(), form.get(), "Track");
        track->SetOrientation(trVertical);
        track->SetBounds(0, 0, 40, 396);
        track->SetMin(-10000);
        track->SetMax(10000);
        // Set after Min and Max, because the position is kept within the range. 0 is the middle of
        // the range and puts the handle halfway down.
        track->SetPosition(0);
        track->SetPageSize(1000);
        track->SetFrequency(1000);
        track->SetTickMarks(tmBoth);
    }
    // Gives the rectangle of a slider part in the widget's own coordinates, which are also those
    // of the grabbed image. QSlider keeps its own option filling protected, so the option is built
    // here from the public getters. The result follows the current position: ask again after each
    // move.
    QRect Part(QStyle::SubControl part) const {
        auto *slider = static_cast<QSlider *>(track->Widget());
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        // This is Qt's rule for a vertical slider only. With Min at the top the appearance is
        // inverted and upsideDown is false; the opposite value would mirror the handle to the
        // wrong end.
        option.upsideDown = !slider->invertedAppearance();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, part, slider);
    }

    TTrackBar *track = nullptr;
};

TEST_F(SliderRenderingTest, TicksStandOutFromTheWindow) {
    for (const PaletteCase &p : Palettes()) {
        SCOPED_TRACE(p.name);
        OpenSlider(p.palette);
        const QImage image = track->Widget()->grab().toImage();
        // The background comes from the palette and not from a pixel, so a wrongly painted window
        // cannot serve as its own reference.
        const QColor window = p.palette.color(QPalette::Window);
        const QRect handle = Part(QStyle::SC_SliderHandle);
        // One row per tick on each side of the handle's column: 21 of them.
        for (const int x : {handle.left() - 3, handle.right() + 3}) {
            SCOPED_TRACE(x);
            int rows = 0;
            // From -10000 to 10000 in steps of 1000 there are 20 gaps and so 21 ticks. The loop
            // counts pixel rows, not ticks: a tick two rows thick would count twice, and a frame
            // line crossing this column would add to the sum.
            for (int y = 0; y < image.height(); ++y)
                if (ContrastRatio(image.pixelColor(x, y), window) >= 3.0)
                    ++rows;
            EXPECT_EQ(rows, 21);
        }
    }
}

TEST_F(SliderRenderingTest, GrooveFillsFromTheBottomUpToTheHandle) {
    for (const PaletteCase &p : Palettes()) {
        SCOPED_TRACE(p.name);
        OpenSlider(p.palette);
        for (const int position : {0, -6000, 6000}) {
            SCOPED_TRACE(position);
            // The move comes before both the grab and the Part calls, so that the image and the
            // rectangles describe the same handle position. With Min at the top, -6000 puts the
            // handle a fifth of the way down and 6000 four fifths.
            track->SetPosition(position);
            const QImage image = track->Widget()->grab().toImage();
            const QRect handle = Part(QStyle::SC_SliderHandle);
            const QRect groove = Part(QStyle::SC_SliderGroove);
            const int x = groove.center().x();
            // Samples halfway between the handle and each end of the groove, away from the edges
            // of both.
            const QColor above = image.pixelColor(x, (groove.top() + handle.top()) / 2);
            const QColor below = image.pixelColor(x, (handle.bottom() + groove.bottom()) / 2);
            const QColor fill = p.palette.color(QPalette::Highlight);
            // A lower ratio means closer to the highlight colour. This comparison alone would pass
            // if both halves were far from it, so the next check also bounds the lower half by
            // itself.
            EXPECT_LT(ContrastRatio(below, fill), ContrastRatio(above, fill))
                << above.name().toStdString() << " above, " << below.name().toStdString()
                << " below the handle";
            EXPECT_LT(ContrastRatio(below, fill), 1.5) << below.name().toStdString();
        }
    }
}

// The windows' buttons at their designed sizes keep 4 pixels of face free on
// each side of the caption, in both palettes and both toggle states.
TEST_F(RenderingTest, ButtonCaptionsKeepTheirMargins) {
    // Sizes are in pixels. The caption also labels the failure trace.
    struct ButtonCase {
        const char *caption;
        int width, height;
    };
    const ButtonCase buttons[] = {
        {"Disconnect", 64, 32}, {"Connect", 64, 32}, {"Redetect", 72, 25}, {"Redetect", 75, 29}};
    for (const PaletteCase &p : Palettes()) {
        SCOPED_TRACE(p.name);
        Open(p.palette);
        for (const ButtonCase &b : buttons) {
            SCOPED_TRACE(b.caption);
            auto *button = CreateControl<TButton>(form.get(), form.get(), "Button");
            button->SetBounds(0, 0, b.width, b.height);
            button->SetCaption(b.caption);
            // The cast is unchecked and relies on the control being backed by a Qt button. The
            // room is measured on the button's own widget, so it does not matter that all the
            // buttons lie at the form's origin.
            const auto room =
                vcl_test::CaptionInkRoom(static_cast<QAbstractButton *>(button->Widget()));
            // With 4 pixels free on each side, a 64 pixel button leaves at most 56 for the
            // caption's ink, and the 24 pixel toggle below leaves 16.
            EXPECT_GE(room.left, 4);
            EXPECT_GE(room.right, 4);
        }
        auto *toggle = CreateControl<TSpeedButton>(form.get(), form.get(), "Toggle");
        toggle->SetBounds(0, 0, 24, 24);
        toggle->SetCaption("Out");
        toggle->SetAllowAllUp(true);
        toggle->SetGroupIndex(3);
        for (const bool down : {false, true}) {
            SCOPED_TRACE(down ? "down" : "up");
            toggle->SetDown(down);
            const auto room =
                vcl_test::CaptionInkRoom(static_cast<QAbstractButton *>(toggle->Widget()));
            EXPECT_GE(room.left, 4);
            EXPECT_GE(room.right, 4);
        }
    }
}

} // namespace
