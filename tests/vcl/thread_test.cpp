// TThread: start after construction, synchronous calls into the user-interface
// thread, and a destructor that serves them while it waits.
#include <vcl/Thread.h>

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vcl;

namespace {

// A one-shot latch the test opens.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }
};

// Reports through Synchronize as often as told; counts what ran where.
class Reporter : public TThread {
public:
    explicit Reporter(int reports, Latch *before = nullptr) : FReports(reports), FBefore(before) {
        FieldsReady = true; // set after the base constructor started the OS thread
    }
    ~Reporter() override { Shutdown(); }

    bool FieldsReady = false;
    std::atomic<int> Ran{0};
    int OnUiThread = 0; // touched on the user-interface thread only
    std::atomic<bool> SawFieldsReady{false};
    std::atomic<bool> SawTerminated{false};
    std::atomic<bool> Done{false};

protected:
    void Execute() override {
        SawFieldsReady = FieldsReady;
        if (FBefore)
            FBefore->Wait();
        for (int i = 0; i < FReports; ++i) {
            Synchronize([this] {
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    ++OnUiThread;
            });
            ++Ran;
        }
        SawTerminated = Terminated();
        Done = true;
    }

private:
    int FReports;
    Latch *FBefore;
};

TEST(Thread, BodyStartsAfterConstructionAndSynchronizeRunsOnTheMessageLoop) {
    std::unique_ptr<Reporter> thread(Create<Reporter>(3));
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return thread->Done.load(); }));
    EXPECT_TRUE(thread->SawFieldsReady) << "the body saw the subclass fully built";
    EXPECT_EQ(thread->Ran, 3);
    EXPECT_EQ(thread->OnUiThread, 3);
    EXPECT_FALSE(thread->SawTerminated);
}

// The reports come after the destructor began to wait for the thread's end:
// no message loop runs, so only the waiting destructor can serve them.
TEST(Thread, DestructorServesReportsMadeWhileItWaits) {
    struct Late : TThread {
        Latch *go;
        int *served;
        Late(Latch *g, int *s) : go(g), served(s) {}
        ~Late() override { Shutdown(); }
        void Execute() override {
            go->Wait();
            Synchronize([this] { ++*served; });
            Synchronize([this] { ++*served; });
        }
    };
    int served = 0;
    Latch go; // outlives both threads
    auto *thread = Create<Late>(&go, &served);
    std::thread opener([thread, &go] {
        // Shutdown sets Terminated just before it waits.
        while (!thread->Terminated())
            std::this_thread::yield();
        go.Open();
    });
    delete thread; // must not deadlock
    opener.join();
    EXPECT_EQ(served, 2);
}

TEST(Thread, DestructorSetsTerminatedAndServesTheLastReport) {
    struct Loop : TThread {
        ~Loop() override { Shutdown(); }
        std::atomic<int> reports{0};
        int served = 0;
        void Execute() override {
            while (!Terminated())
                Synchronize([this] { ++served; });
            Synchronize([this] { ++served; }); // a report after the end was asked for
            ++reports;
        }
    };
    auto *thread = Create<Loop>();
    ASSERT_TRUE(vcl_test::WaitUntil([&] { return thread->served > 2; }));
    delete thread;
}

TEST(Thread, NeverStartedBodyNeverRuns) {
    struct Counter : TThread {
        std::atomic<bool> *ran;
        explicit Counter(std::atomic<bool> *r) : ran(r) {}
        ~Counter() override { Shutdown(); }
        void Execute() override { *ran = true; }
    };
    // Without AfterConstruction (plain new) the body never begins.
    std::atomic<bool> ran{false};
    delete new Counter(&ran);
    EXPECT_FALSE(ran);
}

} // namespace
