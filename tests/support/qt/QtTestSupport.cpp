#include "QtTestSupport.h"

#include <vcl/StdCtrls.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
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
    int argc = 1;
    char name[8] = "vcltest";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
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

} // namespace vcl_test
