// What assistive technology sees of each control: role, name, state, value.
#include <vcl/Buttons.h>
#include <vcl/ComCtrls.h>
#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QWidget>

using namespace vcl;

namespace {

// Asks Qt for the interface of the widget behind the control. Qt owns the result, so callers must
// not delete it, and it can be null.
QAccessibleInterface *Accessible(TControl *control) {
    return QAccessible::queryAccessibleInterface(control->Widget());
}

TEST(Accessibility, RolesNamesStatesAndValues) {
    vcl_test::Owned<TForm> form(Create<TForm>(nullptr));
    // Each control gets the form as its owner and its parent, so freeing the form at the end of
    // the test frees them all.
    auto place = [&](auto *control) {
        control->SetParent(form.get());
        return control;
    };
    auto *button = place(Create<TButton>(form.get()));
    button->SetCaption("Connect");
    auto *toggle = place(Create<TSpeedButton>(form.get()));
    toggle->SetCaption("Out");
    toggle->SetGroupIndex(3);
    toggle->SetAllowAllUp(true);
    auto *track = place(Create<TTrackBar>(form.get()));
    // The range goes in before the position, so that -2500 is already inside it when it is set.
    track->SetMin(-10000);
    track->SetMax(10000);
    track->SetPosition(-2500);
    auto *status = place(Create<TStatusBar>(form.get()));
    status->SetSimplePanel(true);
    status->SetSimpleText("ERROR_NO_NETWORK from Connect.");
    auto *image = place(Create<TImage>(form.get()));
    image->SetAccessibleName("Line 0");
    image->SetAccessibleDescription("high");
    auto *label = place(Create<TLabel>(form.get()));
    // The CR LF pair must reach the accessible name as a single line feed, as the table below
    // expects.
    label->SetCaption("2\r\n2.5V");
    auto *group = place(Create<TGroupBox>(form.get()));
    group->SetCaption("Port A");
    auto *combo = place(Create<TComboBox>(form.get()));
    form->Show();

    struct Row {
        TControl *control;
        QAccessible::Role role;
        QString name;
    };
    const Row rows[] = {
        {button, QAccessible::Button, "Connect"},
        {toggle, QAccessible::CheckBox, "Out"}, // a latching button is a check box
        {track, QAccessible::Slider, ""},
        {status, QAccessible::StatusBar, "ERROR_NO_NETWORK from Connect."},
        {image, QAccessible::StaticText, "Line 0"},
        {label, QAccessible::StaticText, "2\n2.5V"},
        {group, QAccessible::Grouping, "Port A"},
        {combo, QAccessible::ComboBox, ""},
    };
    for (const Row &row : rows) {
        QAccessibleInterface *a = Accessible(row.control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), row.role) << row.name.toStdString();
        // An empty name in the table means that only the role is checked, as for the track bar and
        // the combo box.
        if (!row.name.isEmpty())
            EXPECT_EQ(a->text(QAccessible::Name), row.name);
    }

    EXPECT_EQ(Accessible(image)->text(QAccessible::Description), QString("high"));

    // Each state() call reads the widget afresh, so the same interface shows the button unchecked
    // first and checked after SetDown.
    QAccessibleInterface *t = Accessible(toggle);
    EXPECT_TRUE(t->state().checkable);
    EXPECT_FALSE(t->state().checked);
    toggle->SetDown(true);
    EXPECT_TRUE(t->state().checked);

    // The slider must report its value and limits in the control's own units, negative numbers
    // included, not as a share of the range.
    QAccessibleValueInterface *value = Accessible(track)->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), -2500);
    EXPECT_EQ(value->minimumValue().toInt(), -10000);
    EXPECT_EQ(value->maximumValue().toInt(), 10000);
}

} // namespace
