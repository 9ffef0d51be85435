// The process's open device handles. The table's own lock is held only to find,
// add or remove an entry, never during a device call, so calls on different
// handles never wait for one another.
#pragma once

#include "Connection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace olvane::library {

class HandleTable {
public:
    static HandleTable &instance();

    // A new handle for the connection, or 0 once all 2^32 - 1 handles have been
    // given out: handles count up from 1 and are never reused, so a stale handle
    // can never reach another device.
    uint32_t add(std::unique_ptr<Connection> connection);
    std::shared_ptr<Connection> find(uint32_t handle);
    // Removes the entry and returns it (null when unknown).
    std::shared_ptr<Connection> remove(uint32_t handle);

private:
    std::mutex mutex_;
    uint64_t lastHandle_ = 0;
    std::unordered_map<uint32_t, std::shared_ptr<Connection>> connections_;
};

} // namespace olvane::library
