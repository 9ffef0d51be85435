#include "HandleTable.h"

#include <limits>
#include <pthread.h>

namespace olvane::library {

HandleTable &HandleTable::instance() {
    static HandleTable *const table = [] {
        auto *made = new HandleTable;
        // The lock is held across fork, so that the child never inherits it
        // taken by a thread it does not have. Never destroyed: the handlers
        // outlive static destruction.
        pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                       [] { instance().mutex_.unlock(); });
        return made;
    }();
    return *table;
}

uint32_t HandleTable::add(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    if (lastHandle_ >= std::numeric_limits<uint32_t>::max())
        return 0;
    const auto handle = static_cast<uint32_t>(++lastHandle_);
    connections_.emplace(handle, std::move(connection));
    return handle;
}

std::shared_ptr<Connection> HandleTable::find(uint32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<Connection> HandleTable::remove(uint32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(handle);
    if (it == connections_.end())
        return nullptr;
    auto connection = std::move(it->second);
    connections_.erase(it);
    return connection;
}

} // namespace olvane::library
