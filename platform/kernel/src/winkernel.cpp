// Kernel objects over one process-wide lock and condition variable: waits on
// several objects need to see all of them change atomically, and the objects
// here are few (a worker's two events and a lock), so one lock costs nothing.
#include "winkernel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

struct Event {
    bool manualReset = false;
    bool signalled = false;
};

struct Mutex {
    std::thread::id owner;
    uint32_t count = 0;
};

using KernelObject = std::variant<Event, Mutex>;

thread_local DWORD lastError = ERROR_SUCCESS;

class ObjectTable {
public:
    HANDLE add(KernelObject object) {
        std::lock_guard lock(mutex_);
        // Ids count up from 1 and are never reused, so a stale handle stays invalid.
        const uintptr_t id = ++lastId_;
        objects_.emplace(id, std::make_unique<KernelObject>(std::move(object)));
        return reinterpret_cast<HANDLE>(id);
    }

    std::mutex &lock() { return mutex_; }
    std::condition_variable &changed() { return changed_; }

    // Caller holds lock().
    KernelObject *find(HANDLE handle) {
        const auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second.get();
    }

    // Caller holds lock().
    bool remove(HANDLE handle) { return objects_.erase(reinterpret_cast<uintptr_t>(handle)) == 1; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uintptr_t lastId_ = 0;
    std::unordered_map<uintptr_t, std::unique_ptr<KernelObject>> objects_;
};

// Never destroyed: a process may end (exit() from any thread, the toolkit's
// exit when the display goes away) while a worker still waits on the condition,
// and destroying a condition variable with a waiter blocks for good.
ObjectTable &table() {
    static ObjectTable *const instance = new ObjectTable;
    return *instance;
}

template <typename T> T fail(DWORD code, T value) {
    lastError = code;
    return value;
}

bool isSignalled(const KernelObject &object) {
    if (const auto *event = std::get_if<Event>(&object))
        return event->signalled;
    // get_if throughout: std::get would export std::bad_variant_access's type
    // information from this library.
    const auto *mutex = std::get_if<Mutex>(&object);
    return mutex->count == 0 || mutex->owner == std::this_thread::get_id();
}

void acquire(KernelObject &object) {
    if (auto *event = std::get_if<Event>(&object)) {
        if (!event->manualReset)
            event->signalled = false;
        return;
    }
    auto *mutex = std::get_if<Mutex>(&object);
    mutex->owner = std::this_thread::get_id();
    ++mutex->count;
}

template <typename T> T *findAs(HANDLE handle) {
    KernelObject *object = table().find(handle);
    return object ? std::get_if<T>(object) : nullptr;
}

} // namespace

extern "C" {

HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState, const char *name) {
    if (attributes || name)
        return fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    return table().add(Event{manualReset != 0, initialState != 0});
}

HANDLE CreateMutexA(void *attributes, BOOL initialOwner, const char *name) {
    if (attributes || name)
        return fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    Mutex mutex;
    if (initialOwner) {
        mutex.owner = std::this_thread::get_id();
        mutex.count = 1;
    }
    return table().add(mutex);
}

BOOL SetEvent(HANDLE handle) {
    {
        std::lock_guard lock(table().lock());
        auto *event = findAs<Event>(handle);
        if (!event)
            return fail<BOOL>(ERROR_INVALID_HANDLE, 0);
        event->signalled = true;
    }
    table().changed().notify_all();
    return 1;
}

BOOL ReleaseMutex(HANDLE handle) {
    {
        std::lock_guard lock(table().lock());
        auto *mutex = findAs<Mutex>(handle);
        if (!mutex)
            return fail<BOOL>(ERROR_INVALID_HANDLE, 0);
        if (mutex->count == 0 || mutex->owner != std::this_thread::get_id())
            return fail<BOOL>(ERROR_NOT_OWNER, 0);
        if (--mutex->count == 0)
            mutex->owner = std::thread::id();
    }
    table().changed().notify_all();
    return 1;
}

BOOL CloseHandle(HANDLE handle) {
    {
        std::lock_guard lock(table().lock());
        if (!table().remove(handle))
            return fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    }
    // Waiters on the closed object must wake to see it gone.
    table().changed().notify_all();
    return 1;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects || waitAll)
        return fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(table().lock());
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            KernelObject *object = table().find(objects[i]);
            if (!object)
                return fail<DWORD>(ERROR_INVALID_HANDLE, WAIT_FAILED);
            if (isSignalled(*object)) {
                acquire(*object);
                return WAIT_OBJECT_0 + i;
            }
        }
        if (milliseconds == 0 ||
            (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline))
            return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            table().changed().wait(lock);
        else
            table().changed().wait_until(lock,
                                         deadline); // the loop looks once more, then times out
    }
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, 0, milliseconds);
}

DWORD GetLastError(void) {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}

} // extern "C"
