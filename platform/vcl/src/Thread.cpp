#include "vcl/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vcl {

namespace {

const QEvent::Type SynchronizeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives in the user-interface thread; the message loop hands it the worker's
// synchronous calls.
class SyncDispatcher : public QObject {
public:
    explicit SyncDispatcher(std::function<void()> serve) : FServe(std::move(serve)) {}

protected:
    bool event(QEvent *event) override {
        if (event->type() != SynchronizeEvent)
            return QObject::event(event);
        FServe();
        return true;
    }

private:
    std::function<void()> FServe;
};

} // namespace

TThread::TThread(bool CreateSuspended)
    : FCreateSuspended(CreateSuspended), FOwnerThread(std::this_thread::get_id()),
      FDispatcher(std::make_unique<SyncDispatcher>([this] { ServePending(); })) {
    // The OS thread starts now; its body waits at the gate (see the header).
    FThread = std::thread([this] { Body(); });
}

TThread::~TThread() {
    Shutdown();
    FDispatcher.reset(); // drops a posted call that was served already
}

void TThread::AfterConstruction() {
    TObject::AfterConstruction();
    if (!FCreateSuspended)
        OpenGate(Gate::Open);
}

void TThread::Start() {
    OpenGate(Gate::Open);
}

void TThread::OpenGate(Gate state) {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FGate != Gate::Closed)
            return;
        FGate = state;
    }
    FCondition.notify_all();
}

void TThread::Terminate() {
    FTerminated = true;
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFinished;
}

void TThread::Body() {
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FCondition.wait(lock, [this] { return FGate != Gate::Closed; });
    }
    bool ran = false;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        ran = FGate == Gate::Open;
    }
    if (ran) {
        try {
            Execute();
        } catch (...) {
            // An escaping exception must not end the process; the thread just ends.
        }
        DoTerminate();
    }
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFinished = true;
    }
    FCondition.notify_all();
}

void TThread::DoTerminate() {
    if (FOnTerminate)
        Synchronize([this] { FOnTerminate(this); });
}

void TThread::Synchronize(const std::function<void()> &operation) {
    if (std::this_thread::get_id() == FOwnerThread) {
        operation();
        return;
    }
    std::unique_lock<std::mutex> lock(FMutex);
    // One slot: a second caller waits for the first call to be served.
    FCondition.wait(lock, [this] { return FPending == nullptr; });
    FPending = &operation;
    FPendingTaken = false;
    FPendingDone = false;
    lock.unlock();
    if (QCoreApplication::instance())
        QCoreApplication::postEvent(FDispatcher.get(), new QEvent(SynchronizeEvent));
    FCondition.notify_all(); // a waiting WaitFor serves it as well
    lock.lock();
    FCondition.wait(lock, [this] { return FPendingDone; });
    FPending = nullptr;
    FPendingDone = false;
    lock.unlock();
    FCondition.notify_all();
}

void TThread::ServePending() {
    const std::function<void()> *operation = nullptr;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FPending || FPendingTaken)
            return;
        FPendingTaken = true;
        operation = FPending;
    }
    (*operation)();
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FPendingDone = true;
    }
    FCondition.notify_all();
}

int TThread::WaitFor() {
    const bool serve = std::this_thread::get_id() == FOwnerThread;
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FFinished) {
        if (serve && FPending && !FPendingTaken) {
            lock.unlock();
            ServePending();
            lock.lock();
            continue;
        }
        FCondition.wait(lock);
    }
    return FReturnValue;
}

void TThread::Shutdown() {
    if (!FThread.joinable())
        return;
    OpenGate(Gate::Cancelled); // a body that never began ends without Execute
    Terminate();
    WaitFor();
    FThread.join();
}

} // namespace vcl
