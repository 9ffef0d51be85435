// Shared by the Qt tests: one QApplication for the whole test program
// (offscreen), and waits on a condition with a deadline while events run.
#pragma once

#include <functional>

namespace vcl_test {

// Runs the message loop until done() holds; false if the deadline passed first.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000);
// Handles the events waiting now (posted ones included).
void ProcessEvents();

} // namespace vcl_test
