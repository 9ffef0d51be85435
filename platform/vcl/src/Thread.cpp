#include "vcl/Thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

namespace vcl {

TThread::TThread() : FOwnerThread(std::this_thread::get_id()) {
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FWakeFd >= 0 && QCoreApplication::instance()) {
        FDispatcher = std::make_unique<QObject>();
        auto *notifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, FDispatcher.get());
        QObject::connect(notifier, &QSocketNotifier::activated, [this] {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
            ServePending();
        });
    }
    // The OS thread starts now; its body waits at the gate (see the header).
    FThread = std::thread([this] { Body(); });
}

TThread::~TThread() {
    Shutdown();
    FDispatcher.reset();
    if (FWakeFd >= 0)
        close(FWakeFd);
}

void TThread::AfterConstruction() {
    TObject::AfterConstruction();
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

void TThread::Body() {
    bool ran = false;
    {
        std::unique_lock<std::mutex> lock(FMutex);
        FCondition.wait(lock, [this] { return FGate != Gate::Closed; });
        ran = FGate == Gate::Open;
    }
    if (ran) {
        try {
            Execute();
        } catch (...) {
            // An escaping exception must not end the process; the thread just ends.
        }
    }
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FFinished = true;
    }
    FCondition.notify_all();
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
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
    }
    FCondition.notify_all(); // a waiting Shutdown serves it as well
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

void TThread::Shutdown() {
    if (!FThread.joinable())
        return;
    OpenGate(Gate::Cancelled); // a body that never began ends without Execute
    FTerminated = true;
    // Serves the body's Synchronize calls while it runs: the body may be
    // waiting for one, and the message loop is not running here.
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
    lock.unlock();
    FThread.join();
}

} // namespace vcl
