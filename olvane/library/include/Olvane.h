/* Olvane device library: the calls the programs make, as the library exports them.
 *
 * Handles are 32-bit, 0 never names a device and a handle is never reused within
 * a process. Every call is synchronous, bounded in time and may be made from any
 * thread; calls on different handles never wait for one another.
 * Results: 0 = success, otherwise a Windows system error code (see docs/protocol.md).
 * Length words point at the value 4, the byte size of a line word.
 */
#ifndef OLVANE_H
#define OLVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLVANE_API __attribute__((visibility("default")))

/* Lists the devices that answer a network scan, one host text per line (LF).
 * When the list needs more than bufferLength characters, *requiredLength is set
 * and nothing is written; a required length never counts a NUL. */
OLVANE_API uint32_t ScanForDevicesA(uint32_t bufferLength, char *buffer, uint32_t *requiredLength);

/* Returns a handle, or 0 with the reason in the thread's last-error value
 * (GetLastError of libwinkernel; set to 0 on success). reserved must be 0. */
OLVANE_API uint32_t ConnectA(const char *host, uint32_t reserved);
OLVANE_API uint32_t Disconnect(uint32_t handle);

/* Digital lines: bit i = line i (0-15); in a direction word 0 = output, 1 = input. */
OLVANE_API uint32_t DIO_ReadDirection(uint32_t handle, uint32_t *length, uint32_t *direction);
OLVANE_API uint32_t DIO_ReadAll(uint32_t handle, uint32_t *length, uint32_t *data);
OLVANE_API uint32_t DIO_WriteAll(uint32_t handle, uint32_t *length, uint32_t *data);
OLVANE_API uint32_t DIO_Configure(uint32_t handle, uint32_t *length, uint32_t *data,
                                  uint32_t *direction);

/* Analog outputs, channels 0-3, volts as doubles; channel -1 of DAC_OutputV sets all. */
OLVANE_API uint32_t DAC_GetRange(uint32_t handle, int32_t channel, int32_t reserved, double *low,
                                 double *high);
OLVANE_API uint32_t DAC_OutputV(uint32_t handle, int32_t channel, double volts);
OLVANE_API uint32_t DAC_Enable(uint32_t handle);

/* Added in libOlvane.so.1 version OLVANE_1.1. */

/* Identity of a connected device: serial and model as NUL-terminated texts, the
 * firmware version (major << 16 | minor << 8 | patch), its session limit and the
 * sessions in use. Returns 0, or 122 (ERROR_INSUFFICIENT_BUFFER) when a text with
 * its NUL does not fit its buffer (nothing written), or the usual call errors
 * (6 for a dead handle, 87 for a null pointer, ...). */
OLVANE_API uint32_t GetDeviceInfoA(uint32_t handle, char *serial, uint32_t serialLength,
                                   char *model, uint32_t modelLength, uint32_t *firmware,
                                   uint32_t *sessionLimit, uint32_t *sessionsInUse);

/* Sets the output latch of the lines whose bit is 1 in *mask to their bit in *data and
 * leaves every other line alone, in one request, atomically on the device. */
OLVANE_API uint32_t DIO_WriteMasked(uint32_t handle, uint32_t *length, uint32_t *mask,
                                    uint32_t *data);

/* Waits until the device's line levels differ from *levels, or until timeoutMs has
 * passed (bounded by the call's usual budget), whichever is first; *levels then holds
 * the current levels (equal to what was passed when the time ran out). Returns 0 in
 * both cases. A device without the operation answers 1 (ERROR_INVALID_FUNCTION). */
OLVANE_API uint32_t DIO_WaitChange(uint32_t handle, uint32_t *length, uint32_t *levels,
                                   uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
