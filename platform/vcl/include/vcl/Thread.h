// Worker threads with a synchronous call into the user-interface thread.
//
// Starting: the OS thread starts in the constructor, but the body (Execute)
// waits until AfterConstruction has run (through Create<T>), so a subclass's
// fields are all in place before Execute uses them. A thread whose body never
// began (no AfterConstruction) ends without running Execute when destroyed.
//
// Ending: Shutdown() is the base's destruction step: when the body has not
// finished it sets Terminated and waits for the end, serving the body's
// Synchronize calls meanwhile. Every subclass calls Shutdown() first thing in
// its destructor: by the time ~TThread runs, C++ has destroyed the subclass
// that the body still uses. ~TThread calls it again, which then does nothing.
#ifndef VCL_THREAD_H
#define VCL_THREAD_H

#include "vcl/Classes.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace vcl {

class TThread : public TObject {
public:
    // Create on the user-interface thread: Synchronize targets the thread that created it.
    TThread();
    ~TThread() override;

    // Lets the body run.
    void AfterConstruction() override;
    // Set by Shutdown; the body decides when to stop.
    bool Terminated() const { return FTerminated.load(); }

protected:
    virtual void Execute() = 0;

    // Runs operation on the user-interface thread and returns once it has run
    // there. The message loop runs it promptly; Shutdown waiting for this
    // thread runs it too. Called on the user-interface thread: runs it at once.
    void Synchronize(const std::function<void()> &operation);
    // See the top of this file. Call on the user-interface thread.
    void Shutdown();

private:
    enum class Gate { Closed, Open, Cancelled };
    void Body();
    void OpenGate(Gate state);
    // Runs the pending synchronous operation if there is one; call without FMutex.
    void ServePending();

    std::mutex FMutex;
    std::condition_variable FCondition;
    Gate FGate = Gate::Closed;
    bool FFinished = false;
    const std::function<void()> *FPending = nullptr; // set by the worker, taken by one server
    bool FPendingTaken = false;
    bool FPendingDone = false;
    std::atomic<bool> FTerminated{false};
    std::thread::id FOwnerThread; // the user-interface thread
    // Wakes the user-interface thread's message loop: the worker writes to an
    // eventfd that a socket notifier of that thread watches, so no Qt object
    // crosses threads.
    int FWakeFd = -1;
    std::unique_ptr<QObject> FDispatcher; // lives in the user-interface thread
    std::thread FThread;
};

} // namespace vcl

#endif
