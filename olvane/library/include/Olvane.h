/**
 * @file Olvane.h
 * @brief Olvane device library: finds Olvane devices on the network and drives
 *        their 16 digital lines and 4 analog outputs.
 *
 * Handles are 32-bit; 0 never names a device and a handle is never reused
 * within a process. Every call is synchronous, bounded in time and may be made
 * from any thread; calls on different handles never wait for one another.
 *
 * Every call but ConnectA() returns 0 on success, otherwise a Windows system
 * error code (the names are in libOlvane(3)). The codes any call can return
 * besides those listed for it:
 *  - 8 (ERROR_NOT_ENOUGH_MEMORY): the system has no memory or socket buffers left.
 * The codes every call on a connected handle can return:
 *  - 6 (ERROR_INVALID_HANDLE): the handle is 0, unknown or disconnected.
 *  - 13 (ERROR_INVALID_DATA): the reply was outside the protocol; the connection
 *    is closed.
 *  - 1236 (ERROR_CONNECTION_ABORTED): the device closed or broke the connection.
 *  - 1460 (ERROR_TIMEOUT): no reply within 250 ms; when a request was on the
 *    wire the connection is closed.
 *  - any code the device answers with, passed on unchanged: 1
 *    (ERROR_INVALID_FUNCTION) for an operation it does not know; on a board 5
 *    (ERROR_ACCESS_DENIED), 31 (ERROR_GEN_FAILURE) or 170 (ERROR_BUSY) when the
 *    kernel refuses a line or DAC attribute.
 * After a closed connection every further call on the handle fails with the
 * code that closed it: disconnect it and connect again.
 *
 * In a line word bit i is line i (lines 0 to 15); in a direction word 1 means
 * input and 0 output.
 */
#ifndef OLVANE_H
#define OLVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLVANE_API __attribute__((visibility("default")))

/**
 * @brief The byte size of a line word. The length argument of every DIO_ call
 *        points at this value; any other value is refused with 87.
 */
#define OLVANE_LINE_WORD_SIZE 4
/* Enough for every name DEVICE_GetNamesA() fills in: 20 names of at most 31
 * bytes, each with its NUL. */
#define OLVANE_NAMES_SIZE 640

/**
 * @brief The lines of every device: bits 0 to OLVANE_LINE_COUNT - 1 of a line
 *        word; the other bits are never lines.
 */
#define OLVANE_LINE_COUNT 16
/**
 * @brief The DAC channels of every device, numbered 0 to
 *        OLVANE_CHANNEL_COUNT - 1.
 */
#define OLVANE_CHANNEL_COUNT 4
/** @brief The channel argument that names every channel at once. */
#define OLVANE_ALL_CHANNELS (-1)
/**
 * @brief OLVANE_LINE_COUNT and OLVANE_CHANNEL_COUNT as data of the library,
 *        for callers that read no header (Python's ctypes).
 */
OLVANE_API extern const uint32_t OlvaneLineCount;
OLVANE_API extern const uint32_t OlvaneChannelCount;

/**
 * @brief Lists the devices that answer a network scan within 500 ms.
 * @param bufferLength Size of buffer in characters; 0 with a null buffer asks
 *                     for the length only.
 * @param buffer Receives one host text per line, each ended by a line feed,
 *               then a NUL when there is room. Untouched when the list does
 *               not fit.
 * @param requiredLength Set to the list's length in characters, never counting
 *                       a NUL, whether it fit or not.
 * @return 0 (also when no device answers, or the list did not fit), or:
 *         87 (ERROR_INVALID_PARAMETER) for a null requiredLength, or a null
 *         buffer with a non-zero bufferLength;
 *         4 (ERROR_TOO_MANY_OPEN_FILES) when no socket can be opened;
 *         1222 (ERROR_NO_NETWORK) when no probe could be sent.
 */
OLVANE_API uint32_t ScanForDevicesA(uint32_t bufferLength, char *buffer, uint32_t *requiredLength);

/**
 * @brief Connects to a device and opens a session on it, within 1.5 s.
 * @param host a.b.c.d, a.b.c.d:port, [v6], [v6]:port, a bare IPv6 literal, a
 *             host name or name:port; without a port, 47800.
 * @param reserved Must be 0.
 * @return A new handle, or 0 on failure. Either way the calling thread's
 *         last-error value (GetLastError of libwinkernel) is set: 0 on
 *         success, otherwise
 *         1203 (ERROR_NO_NET_OR_BAD_PATH) for a null, empty or malformed host
 *         text or a name that does not resolve in time;
 *         87 (ERROR_INVALID_PARAMETER) for a non-zero reserved;
 *         1225 (ERROR_CONNECTION_REFUSED) when nothing listens on the port;
 *         1222 (ERROR_NO_NETWORK) when the host cannot be reached;
 *         170 (ERROR_BUSY) when the device serves as many sessions as it allows;
 *         4 (ERROR_TOO_MANY_OPEN_FILES) when no descriptor or handle is left;
 *         13, 1236, 1460 as for any call on a handle.
 */
OLVANE_API uint32_t ConnectA(const char *host, uint32_t reserved);

/**
 * @brief Closes the connection and frees the handle.
 * @param handle A handle from ConnectA().
 * @return 0, or 6 (ERROR_INVALID_HANDLE) for a handle that is 0, unknown or
 *         already disconnected.
 */
OLVANE_API uint32_t Disconnect(uint32_t handle);

/**
 * @brief Reads the direction word.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param direction Receives the direction word (1 = input).
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_ReadDirection(uint32_t handle, uint32_t *length, uint32_t *direction);

/**
 * @brief Reads the line levels: an output line reads as its latch bit, an
 *        input line as the level the device sees.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param data Receives the line word.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_ReadAll(uint32_t handle, uint32_t *length, uint32_t *data);

/**
 * @brief Sets the output latch.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param data Points at the new latch word; never written.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_WriteAll(uint32_t handle, uint32_t *length, uint32_t *data);

/**
 * @brief Sets the latch, then the directions, in one request.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param data Points at the new latch word; never written.
 * @param direction Points at the new direction word (1 = input); never written.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_Configure(uint32_t handle, uint32_t *length, uint32_t *data,
                                  uint32_t *direction);

/**
 * @brief Reads the range of an analog output, in volts.
 * @param handle A handle from ConnectA().
 * @param channel 0 to 3.
 * @param reserved Must be 0.
 * @param low Receives the low end.
 * @param high Receives the high end.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a channel out of range, a
 *         non-zero reserved or a null pointer, or a code of a call on a handle.
 */
OLVANE_API uint32_t DAC_GetRange(uint32_t handle, int32_t channel, int32_t reserved, double *low,
                                 double *high);

/**
 * @brief Sets an analog output; the device clamps the value to the channel's
 *        range. Outputs stay at 0 V until the first DAC_Enable().
 * @param handle A handle from ConnectA().
 * @param channel 0 to 3, or -1 for all four.
 * @param volts The value in volts; must be finite.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a channel out of range or a volts
 *         value that is not finite, or a code of a call on a handle.
 */
OLVANE_API uint32_t DAC_OutputV(uint32_t handle, int32_t channel, double volts);

/**
 * @brief Turns the analog outputs on; each then drives its set value.
 * @param handle A handle from ConnectA().
 * @return 0, or a code of a call on a handle.
 */
OLVANE_API uint32_t DAC_Enable(uint32_t handle);

/* Added in libOlvane.so.1 version OLVANE_1.1. */

/**
 * @brief Reads the identity of a connected device.
 * @param handle A handle from ConnectA().
 * @param serial Receives the serial as a NUL-terminated text.
 * @param serialLength Size of serial in characters, its NUL included.
 * @param model Receives the model as a NUL-terminated text.
 * @param modelLength Size of model in characters, its NUL included.
 * @param firmware Receives the firmware version, major << 16 | minor << 8 | patch.
 * @param sessionLimit Receives how many sessions the device serves at once.
 * @param sessionsInUse Receives how many of them are in use.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer, 122
 *         (ERROR_INSUFFICIENT_BUFFER) when a text with its NUL does not fit its
 *         buffer (nothing written), or a code of a call on a handle.
 */
OLVANE_API uint32_t GetDeviceInfoA(uint32_t handle, char *serial, uint32_t serialLength,
                                   char *model, uint32_t modelLength, uint32_t *firmware,
                                   uint32_t *sessionLimit, uint32_t *sessionsInUse);

/**
 * @brief Sets the output latch of the lines whose bit is 1 in the mask to their
 *        bit in the data and leaves every other line alone, in one request,
 *        atomically on the device.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param mask Points at the word of the lines to set; never written.
 * @param data Points at the new latch bits of those lines; never written.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_WriteMasked(uint32_t handle, uint32_t *length, uint32_t *mask,
                                    uint32_t *data);

/**
 * @brief DIO_WriteMasked() for output lines only: the device refuses the whole
 *        request, changing nothing, when any line whose bit is 1 in the mask is
 *        an input at the moment it serves it. So a write never lands in the
 *        latch of a line another client has just made an input.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param mask Points at the word of the lines to set; never written.
 * @param data Points at the new latch bits of those lines; never written.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer, a length other
 *         than OLVANE_LINE_WORD_SIZE, or from the device when a masked line is
 *         an input (nothing written), 1 (ERROR_INVALID_FUNCTION) from a device
 *         without the operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_WriteOutputs(uint32_t handle, uint32_t *length, uint32_t *mask,
                                     uint32_t *data);

/**
 * @brief Waits until the device's line levels differ from the given ones, or
 *        until the time-out, whichever is first. The call returns within the
 *        wait plus the usual 250 ms for the reply; other calls on the same
 *        handle meanwhile wait behind it.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param levels Points at the levels last seen; receives the current levels
 *        (equal to what was passed when the time ran out).
 * @param timeoutMs How long to wait, at most 10000 ms (the device's longest wait).
 * @return 0 whether the levels changed or the time ran out, 87
 *         (ERROR_INVALID_PARAMETER) for a null pointer or a length other than
 *         OLVANE_LINE_WORD_SIZE, 1 (ERROR_INVALID_FUNCTION) from a device
 *         without the operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_WaitChange(uint32_t handle, uint32_t *length, uint32_t *levels,
                                   uint32_t timeoutMs);

/* Added in libOlvane.so.1 version OLVANE_1.2. */

/**
 * @brief Says what a host listed by a scan announced of itself: the serial in
 *        its discovery reply, whether it asked for keys, and how many hosts
 *        answering this process's scans claim that serial. Two or more means
 *        one of them may be a rogue copying a device's serial (or one device
 *        answering on two addresses). Asks nothing on the network: it reads
 *        what the scans of this process heard.
 * @param host A host text as ScanForDevicesA() listed it (an IPv4 address,
 *             with ":port" unless the default).
 * @param serial Receives the announced serial as a NUL-terminated text; empty
 *               when no scan of this process heard the host.
 * @param serialLength Size of serial in characters, its NUL included.
 * @param keysRequired Receives 1 when the host announced that it requires
 *                     keys, else 0. Discovery is not authenticated: a host may
 *                     announce anything.
 * @param hostsClaiming Receives how many hosts (address and port) announced the
 *                      same serial, this one included, in the scan that last
 *                      heard this host or a later one (a host that moved or
 *                      went away and was not heard since no longer counts);
 *                      0 when it was not heard.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a host that is
 *         not an IPv4 host text, or 122 (ERROR_INSUFFICIENT_BUFFER) when the
 *         serial with its NUL does not fit (nothing written).
 */
OLVANE_API uint32_t GetAnnouncementA(const char *host, char *serial, uint32_t serialLength,
                                     uint32_t *keysRequired, uint32_t *hostsClaiming);

/**
 * @brief Sets the masked output lines to the given levels and has the device
 *        put each back to the level it had before when the time is up,
 *        timed by the device, whether or not this program is still there.
 *        The call returns once the lines are set, not when the pulse ends. A
 *        write to a pulsing line ends that line's pulse where the write left
 *        it; a line pulsed again keeps its level from before its first pulse
 *        and ends at the new time.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param mask Points at the lines to pulse: bit i is line i; bits 16-31 are
 *        ignored. Every line it names must be an output.
 * @param levels Points at the levels the masked lines take during the pulse.
 * @param durationMs How long the pulse lasts: 1 to 60000 ms.
 * @return 0 once the lines are set, 87 (ERROR_INVALID_PARAMETER) for a null
 *         pointer, a length other than OLVANE_LINE_WORD_SIZE, a duration
 *         outside 1 to 60000 ms, no line in the mask or a line in it that is
 *         an input, 5 (ERROR_ACCESS_DENIED) for a key that may not drive
 *         those lines, 21 (ERROR_NOT_READY) while the device's watchdog is
 *         tripped, 1 (ERROR_INVALID_FUNCTION) from a device without the
 *         operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_Pulse(uint32_t handle, uint32_t *length, uint32_t *mask, uint32_t *levels,
                              uint32_t durationMs);

/**
 * @brief Reads the device's host watchdog: when no operator session made a
 *        request for its timeout, it trips, the device puts its outputs to
 *        their safe values and refuses output changes with 21
 *        (ERROR_NOT_READY) until WDT_Clear().
 * @param handle A handle from ConnectA().
 * @param timeoutMs Receives the timeout in ms; 0 when the device has no watchdog.
 * @param armed Receives 1 while it is armed (an operator's request came since
 *        the start or the last clear, and it has not tripped since), else 0.
 * @param tripped Receives 1 while it is tripped, else 0.
 * @param trips Receives the number of trips since the device started.
 * @param sinceFeedMs Receives the ms since the last operator request.
 * @return 0 with every value written, 87 (ERROR_INVALID_PARAMETER) for a null
 *         pointer, 1 (ERROR_INVALID_FUNCTION) from a device without the
 *         operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t WDT_GetStatus(uint32_t handle, uint32_t *timeoutMs, uint32_t *armed,
                                  uint32_t *tripped, uint32_t *trips, uint32_t *sinceFeedMs);

/**
 * @brief Clears a tripped watchdog: outputs accept changes again, nothing
 *        moves, the trip count stays, and the next operator request that
 *        changes an output arms the watchdog again. Clearing one that has not tripped does nothing.
 * @param handle A handle from ConnectA().
 * @return 0, 5 (ERROR_ACCESS_DENIED) for a monitor key, 1
 *         (ERROR_INVALID_FUNCTION) from a device without the operation, or a
 *         code of a call on a handle.
 */
OLVANE_API uint32_t WDT_Clear(uint32_t handle);

/**
 * @brief DIO_Configure() for the lines named in a mask alone: each masked line
 *        takes its latch bit and its direction, and every other line keeps
 *        both. The device applies the whole request or none of it; a line
 *        made an output drives its new level from the moment it is one.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param mask Points at the lines to configure: bit i is line i; bits 16-31
 *        are ignored. Never written.
 * @param data Points at the new latch bits of those lines; never written.
 * @param direction Points at the new directions of those lines (1 = input);
 *        never written.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer, a length other
 *         than OLVANE_LINE_WORD_SIZE or no line in the mask, 5
 *         (ERROR_ACCESS_DENIED) for a key that may not configure every masked
 *         line, 21 (ERROR_NOT_READY) while the device's watchdog is tripped, 1
 *         (ERROR_INVALID_FUNCTION) from a device without the operation, or a
 *         code of a call on a handle.
 */
OLVANE_API uint32_t DIO_ConfigureMasked(uint32_t handle, uint32_t *length, uint32_t *mask,
                                        uint32_t *data, uint32_t *direction);

/**
 * @brief Reads back what the analog outputs are set to: the volts of the last
 *        DAC_OutputV() of a channel (0 before any), as the device took it, and
 *        whether DAC_Enable() has turned the outputs on. Any key may read it.
 * @param handle A handle from ConnectA().
 * @param channel 0 to 3, or -1 for all four.
 * @param volts Receives the channel's set volts: one value, or four (channels
 *        0 to 3 in order) for -1.
 * @param enabled Receives 1 while the outputs are enabled, else 0.
 * @return 0 with every value written, 87 (ERROR_INVALID_PARAMETER) for a
 *         channel out of range or a null pointer, 1 (ERROR_INVALID_FUNCTION)
 *         from a device without the operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DAC_GetOutputV(uint32_t handle, int32_t channel, double *volts,
                                   uint32_t *enabled);

/**
 * @brief Reads the output latch back: what each output line drives, and what
 *        each input line will drive once it is made an output (DIO_ReadAll()
 *        shows an input line's level instead). Any key may read it.
 * @param handle A handle from ConnectA().
 * @param length Points at OLVANE_LINE_WORD_SIZE; never written.
 * @param latch Receives the latch word.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer or a length other
 *         than OLVANE_LINE_WORD_SIZE, 1 (ERROR_INVALID_FUNCTION) from a device
 *         without the operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DIO_ReadLatch(uint32_t handle, uint32_t *length, uint32_t *latch);

/* Added in libOlvane.so.1 version OLVANE_1.3. */

/**
 * @brief Says what a user can do about a ConnectA() that failed with 5
 *        (ERROR_ACCESS_DENIED), in the words the olvane tool prints: that the
 *        device requires a key and how to add one, the name of the key the
 *        device did not accept (never its secret), or that the user's key file
 *        is not used, and why; and, when more than one host of this process's
 *        scans claims the host's serial, that this one may be a rogue. Reads
 *        the key file and what this process heard; asks nothing on the network
 *        but a name lookup of host.
 * @param host The host text given to ConnectA().
 * @param text Receives the advice as a NUL-terminated text of one or more
 *             lines separated by '\n': each line but the last is a problem of
 *             the key file (a line it skips, its mode), the last is the advice.
 *             May be null when textLength is 0.
 * @param textLength Size of text in bytes.
 * @param requiredLength Receives the advice's size with its NUL. When it is
 *                       more than textLength, nothing is written: call again
 *                       with a buffer that size.
 * @return 0, or 87 (ERROR_INVALID_PARAMETER) for a null host or
 *         requiredLength, or a null text with a textLength other than 0.
 */
OLVANE_API uint32_t GetConnectAdviceA(const char *host, char *text, uint32_t textLength,
                                      uint32_t *requiredLength);

/**
 * @brief Turns the analog outputs off: each drives 0 V (powered down on a
 *        board whose DAC can) until the next DAC_Enable(), which drives the
 *        set values again; DAC_GetOutputV() still reads them back.
 * @param handle A handle from ConnectA().
 * @return 0, 5 (ERROR_ACCESS_DENIED) for a key that may not change every
 *         channel, 21 (ERROR_NOT_READY) while the device's watchdog is tripped,
 *         1 (ERROR_INVALID_FUNCTION) from a device without the operation, or a
 *         code of a call on a handle.
 */
OLVANE_API uint32_t DAC_Disable(uint32_t handle);

/**
 * @brief Reads the names the device gives its lines and channels (its
 *        --name and --dac-name): 20 NUL-terminated UTF-8 texts back to back,
 *        lines 0 to 15 then channels 0 to 3, each empty when it has no name.
 *        Any key may read them.
 * @param handle A handle from ConnectA().
 * @param names Receives the texts.
 * @param length Size of names in bytes; OLVANE_NAMES_SIZE is always enough.
 * @return 0, 87 (ERROR_INVALID_PARAMETER) for a null pointer, 122
 *         (ERROR_INSUFFICIENT_BUFFER) when the texts do not fit in length
 *         bytes, 1 (ERROR_INVALID_FUNCTION) from a device without the
 *         operation, or a code of a call on a handle.
 */
OLVANE_API uint32_t DEVICE_GetNamesA(uint32_t handle, char *names, uint32_t length);

/**
 * @brief Indexes of the words STATE_Next() fills, each a uint64_t. A later
 *        library may know more words; it never moves these.
 */
#define OLVANE_STATE_SEQUENCE 0  /**< the frame's number on this session, 1 for the first */
#define OLVANE_STATE_TIME_US 1   /**< the device's monotonic time of the change, in us */
#define OLVANE_STATE_CHANGED 2   /**< OLVANE_CHANGED_ bits: what changed */
#define OLVANE_STATE_LOST 3      /**< changes folded away before this one (0: none) */
#define OLVANE_STATE_LEVELS 4    /**< the line levels, as DIO_ReadAll() gives them */
#define OLVANE_STATE_LATCH 5     /**< the latch, as DIO_ReadLatch() gives it */
#define OLVANE_STATE_DIRECTION 6 /**< the direction word, 1 = input */
#define OLVANE_STATE_FLAGS 7     /**< OLVANE_FLAG_ bits */
#define OLVANE_STATE_TRIPS 8     /**< the watchdog's trips since the device started */
#define OLVANE_STATE_LINES 9     /**< the lines this key may see; the others read 0 */
#define OLVANE_STATE_CHANNELS 10 /**< the channels this key may see, bit n channel n */
#define OLVANE_STATE_WORDS 11    /**< how many words this library fills */

/** @brief Bits of the OLVANE_STATE_CHANGED word. */
#define OLVANE_CHANGED_LEVELS 0x001u
#define OLVANE_CHANGED_LATCH 0x002u
#define OLVANE_CHANGED_DIRECTION 0x004u
#define OLVANE_CHANGED_VOLTS0 0x008u /**< channel n: OLVANE_CHANGED_VOLTS0 << n */
#define OLVANE_CHANGED_ENABLE 0x080u
#define OLVANE_CHANGED_WATCHDOG 0x100u

/** @brief Bits of the OLVANE_STATE_FLAGS word. */
#define OLVANE_FLAG_ENABLED 0x1u  /**< the DAC outputs are enabled */
#define OLVANE_FLAG_ARMED 0x2u    /**< the watchdog is armed */
#define OLVANE_FLAG_TRIPPED 0x4u  /**< the watchdog has tripped */
#define OLVANE_FLAG_SNAPSHOT 0x8u /**< the whole state: the first, or after lost changes */

/**
 * @brief Follows every change of the device from now on: line levels, latch,
 *        directions, the four set volts, enable and the watchdog, from every
 *        client and source, as the device pushes them (STATE_SUBSCRIBE). A
 *        monitor key may subscribe; a key's lines= and channels= cut what it
 *        is told. Read the changes with STATE_Next(); the first is the whole
 *        state as it is now. Subscribing again starts again from a snapshot.
 *
 *        The handle goes on taking every other call: a reply is matched to
 *        its request, and the changes the device pushes meanwhile are kept
 *        for STATE_Next() (the device sends only a few before they are
 *        acknowledged, so this costs a bounded amount of memory).
 * @param handle A handle from ConnectA().
 * @return 0, 50 (ERROR_NOT_SUPPORTED) from a device without the operation,
 *         or a code of a call on a handle.
 */
OLVANE_API uint32_t STATE_Subscribe(uint32_t handle);

/**
 * @brief The next change of a subscribed handle, waiting for it up to
 *        timeoutMs. Acknowledges what it read by itself; an operator key's
 *        acknowledgement feeds the watchdog like any of its requests, and
 *        while the device has a watchdog it sends a frame at half its time
 *        when nothing changed, which this call acknowledges without
 *        returning it. So a reader that calls this at least that often keeps
 *        the watchdog fed, and one that stops lets it trip.
 *
 *        A reader that lags is never told a change silently wrong: the
 *        device folds the changes it could not send into one whose
 *        OLVANE_STATE_LOST word says how many were folded away, with
 *        OLVANE_FLAG_SNAPSHOT set, and every word holds the state then.
 *        The handle is held while the call waits: another thread's call on
 *        it waits behind it (and returns 1460 past its own 250 ms).
 * @param handle A handle on which STATE_Subscribe() succeeded.
 * @param timeoutMs How long to wait for a change, at most 10000 (a longer
 *        time is taken as 10000); 0 takes only what has already arrived.
 * @param words Receives the change's words, OLVANE_STATE_ indexes; may be
 *        null when *wordCount is 0.
 * @param wordCount Points at the room in words; set to OLVANE_STATE_WORDS,
 *        the count this library knows (it fills the smaller of the two).
 * @param volts Receives the set volts of channels 0 to 3 in order (a channel
 *        the key may not see reads 0); may be null when *voltCount is 0.
 * @param voltCount Points at the room in volts; set to 4.
 * @return 0 with the words and volts written, 1460 (ERROR_TIMEOUT) when no
 *         change came in time (the session goes on), 87
 *         (ERROR_INVALID_PARAMETER) for a null count, a null array with room,
 *         or a handle not subscribed, or a code of a call on a handle.
 */
OLVANE_API uint32_t STATE_Next(uint32_t handle, uint32_t timeoutMs, uint64_t *words,
                               uint32_t *wordCount, double *volts, uint32_t *voltCount);

#ifdef __cplusplus
}
#endif

#endif
