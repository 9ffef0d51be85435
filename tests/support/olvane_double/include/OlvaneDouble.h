// A stand-in for the device library: records every call with its arguments and
// answers from a script, so tests can check exact call sequences. Link it last,
// in place of the real library. Thread-safe: scans run on a worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace olvane_double {

struct Call {
    std::string fn; // the library function's name
    uint32_t handle = 0;
    std::string host;          // ConnectA
    uint32_t reserved = 0;     // ConnectA's second, DAC_GetRange's third argument
    uint32_t length = 0;       // DIO_*: the length word at the call (0 when null)
    uint32_t data = 0;         // DIO_WriteAll, DIO_Configure: the data word at the call
    uint32_t direction = 0;    // DIO_Configure: the direction word at the call
    int32_t channel = 0;       // DAC_GetRange, DAC_OutputV
    double volts = 0;          // DAC_OutputV
    uint32_t bufferLength = 0; // ScanForDevicesA
};

void Reset();
std::vector<Call> Calls();
std::vector<std::string> CallNames();
// The calls of a window itself: all but the scans its device selector runs on its own.
std::vector<Call> WindowCalls();
std::vector<std::string> WindowCallNames();
void ClearCalls();

// Scripted results: a queued entry serves one call, then the defaults apply.
void SetConnect(uint32_t handle, uint32_t lastError = 0); // default: handle 1, last error 0
void QueueConnect(uint32_t handle, uint32_t lastError);
void SetDirection(uint32_t direction); // default 0xFFFFFFFF
void QueueDirection(uint32_t direction, uint32_t result = 0);
void SetLevels(uint32_t levels); // default 0
// A failing DIO_ReadAll or DAC_GetRange writes nothing to its out-values.
void QueueResult(const std::string &fn, uint32_t result);
void SetResult(const std::string &fn, uint32_t result);
void SetRange(int32_t channel, double low, double high); // default -10..10 V

struct ScanReply {
    uint32_t result = 0;
    std::string list;
    int64_t requiredLength = -1; // -1: the list's length
};
// Default: success with an empty list. A list that fits is copied (with a NUL
// when room remains); one that does not is not written at all.
void QueueScan(ScanReply reply);

// While held, a scan records its call and blocks until released.
void HoldScans(bool hold);
void ReleaseScan();
bool WaitScansStarted(std::size_t count, int timeoutMs);
std::size_t ScansStarted();

} // namespace olvane_double
