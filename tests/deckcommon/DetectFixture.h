// A little window holding a device selector, with the reports counted.
#pragma once

#include <DetectUnit.h>

#include <QComboBox>
#include <QCursor>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Builds a fresh form and frame for each test and counts the begin, completion and failure events.
// The form is never shown here, so a test starts the first scan itself by showing it or clicking
// the button.
class DetectFrameFixture : public ::testing::Test {
protected:
    void SetUp() override { NewWindow(); }
    void TearDown() override { form.reset(); }

    // A fresh window and frame (the old ones go first), counters at zero.
    void NewWindow() {
        form.reset();
        // Zeroed only after the old window is gone, since its teardown can still run a failure
        // report that counts.
        begun = completed = failed = 0;
        form.reset(vcl::Create<vcl::TForm>(nullptr));
        form->SetClientWidth(320);
        form->SetClientHeight(120);
        frame = vcl::Create<TDetectFrame>(form.get());
        frame->SetParent(form.get());
        frame->SetName("DetectFrame");
        frame->SetOnDetectBegin(vcl::TNotifyEvent([this](vcl::TObject *sender) {
            EXPECT_EQ(sender, frame);
            ++begun;
        }));
        frame->SetOnDetectComplete(vcl::TNotifyEvent([this](vcl::TObject *sender) {
            EXPECT_EQ(sender, frame);
            ++completed;
        }));
        frame->SetOnDetectFailed(vcl::TNotifyEvent([this](vcl::TObject *sender) {
            EXPECT_EQ(sender, frame);
            ++failed;
        }));
    }

    // Waits until this many reports (completion or failure) have run in total.
    bool WaitReports(int count) {
        // The count is cumulative since NewWindow: after one report, wait for 2 to see the next.
        return vcl_test::WaitUntil([&] { return completed + failed >= count; });
    }
    QComboBox *Box() const { return static_cast<QComboBox *>(frame->HostCombo->Widget()); }
    std::vector<std::string> Items() const { return vcl_test::ComboItems(frame->HostCombo); }
    int ItemIndex() const { return Box()->currentIndex(); }
    bool Scanning() const {
        return !frame->RedetectButton->Enabled() &&
               frame->DeviceGroup->Widget()->cursor().shape() == Qt::WaitCursor;
    }
    bool Idle() const {
        // Reads the controls, not the worker: a queued scan may be running while this holds.
        return frame->RedetectButton->Enabled() &&
               frame->DeviceGroup->Widget()->cursor().shape() == Qt::ArrowCursor;
    }

    vcl_test::Owned<vcl::TForm> form;
    // Owned by the form, so not to be used after form.reset(); the counters stay readable.
    TDetectFrame *frame = nullptr;
    int begun = 0, completed = 0, failed = 0;
};
