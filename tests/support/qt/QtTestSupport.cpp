/*
 * Registers a global test environment during static initialisation, so googletest builds the
 * single QApplication before the first test and destroys it after the last. The helpers below it
 * either run the event loop or read the Qt widget behind a vcl control, so tests compare what Qt
 * holds rather than what the control reports. They need the application to exist and belong inside
 * test bodies, not in static initialisers.
 */
#include "QtTestSupport.h"

#include <vcl/Controls.h>
#include <vcl/StdCtrls.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vcl_test {

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app = std::make_unique<QApplication>(argc, argv); }
    void TearDown() override { app.reset(); }

private:
    // QApplication keeps references to argc and argv, so they are members declared before app and
    // outlive it.
    int argc = 1;
    char name[8] = "vcltest";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

// googletest takes ownership of the environment; the variable exists only so that the registration
// runs before main.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // As QTRY_VERIFY does: events keep running while the condition is polled.
        QTest::qWait(2);
    }
    return true;
}

void ProcessEvents() {
    QCoreApplication::processEvents();
}

std::vector<std::string> ComboItems(const vcl::TComboBox *combo) {
    const auto *box = static_cast<const QComboBox *>(combo->Widget());
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i)
        items.push_back(box->itemText(i).toStdString());
    return items;
}

vcl::TRect Bounds(const vcl::TControl *control) {
    const QRect r = control->Widget()->geometry();
    // QRect::right() is left + width - 1, so the edges are summed here: left 10 and width 40 give
    // 50, not 49.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

std::string ShownText(const vcl::TControl *control) {
    QWidget *widget = control->Widget();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text().toStdString();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text().toStdString();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title().toStdString();
    return widget->windowTitle().toStdString();
}

} // namespace vcl_test
