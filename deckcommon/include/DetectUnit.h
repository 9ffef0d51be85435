// Device discovery: the background scan worker and the device selector frame.
#ifndef DETECTUNIT_H
#define DETECTUNIT_H

#include <vcl/ExtCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>
#include <vcl/Thread.h>
#include <winkernel.h>

#include <string>
#include <vector>

class TDetectFrame;

// Runs ScanForDevicesA on its own thread, once per Redetect (requests made
// before the worker wakes count as one), and reports each pass to the frame
// through Synchronize: DoDetectComplete or DoDetectFailed.
class TDetectThread : public vcl::TThread {
public:
    // Creates ScanEvent, StopEvent, ListLock, stores the frame, then lets the
    // thread run (create it with vcl::Create<TDetectThread>(frame)).
    explicit TDetectThread(TDetectFrame *AFrame);
    // Sets StopEvent, ends the thread (serving its reports), closes the handles.
    ~TDetectThread() override;

    // Asks for one scan pass; never waits. User-interface thread.
    virtual void Redetect();
    // Copy of the host list of the last successful pass. User-interface thread.
    std::string GetHostList();

protected:
    void Execute() override;

private:
    // One scan pass: scan, grow the buffer and rescan if the list did not fit,
    // else store the list and report. bufferSize lives as long as the thread body.
    void ScanPass(int32_t &bufferSize);
    void Report(void (TDetectFrame::*report)());

    HANDLE ScanEvent;
    HANDLE StopEvent;
    HANDLE ListLock;
    TDetectFrame *Frame;
    std::string HostList;
    // False when an event or the lock could not be created: then every scan
    // request gets a failure report and nothing else happens.
    bool Usable;
    bool FailurePosted = false;
};

// The device selector: group "Device" with an editable sorted host list and a
// "Redetect" button. Scans on its first layout (any resize) and on Redetect.
class TDetectFrame : public vcl::TFrame {
public:
    // Builds the frame at 256 x 56 with the controls below, named after their fields.
    explicit TDetectFrame(vcl::TComponent *AOwner);

    vcl::TGroupBox *DeviceGroup;
    vcl::TComboBox *HostCombo;
    vcl::TButton *RedetectButton;

    // Name cleared, HostCombo alClient, RedetectButton alRight, worker created.
    void AfterConstruction() override;
    // The worker ends (Worker cleared first) before any control goes.
    void BeforeDestruction() override;

    // HostCombo's current text.
    std::string Host() const { return HostCombo->Text(); }

    void SetOnDetectBegin(vcl::TNotifyEvent value) { FOnDetectBegin = std::move(value); }
    void SetOnDetectComplete(vcl::TNotifyEvent value) { FOnDetectComplete = std::move(value); }
    void SetOnDetectFailed(vcl::TNotifyEvent value) { FOnDetectFailed = std::move(value); }

    void FrameResize(vcl::TObject *Sender);
    void RedetectButtonClick(vcl::TObject *Sender);

    // The worker's reports, on the user-interface thread.
    virtual void DoDetectComplete();
    virtual void DoDetectFailed();

private:
    vcl::TNotifyEvent FOnDetectBegin;
    vcl::TNotifyEvent FOnDetectComplete;
    vcl::TNotifyEvent FOnDetectFailed;
    TDetectThread *FWorker = nullptr;
};

// Splits a host list into items: up to the first NUL; CR, LF or CR LF end a
// line (LF CR is two ends); empty lines are items; a final line end adds none.
std::vector<std::string> SplitHostList(const std::string &list);

#endif
