// Alignment and anchors: control sizes and alignments in, geometry out, before
// and after the container is resized.
#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace vcl;

namespace {

// A rectangle as position and size, not as two corners. The defaulted comparison lets EXPECT_EQ
// compare all four numbers at once.
struct Box {
    int left, top, width, height;
    friend bool operator==(const Box &, const Box &) = default;
};

// googletest prints boxes through this operator when an expectation fails.
std::ostream &operator<<(std::ostream &out, const Box &b) {
    return out << "(" << b.left << "," << b.top << " " << b.width << "x" << b.height << ")";
}

// The bounds are those set before the alignment applies. They still matter afterwards, since Top
// or Left decides the order among children with the same alignment.
struct Child {
    TAlign align;
    Box bounds;
    bool visible = true;
};

// before and after hold one box per child, in the order the children are created and not in the
// order they are placed. Both need at least as many entries as children, because the test indexes
// them without a check.
struct LayoutCase {
    const char *name;
    bool groupBox; // container is a group box (caption inset) instead of a panel
    Box container;
    std::vector<Child> children;
    std::vector<Box> before;
    int newWidth, newHeight;
    std::vector<Box> after;
};

// In the group box case, 240 by 41, the caption takes 16 pixels at the top and the frame 1 on each
// other side. That leaves a height of 41 - 16 - 1 = 24; the right child starts at 239 - 72 = 167
// and the client gets 167 - 1 = 166. In the last case 40 and 30 do not fit into 50: the right
// child overlaps the left one at 50 - 30 = 20, and the client's width stops at 0 instead of going
// negative.
const LayoutCase layoutCases[] = {
    {"top stacks in order of Top",
     false,
     {0, 0, 100, 100},
     {{alTop, {0, 50, 10, 10}}, {alTop, {0, 0, 10, 20}}},
     {{0, 20, 100, 10}, {0, 0, 100, 20}},
     150,
     80,
     {{0, 20, 150, 10}, {0, 0, 150, 20}}},
    {"bottom lowest first, client takes the rest",
     false,
     {0, 0, 100, 100},
     {{alBottom, {0, 0, 10, 19}}, {alBottom, {0, 90, 10, 10}}, {alClient, {5, 5, 5, 5}}},
     {{0, 71, 100, 19}, {0, 90, 100, 10}, {0, 0, 100, 71}},
     120,
     200,
     {{0, 171, 120, 19}, {0, 190, 120, 10}, {0, 0, 120, 171}}},
    {"left, right and client share a row",
     false,
     {0, 0, 100, 50},
     {{alLeft, {0, 0, 30, 5}}, {alRight, {0, 0, 20, 5}}, {alClient, {0, 0, 1, 1}}},
     {{0, 0, 30, 50}, {80, 0, 20, 50}, {30, 0, 50, 50}},
     200,
     60,
     {{0, 0, 30, 60}, {180, 0, 20, 60}, {30, 0, 150, 60}}},
    {"top before left: the left column starts below",
     false,
     {0, 0, 100, 100},
     {{alLeft, {0, 0, 40, 1}}, {alTop, {0, 0, 1, 30}}},
     {{0, 30, 40, 70}, {0, 0, 100, 30}},
     100,
     130,
     {{0, 30, 40, 100}, {0, 0, 100, 30}}},
    {"hidden controls take no space",
     false,
     {0, 0, 100, 100},
     {{alTop, {0, 0, 10, 10}, false},
      {alTop, {0, 5, 10, 20}},
      {alRight, {0, 0, 64, 1}, false},
      {alRight, {0, 0, 64, 1}}},
     {{0, 0, 10, 10}, {0, 0, 100, 20}, {0, 0, 64, 1}, {36, 20, 64, 80}},
     300,
     100,
     {{0, 0, 10, 10}, {0, 0, 300, 20}, {0, 0, 64, 1}, {236, 20, 64, 80}}},
    {"children without alignment keep their place",
     false,
     {0, 0, 100, 100},
     {{alNone, {70, 8, 20, 10}}, {alNone, {10, 80, 20, 10}, false}},
     {{70, 8, 20, 10}, {10, 80, 20, 10}},
     150,
     120,
     {{70, 8, 20, 10}, {10, 80, 20, 10}}},
    {"group box: aligned children stay inside caption and frame",
     true,
     {0, 0, 240, 41},
     {{alClient, {6, 16, 152, 21}}, {alRight, {159, 16, 72, 29}}, {alNone, {176, 32, 24, 24}}},
     {{1, 16, 166, 24}, {167, 16, 72, 24}, {176, 32, 24, 24}},
     300,
     60,
     {{1, 16, 226, 43}, {227, 16, 72, 43}, {176, 32, 24, 24}}},
    {"columns of fixed width in order of Left",
     false,
     {0, 0, 336, 445},
     {{alLeft, {0, 0, 40, 1}},
      {alLeft, {40, 0, 8, 1}},
      {alLeft, {48, 0, 40, 1}},
      {alLeft, {88, 0, 8, 1}},
      {alLeft, {96, 0, 40, 1}},
      {alLeft, {136, 0, 8, 1}},
      {alLeft, {144, 0, 40, 1}}},
     {{0, 0, 40, 445},
      {40, 0, 8, 445},
      {48, 0, 40, 445},
      {88, 0, 8, 445},
      {96, 0, 40, 445},
      {136, 0, 8, 445},
      {144, 0, 40, 445}},
     500,
     300,
     {{0, 0, 40, 300},
      {40, 0, 8, 300},
      {48, 0, 40, 300},
      {88, 0, 8, 300},
      {96, 0, 40, 300},
      {136, 0, 8, 300},
      {144, 0, 40, 300}}},
    {"too little room: the client area shrinks to nothing",
     false,
     {0, 0, 50, 50},
     {{alLeft, {0, 0, 40, 1}}, {alRight, {0, 0, 30, 1}}, {alClient, {0, 0, 9, 9}}},
     {{0, 0, 40, 50}, {20, 0, 30, 50}, {40, 0, 0, 50}},
     100,
     50,
     {{0, 0, 40, 50}, {70, 0, 30, 50}, {40, 0, 30, 50}}},
};

// The geometry as the control reports it.
Box BoxOf(TControl *c) {
    return {c->Left(), c->Top(), c->Width(), c->Height()};
}

// The geometry as Qt holds it. Comparing both with the same box shows up a control whose stored
// bounds have drifted from its widget.
Box WidgetBox(TControl *c) {
    const QRect r = c->Widget()->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, PlacesChildrenBeforeAndAfterResize) {
    const LayoutCase &tc = GetParam();
    // The two branches yield different pointer types, so one is cast to the common base to give
    // the conditional a single type.
    TWinControl *container = tc.groupBox ? static_cast<TWinControl *>(Create<TGroupBox>(nullptr))
                                         : Create<TPanel>(nullptr);
    vcl_test::Owned<TWinControl> owner(container);
    container->SetBounds(tc.container.left, tc.container.top, tc.container.width,
                         tc.container.height);
    std::vector<TControl *> children;
    for (const Child &child : tc.children) {
        auto *c = Create<TPanel>(container);
        // Bounds and visibility are set before the alignment, which needs them to order the
        // children and to skip hidden ones.
        c->SetBounds(child.bounds.left, child.bounds.top, child.bounds.width, child.bounds.height);
        c->SetVisible(child.visible);
        c->SetParent(container);
        // Children are aligned one after another, so a later one can move an earlier one: in the
        // "top before left" case the left column must drop to 30 once the top panel arrives.
        c->SetAlign(child.align);
        children.push_back(c);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(BoxOf(children[i]), tc.before[i]) << tc.name << ", child " << i;
        EXPECT_EQ(WidgetBox(children[i]), tc.before[i]) << tc.name << ", widget " << i;
    }
    // Only the container is touched here; the children must follow without a further call on them.
    container->SetBounds(0, 0, tc.newWidth, tc.newHeight);
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(BoxOf(children[i]), tc.after[i]) << tc.name << " resized, child " << i;
        EXPECT_EQ(WidgetBox(children[i]), tc.after[i]) << tc.name << " resized, widget " << i;
    }
}

// Makes each table row a test of its own, so one failing layout does not hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(layoutCases));

// A window resized by the window system lays out its children too, and a
// visibility change makes room or takes it.
TEST(LayoutWindow, FollowsWindowResizeAndVisibility) {
    TForm *form = Create<TForm>(nullptr);
    vcl_test::Owned<TForm> owner(form);
    form->SetClientWidth(320);
    form->SetClientHeight(272);
    auto *top = Create<TPanel>(form);
    top->SetParent(form);
    top->SetBounds(0, 0, 320, 41);
    top->SetAlign(alTop);
    auto *connect = Create<TButton>(form);
    connect->SetParent(top);
    connect->SetBounds(248, 8, 64, 32);
    auto *disconnect = Create<TButton>(form);
    disconnect->SetParent(top);
    // Both buttons share one place and only one is visible at a time, which the swap further down
    // relies on.
    disconnect->SetBounds(248, 8, 64, 32);
    disconnect->SetVisible(false);
    // The bar is given no bounds or alignment; its defaults must put it at the bottom.
    auto *status = Create<TStatusBar>(form);
    status->SetParent(form);
    form->Show();
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return form->Widget()->isVisible(); }));

    // Resizes the Qt widget directly, as the window system would, bypassing the form's own
    // setters. The wait lets the form take over the new width before the children are checked.
    form->Widget()->resize(400, 300);
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return form->Width() == 400; }));
    EXPECT_EQ(BoxOf(top), (Box{0, 0, 400, 41}));
    // The bar's top is 300 - 19 = 281.
    EXPECT_EQ(BoxOf(status), (Box{0, 281, 400, 19}));

    connect->SetAlign(alRight);
    disconnect->SetAlign(alRight);
    // 400 - 64 = 336. The hidden button is right-aligned too but takes no room, or this one could
    // end up at 272.
    EXPECT_EQ(BoxOf(connect), (Box{336, 0, 64, 41}));
    connect->Hide();
    disconnect->Show();
    // Hiding one button and showing the other must lay out the panel again at once; no events are
    // processed between the calls and the check.
    EXPECT_EQ(BoxOf(disconnect), (Box{336, 0, 64, 41}));
    // A height set by the program must reach the aligned button as well, which grows from 41 to
    // 50.
    top->SetHeight(50);
    EXPECT_EQ(BoxOf(disconnect), (Box{336, 0, 64, 50}));
}

} // namespace
