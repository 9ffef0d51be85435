// The library's identity, masked-write and wait-for-change calls, declared
// weak until Olvane.h declares them: a library without them leaves the
// pointers null and the bridge falls back to what the ten calls can do.
#pragma once

#include <Olvane.h>

extern "C" {
__attribute__((weak)) uint32_t GetDeviceInfoA(uint32_t handle, char *serial, uint32_t serialLength,
                                              char *model, uint32_t modelLength, uint32_t *firmware,
                                              uint32_t *sessionLimit, uint32_t *sessionsInUse);
__attribute__((weak)) uint32_t DIO_WriteMasked(uint32_t handle, uint32_t *length, uint32_t *mask,
                                               uint32_t *data);
__attribute__((weak)) uint32_t DIO_WaitChange(uint32_t handle, uint32_t *length, uint32_t *levels,
                                              uint32_t timeoutMs);
}
