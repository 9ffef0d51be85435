#include "DetectUnit.h"

#include <Olvane.h>

#include <QMetaObject>
#include <QWidget>

#include <climits>
#include <new>

using namespace vcl;

namespace {

constexpr int32_t InitialBufferSize = 1024;

// The field takes the invalid-handle value before the old handle is closed.
void CloseField(HANDLE &field) {
    HANDLE old = field;
    field = INVALID_HANDLE_VALUE;
    if (old)
        CloseHandle(old);
}

} // namespace

// ---- TDetectThread

// C++ builds the base first, so TThread's OS thread exists before the fields
// below; its body waits until AfterConstruction (Create<TDetectThread>), which
// comes after them: the thread body starts only once all of them are in place.
TDetectThread::TDetectThread(TDetectFrame *AFrame) {
    ScanEvent = CreateEventA(nullptr, 0, 0, nullptr);
    StopEvent = CreateEventA(nullptr, 0, 0, nullptr);
    ListLock = CreateMutexA(nullptr, 0, nullptr);
    Frame = AFrame;
    Usable = ScanEvent && StopEvent && ListLock;
}

TDetectThread::~TDetectThread() {
    SetEvent(StopEvent);
    Shutdown(); // the base's destruction: Terminated, then wait serving reports
    CloseField(ScanEvent);
    CloseField(StopEvent);
    CloseField(ListLock);
}

void TDetectThread::Redetect() {
    if (Usable) {
        SetEvent(ScanEvent);
        return;
    }
    // Without events the report comes from the message loop, after the caller
    // has finished (OnDetectBegin before the report); requests before it run
    // merge into one, as a set event would. The frame's widget as context drops
    // the call if the frame goes first.
    if (FailurePosted)
        return;
    FailurePosted = true;
    QMetaObject::invokeMethod(
        Frame->Widget(),
        [this] {
            FailurePosted = false;
            Frame->DoDetectFailed();
        },
        Qt::QueuedConnection);
}

std::string TDetectThread::GetHostList() {
    WaitForSingleObject(ListLock, INFINITE);
    std::string copy = HostList;
    ReleaseMutex(ListLock);
    return copy;
}

void TDetectThread::Report(void (TDetectFrame::*report)()) {
    Synchronize([this, report] { (Frame->*report)(); });
}

void TDetectThread::Execute() {
    if (!Usable)
        return;
    int32_t bufferSize = InitialBufferSize;
    const HANDLE events[2] = {StopEvent, ScanEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, 0, INFINITE);
        if (result == WAIT_OBJECT_0)
            return; // stop: no report, Terminated not consulted
        if (result == WAIT_OBJECT_0 + 1)
            ScanPass(bufferSize);
        else
            Report(&TDetectFrame::DoDetectFailed);
        if (Terminated())
            return;
    }
}

void TDetectThread::ScanPass(int32_t &bufferSize) {
    WaitForSingleObject(ListLock, INFINITE);
    HostList.clear();
    ReleaseMutex(ListLock);

    std::string buffer;
    try {
        buffer.assign(static_cast<size_t>(bufferSize), '\0');
    } catch (const std::bad_alloc &) {
        // No memory for the buffer fails this pass only; the worker keeps serving requests.
        Report(&TDetectFrame::DoDetectFailed);
        return;
    }
    uint32_t required = 0;
    if (ScanForDevicesA(static_cast<uint32_t>(buffer.size()), buffer.data(), &required) != 0) {
        Report(&TDetectFrame::DoDetectFailed);
        return;
    }
    if (static_cast<uint32_t>(buffer.size()) < required) {
        if (required > static_cast<uint32_t>(INT32_MAX / 2)) {
            // Twice this would not fit the signed 32-bit buffer size: report failure.
            Report(&TDetectFrame::DoDetectFailed);
            return;
        }
        // Silent retry with room for twice the need; the frame still sees one scan.
        bufferSize = static_cast<int32_t>(2 * required);
        SetEvent(ScanEvent);
        return;
    }
    buffer.resize(required);
    WaitForSingleObject(ListLock, INFINITE);
    HostList = std::move(buffer);
    ReleaseMutex(ListLock);
    Report(&TDetectFrame::DoDetectComplete);
}

// ---- TDetectFrame

TDetectFrame::TDetectFrame(TComponent *AOwner) : TFrame(AOwner) {
    // The frame's own layout; a window may override sizes and places after construction.
    SetName("DetectFrame");
    SetBounds(0, 0, 256, 56);
    SetTabOrder(0);
    SetOnResize(TNotifyEvent(this, &TDetectFrame::FrameResize));

    DeviceGroup = CreateControl<TGroupBox>(this, this, "DeviceGroup");
    DeviceGroup->SetBounds(0, 0, 256, 56);
    DeviceGroup->SetAlign(alClient);
    DeviceGroup->SetCaption("Device");
    DeviceGroup->SetTabOrder(0);

    HostCombo = CreateControl<TComboBox>(this, DeviceGroup, "HostCombo");
    HostCombo->SetBounds(6, 21, 161, 21);
    HostCombo->SetSorted(true);
    HostCombo->SetTabOrder(0);

    RedetectButton = CreateControl<TButton>(this, DeviceGroup, "RedetectButton");
    RedetectButton->SetBounds(175, 21, 75, 29);
    RedetectButton->SetCaption("Redetect");
    RedetectButton->SetTabOrder(1);
    RedetectButton->SetOnClick(TNotifyEvent(this, &TDetectFrame::RedetectButtonClick));
}

void TDetectFrame::AfterConstruction() {
    TFrame::AfterConstruction();
    SetName("");
    HostCombo->SetAlign(alClient);
    RedetectButton->SetAlign(alRight);
    FWorker = Create<TDetectThread>(this);
}

void TDetectFrame::BeforeDestruction() {
    FreeAndNil(FWorker); // cleared first, then destroyed: its thread ends here
    TFrame::BeforeDestruction();
}

void TDetectFrame::FrameResize(TObject * /*Sender*/) {
    RedetectButton->Click(); // runs even while the button is disabled
}

void TDetectFrame::RedetectButtonClick(TObject * /*Sender*/) {
    HostCombo->Items()->Clear();
    HostCombo->SetText("");
    DeviceGroup->SetCursor(crHourGlass);
    RedetectButton->SetEnabled(false);
    if (FWorker)
        FWorker->Redetect();
    FOnDetectBegin(this);
}

void TDetectFrame::DoDetectComplete() {
    // During teardown the worker is already cleared: the report has no list to fetch.
    if (!FWorker)
        return;
    RedetectButton->SetEnabled(true);
    DeviceGroup->SetCursor(crDefault);
    const std::string list = FWorker->GetHostList();
    HostCombo->Items()->Clear();
    HostCombo->Items()->AddStrings(SplitHostList(list));
    if (HostCombo->Text().empty())
        HostCombo->SetItemIndex(0);
    FOnDetectComplete(this);
}

void TDetectFrame::DoDetectFailed() {
    RedetectButton->SetEnabled(true);
    DeviceGroup->SetCursor(crDefault);
    FOnDetectFailed(this);
}

std::vector<std::string> SplitHostList(const std::string &list) {
    const std::string text = list.substr(0, list.find('\0'));
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i; // CR LF is one line end
    }
    if (!line.empty())
        lines.push_back(line); // a final line end adds no empty line
    return lines;
}
