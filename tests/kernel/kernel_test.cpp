#include "winkernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

HANDLE autoEvent(bool set = false) {
    return CreateEventA(nullptr, 0, set, nullptr);
}

// Each row: a few steps on fresh objects, and what the last call returns and leaves in
// the last-error value.
struct SemanticsCase {
    const char *what;
    std::function<DWORD()> run;
    DWORD result;
    DWORD lastError;
};

TEST(Kernel, Semantics) {
    const SemanticsCase cases[] = {
        {"a new thread starts with last error 0 whatever its parent's is",
         [] {
             SetLastError(1460);
             DWORD child = ~0u;
             std::thread([&] { child = GetLastError(); }).join();
             return child;
         },
         0, 1460},
        {"poll of a clear event times out", [] { return WaitForSingleObject(autoEvent(), 0); },
         WAIT_TIMEOUT, 0},
        {"a set auto-reset event satisfies one wait and clears",
         [] {
             HANDLE e = autoEvent(true);
             WaitForSingleObject(e, 0);
             return WaitForSingleObject(e, 0);
         },
         WAIT_TIMEOUT, 0},
        {"repeated sets merge into one",
         [] {
             HANDLE e = autoEvent();
             SetEvent(e);
             SetEvent(e);
             SetEvent(e);
             WaitForSingleObject(e, 0);
             return WaitForSingleObject(e, 0);
         },
         WAIT_TIMEOUT, 0},
        {"a manual-reset event stays set",
         [] {
             HANDLE e = CreateEventA(nullptr, 1, 1, nullptr);
             WaitForSingleObject(e, 0);
             return WaitForSingleObject(e, 0);
         },
         WAIT_OBJECT_0, 0},
        {"the lowest signalled position wins",
         [] {
             HANDLE h[3] = {autoEvent(), autoEvent(true), autoEvent(true)};
             return WaitForMultipleObjects(3, h, 0, INFINITE);
         },
         WAIT_OBJECT_0 + 1, 0},
        {"a wait clears only the event that ended it",
         [] {
             HANDLE h[2] = {autoEvent(true), autoEvent(true)};
             WaitForMultipleObjects(2, h, 0, 0);
             return WaitForMultipleObjects(2, h, 0, 0);
         },
         WAIT_OBJECT_0 + 1, 0},
        {"a time-out is honoured", [] { return WaitForSingleObject(autoEvent(), 20); },
         WAIT_TIMEOUT, 0},
        {"a mutex can be taken again by its owner",
         [] {
             HANDLE m = CreateMutexA(nullptr, 0, nullptr);
             WaitForSingleObject(m, 0);
             return WaitForSingleObject(m, 0);
         },
         WAIT_OBJECT_0, 0},
        {"releasing an owned mutex succeeds",
         [] {
             HANDLE m = CreateMutexA(nullptr, 1, nullptr);
             return DWORD(ReleaseMutex(m));
         },
         1, 0},
        {"releasing a mutex nobody holds fails",
         [] { return DWORD(ReleaseMutex(CreateMutexA(nullptr, 0, nullptr))); }, 0, ERROR_NOT_OWNER},
        {"releasing a mutex held by another thread fails",
         [] {
             HANDLE m = CreateMutexA(nullptr, 0, nullptr);
             std::thread([m] { WaitForSingleObject(m, INFINITE); }).join();
             return DWORD(ReleaseMutex(m));
         },
         0, ERROR_NOT_OWNER},
        {"a mutex held by another thread times out",
         [] {
             HANDLE m = CreateMutexA(nullptr, 0, nullptr);
             std::thread([m] { WaitForSingleObject(m, INFINITE); }).join();
             return WaitForSingleObject(m, 0);
         },
         WAIT_TIMEOUT, 0},
        {"a closed handle is invalid",
         [] {
             HANDLE e = autoEvent();
             CloseHandle(e);
             return DWORD(SetEvent(e));
         },
         0, ERROR_INVALID_HANDLE},
        {"closing twice fails",
         [] {
             HANDLE e = autoEvent();
             CloseHandle(e);
             return DWORD(CloseHandle(e));
         },
         0, ERROR_INVALID_HANDLE},
        {"the invalid-handle value is invalid",
         [] { return WaitForSingleObject(INVALID_HANDLE_VALUE, 0); }, WAIT_FAILED,
         ERROR_INVALID_HANDLE},
        {"a mutex is not an event",
         [] { return DWORD(SetEvent(CreateMutexA(nullptr, 0, nullptr))); }, 0,
         ERROR_INVALID_HANDLE},
        {"named objects are refused",
         [] { return DWORD(CreateEventA(nullptr, 0, 0, "name") != nullptr); }, 0,
         ERROR_INVALID_PARAMETER},
        {"waitAll is refused",
         [] {
             HANDLE e = autoEvent(true);
             return WaitForMultipleObjects(1, &e, 1, 0);
         },
         WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"a count of 0 is refused", [] { return WaitForMultipleObjects(0, nullptr, 0, 0); },
         WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"a count over 64 is refused",
         [] {
             std::vector<HANDLE> h(65, autoEvent(true));
             return WaitForMultipleObjects(65, h.data(), 0, 0);
         },
         WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"SetLastError is read back",
         [] {
             SetLastError(1460);
             return DWORD(0);
         },
         0, 1460},
    };
    for (const auto &c : cases) {
        // Each row runs on its own thread, so each starts with last error 0.
        DWORD result = 0, lastError = 0;
        std::thread([&] {
            EXPECT_EQ(GetLastError(), 0u) << c.what;
            result = c.run();
            lastError = GetLastError();
        }).join();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(lastError, c.lastError) << c.what;
    }
}

TEST(Kernel, WaiterIsWokenByAnotherThread) {
    HANDLE stop = autoEvent();
    HANDLE scan = autoEvent();
    std::atomic<DWORD> woke{WAIT_FAILED};
    std::thread waiter([&] {
        HANDLE both[2] = {stop, scan};
        woke = WaitForMultipleObjects(2, both, 0, INFINITE);
    });
    SetEvent(scan);
    waiter.join();
    EXPECT_EQ(woke.load(), WAIT_OBJECT_0 + 1);
    CloseHandle(stop);
    CloseHandle(scan);
}

TEST(Kernel, SeveralSetsBeforeAWakeCountOnce) {
    HANDLE scan = autoEvent();
    HANDLE go = autoEvent();
    DWORD first = WAIT_FAILED, second = WAIT_FAILED;
    std::thread waiter([&] {
        WaitForSingleObject(go, INFINITE);
        first = WaitForSingleObject(scan, INFINITE);
        second = WaitForSingleObject(scan, 0);
    });
    for (int i = 0; i < 100; ++i)
        SetEvent(scan);
    SetEvent(go);
    waiter.join();
    EXPECT_EQ(first, WAIT_OBJECT_0);
    EXPECT_EQ(second, WAIT_TIMEOUT);
    CloseHandle(scan);
    CloseHandle(go);
}

TEST(Kernel, MutexExcludesOtherThreads) {
    HANDLE lock = CreateMutexA(nullptr, 0, nullptr);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                ASSERT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
                ++counter;
                ASSERT_TRUE(ReleaseMutex(lock));
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 4000);
    CloseHandle(lock);
}

} // namespace
