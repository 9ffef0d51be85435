/*
 * Implements the device library's C functions without a device: each call is recorded and answered
 * from a script that the test fills in. All state sits in one Script behind one mutex, so the test
 * and the code it exercises may run on different threads. Queued answers are used up first, in
 * order; after them the standing ones apply until they are changed. Scans can also be held, which
 * lets a test act while one is in progress.
 */
#include "OlvaneDouble.h"

#include "Olvane.h"
#include "winkernel.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace olvane_double {
namespace {

struct Range {
    double low = -10.0;
    double high = 10.0;
};

// The initial values are the answers of an unscripted double: ConnectA gives handle 1 with last
// error 0, and each of the four channels ranges from -10 to 10. Reset() returns to them by
// assigning a fresh Script.
struct Script {
    std::vector<Call> calls;
    std::pair<uint32_t, uint32_t> connect{1, 0};
    std::deque<std::pair<uint32_t, uint32_t>> connectQueue;
    uint32_t direction = 0xFFFFFFFFu;
    std::deque<std::pair<uint32_t, uint32_t>> directionQueue;
    uint32_t levels = 0;
    std::map<std::string, uint32_t> results;
    std::map<std::string, std::deque<uint32_t>> resultQueues;
    std::array<Range, 4> ranges{};
    std::deque<ScanReply> scans;
    bool holdScans = false;
    // heldScans hands out ticket numbers and releasedScans counts the releases; a held scan goes
    // on once the releases reach its ticket.
    std::size_t heldScans = 0;
    std::size_t releasedScans = 0;
    std::size_t scansStarted = 0;
};

// Guards the whole script. Held scans and WaitScansStarted() wait on the same condition variable
// for different things, hence notify_all throughout.
std::mutex mutex;
std::condition_variable changed;
Script script;

// Logs the call and chooses its result: the function's queue, then its standing result, then 0.
// With 5 queued and 7 set for DIO_WriteAll, the first call returns 5 and later ones 7.
uint32_t record(Call call) {
    std::lock_guard lock(mutex);
    // Copied first, as the name is still needed after the call has been moved into the log.
    const std::string fn = call.fn;
    script.calls.push_back(std::move(call));
    auto &queue = script.resultQueues[fn];
    if (!queue.empty()) {
        const uint32_t result = queue.front();
        queue.pop_front();
        return result;
    }
    const auto it = script.results.find(fn);
    return it == script.results.end() ? 0 : it->second;
}

Call dioCall(const char *fn, uint32_t handle, const uint32_t *length) {
    Call call;
    call.fn = fn;
    call.handle = handle;
    call.length = length ? *length : 0;
    return call;
}

} // namespace

void Reset() {
    // Also clears the hold, so the notification lets waiting scans go on; they then find no queued
    // reply.
    std::lock_guard lock(mutex);
    script = Script{};
    changed.notify_all();
}

std::vector<Call> Calls() {
    std::lock_guard lock(mutex);
    return script.calls;
}

namespace {
std::vector<std::string> NamesOf(const std::vector<Call> &calls) {
    std::vector<std::string> names;
    for (const auto &call : calls)
        names.push_back(call.fn);
    return names;
}
} // namespace

std::vector<std::string> CallNames() {
    return NamesOf(Calls());
}

std::vector<Call> WindowCalls() {
    // Calls() returns a copy, so leaving out the scans here does not change the log.
    std::vector<Call> calls = Calls();
    std::erase_if(calls, [](const Call &call) { return call.fn == "ScanForDevicesA"; });
    return calls;
}

std::vector<std::string> WindowCallNames() {
    return NamesOf(WindowCalls());
}

// Clears only the log: answers, queues and the count of started scans stay.
void ClearCalls() {
    std::lock_guard lock(mutex);
    script.calls.clear();
}

void SetConnect(uint32_t handle, uint32_t lastError) {
    std::lock_guard lock(mutex);
    script.connect = {handle, lastError};
}

void QueueConnect(uint32_t handle, uint32_t lastError) {
    std::lock_guard lock(mutex);
    script.connectQueue.emplace_back(handle, lastError);
}

void SetDirection(uint32_t direction) {
    std::lock_guard lock(mutex);
    script.direction = direction;
}

void QueueDirection(uint32_t direction, uint32_t result) {
    std::lock_guard lock(mutex);
    script.directionQueue.emplace_back(direction, result);
}

void SetLevels(uint32_t levels) {
    std::lock_guard lock(mutex);
    script.levels = levels;
}

// Works for the functions that use record()'s result. ConnectA, DIO_ReadDirection and
// ScanForDevicesA take their answers from elsewhere in the script.
void QueueResult(const std::string &fn, uint32_t result) {
    std::lock_guard lock(mutex);
    script.resultQueues[fn].push_back(result);
}

void SetResult(const std::string &fn, uint32_t result) {
    std::lock_guard lock(mutex);
    script.results[fn] = result;
}

void SetRange(int32_t channel, double low, double high) {
    std::lock_guard lock(mutex);
    // at() throws std::out_of_range for a channel outside 0 to 3; a negative one turns into a huge
    // index.
    script.ranges.at(static_cast<std::size_t>(channel)) = {low, high};
}

void QueueScan(ScanReply reply) {
    std::lock_guard lock(mutex);
    script.scans.push_back(std::move(reply));
}

void HoldScans(bool hold) {
    std::lock_guard lock(mutex);
    script.holdScans = hold;
    changed.notify_all();
}

void ReleaseScan() {
    std::lock_guard lock(mutex);
    ++script.releasedScans;
    changed.notify_all();
}

// The count runs from the last Reset(), not from this call. False when the time runs out first.
bool WaitScansStarted(std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return script.scansStarted >= count; });
}

std::size_t ScansStarted() {
    std::lock_guard lock(mutex);
    return script.scansStarted;
}

} // namespace olvane_double

using namespace olvane_double;

extern "C" {

uint32_t ScanForDevicesA(uint32_t bufferLength, char *buffer, uint32_t *requiredLength) {
    ScanReply reply;
    {
        std::unique_lock lock(mutex);
        Call call;
        call.fn = "ScanForDevicesA";
        call.bufferLength = bufferLength;
        script.calls.push_back(call);
        ++script.scansStarted;
        // Announced before any hold, so a test can wait for the scan to start and then act while
        // it is held.
        changed.notify_all();
        if (script.holdScans) {
            // Each held scan waits for its own release; releases given earlier count too.
            const std::size_t ticket = ++script.heldScans;
            // With two scans held, one ReleaseScan() lets ticket 1 go while ticket 2 waits for the
            // next. Ending the hold frees both.
            changed.wait(lock, [&] { return !script.holdScans || script.releasedScans >= ticket; });
        }
        // Taken after the hold, so a reply queued while the scan waits is still used.
        if (!script.scans.empty()) {
            reply = std::move(script.scans.front());
            script.scans.pop_front();
        }
    }
    if (reply.result != 0)
        return reply.result;
    // A negative requiredLength in the reply stands for the list's own size; any other value is
    // reported as it is.
    const auto required = reply.requiredLength >= 0 ? static_cast<uint32_t>(reply.requiredLength)
                                                    : static_cast<uint32_t>(reply.list.size());
    if (requiredLength)
        *requiredLength = required;
    // A 10-byte list and an 8-byte buffer give a required length of 10, an untouched buffer and
    // still result 0. In a buffer of exactly 10 the list is copied without a NUL.
    if (buffer && reply.list.size() <= bufferLength && required <= bufferLength) {
        std::memcpy(buffer, reply.list.data(), reply.list.size());
        if (reply.list.size() < bufferLength)
            buffer[reply.list.size()] = '\0';
    }
    return 0;
}

uint32_t ConnectA(const char *host, uint32_t reserved) {
    Call call;
    call.fn = "ConnectA";
    call.host = host ? host : "";
    call.reserved = reserved;
    // Recorded for the log only; handle and last error come from the connect answers.
    record(std::move(call));
    std::pair<uint32_t, uint32_t> result;
    {
        std::lock_guard lock(mutex);
        result = script.connect;
        if (!script.connectQueue.empty()) {
            result = script.connectQueue.front();
            script.connectQueue.pop_front();
        }
    }
    // Set on every call, success included, and last, after the lock is released, so nothing here
    // can overwrite it.
    SetLastError(result.second);
    return result.first;
}

uint32_t Disconnect(uint32_t handle) {
    Call call;
    call.fn = "Disconnect";
    call.handle = handle;
    return record(std::move(call));
}

uint32_t DIO_ReadDirection(uint32_t handle, uint32_t *length, uint32_t *direction) {
    record(dioCall("DIO_ReadDirection", handle, length));
    std::lock_guard lock(mutex);
    std::pair<uint32_t, uint32_t> answer{script.direction, 0};
    if (!script.directionQueue.empty()) {
        answer = script.directionQueue.front();
        script.directionQueue.pop_front();
    }
    // A scripted error leaves the caller's variable untouched, as the other reads here do.
    if (answer.second == 0 && direction)
        *direction = answer.first;
    return answer.second;
}

uint32_t DIO_ReadAll(uint32_t handle, uint32_t *length, uint32_t *data) {
    // record() takes and releases the mutex itself, so it must be called before locking for the
    // levels.
    const uint32_t result = record(dioCall("DIO_ReadAll", handle, length));
    if (result == 0 && data) {
        std::lock_guard lock(mutex);
        *data = script.levels;
    }
    return result;
}

uint32_t DIO_WriteAll(uint32_t handle, uint32_t *length, uint32_t *data) {
    Call call = dioCall("DIO_WriteAll", handle, length);
    // The value is copied at the time of the call, so later changes by the caller don't show in
    // the log; null is logged as 0.
    call.data = data ? *data : 0;
    return record(std::move(call));
}

uint32_t DIO_Configure(uint32_t handle, uint32_t *length, uint32_t *data, uint32_t *direction) {
    Call call = dioCall("DIO_Configure", handle, length);
    call.data = data ? *data : 0;
    call.direction = direction ? *direction : 0;
    return record(std::move(call));
}

uint32_t DAC_GetRange(uint32_t handle, int32_t channel, int32_t reserved, double *low,
                      double *high) {
    Call call;
    call.fn = "DAC_GetRange";
    call.handle = handle;
    call.channel = channel;
    call.reserved = static_cast<uint32_t>(reserved);
    const uint32_t result = record(std::move(call));
    // For a channel outside 0 to 3 the call is logged and low and high stay as they were.
    if (result != 0 || channel < 0 || channel > 3)
        return result;
    std::lock_guard lock(mutex);
    const Range &range = script.ranges[static_cast<std::size_t>(channel)];
    if (low)
        *low = range.low;
    if (high)
        *high = range.high;
    return 0;
}

uint32_t DAC_OutputV(uint32_t handle, int32_t channel, double volts) {
    Call call;
    call.fn = "DAC_OutputV";
    call.handle = handle;
    call.channel = channel;
    // Logged as given, without a check against the channel's range.
    call.volts = volts;
    return record(std::move(call));
}

uint32_t DAC_Enable(uint32_t handle) {
    Call call;
    call.fn = "DAC_Enable";
    call.handle = handle;
    return record(std::move(call));
}

} // extern "C"
