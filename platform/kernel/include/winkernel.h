/* Kernel services: events, mutexes, waits and the per-thread last-error value.
 *
 * Handles are opaque and never reused within a process, so a closed handle
 * fails with 6 instead of reaching another object. Every failure returns the
 * documented failure value and sets the calling thread's last-error value:
 *   6   the handle is invalid or closed
 *   87  a bad argument (a name, waitAll true, a count of 0 or over 64)
 *   288 ReleaseMutex by a thread that does not own the mutex
 */
#ifndef WINKERNEL_H
#define WINKERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINKERNEL_API __attribute__((visibility("default")))

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int32_t BOOL;

#define INFINITE ((DWORD)0xFFFFFFFFu)
#define WAIT_OBJECT_0 ((DWORD)0u)
#define WAIT_TIMEOUT ((DWORD)258u)
#define WAIT_FAILED ((DWORD)0xFFFFFFFFu)
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define MAXIMUM_WAIT_OBJECTS 64

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_NOT_OWNER 288u

/* Returns a handle, or 0 on failure. Attributes must be null and names null:
 * named objects are not supported (87). */
WINKERNEL_API HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState,
                                  const char *name);
WINKERNEL_API HANDLE CreateMutexA(void *attributes, BOOL initialOwner, const char *name);

/* Nonzero on success, 0 on failure. Setting a set event changes nothing. */
WINKERNEL_API BOOL SetEvent(HANDLE event);
WINKERNEL_API BOOL ReleaseMutex(HANDLE mutex);
WINKERNEL_API BOOL CloseHandle(HANDLE object);

/* WAIT_OBJECT_0 + position of the lowest signalled object, WAIT_TIMEOUT, or
 * WAIT_FAILED. A wait satisfied by an auto-reset event clears that event and
 * only that one; a satisfied mutex wait takes (or re-takes) ownership.
 * milliseconds 0 polls, INFINITE waits without limit. */
WINKERNEL_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
WINKERNEL_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll,
                                           DWORD milliseconds);

/* The calling thread's last-error value; 0 in a new thread. */
WINKERNEL_API DWORD GetLastError(void);
WINKERNEL_API void SetLastError(DWORD code);

#ifdef __cplusplus
}
#endif

#endif
