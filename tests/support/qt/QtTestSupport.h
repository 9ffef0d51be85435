// Shared by the Qt tests: one QApplication for the whole test program
// (offscreen), and waits on a condition with a deadline while events run.
#pragma once

#include <vcl/Classes.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vcl/Graphics.h>

namespace vcl {
class TComboBox;
class TControl;
} // namespace vcl

namespace vcl_test {

// Owns a component in a test: frees it through Free(), so BeforeDestruction runs.
struct FreeDeleter {
    void operator()(vcl::TObject *object) const {
        if (object)
            object->Free();
    }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// Runs the message loop until done() holds; false if the deadline passed first.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000);
// Handles the events waiting now (posted ones included).
void ProcessEvents();
// The texts a combo box lists, in their order.
std::vector<std::string> ComboItems(const vcl::TComboBox *combo);
// Where the control's widget is in its parent, as left, top, right, bottom.
vcl::TRect Bounds(const vcl::TControl *control);
// The text a control's widget shows: a button's or label's text, a group box's
// title, a window's title.
std::string ShownText(const vcl::TControl *control);

} // namespace vcl_test
