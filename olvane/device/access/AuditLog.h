// The audit trail on standard error (the journal under systemd): one line per
// session started or refused, request refused, session ended by the device and
// failure of the hardware. Refusals are rate-limited per address, hardware
// failures per attribute or line, and both in all, so a flood of bad
// connections or a client repeating a failing request cannot fill the disk; a
// line later says how many were left out. Control bytes in a line (a CR or
// an escape from a file's text, say) are written as \xHH, and a backslash as
// \\, so one event is one line of plain text.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olvane::device {

class AuditLog {
public:
    using Clock = std::chrono::steady_clock;

    // At most kPerAddress lines per address (or per attribute or line of the
    // hardware) and kInAll in all per window.
    static constexpr int kPerAddress = 5;
    static constexpr int kInAll = 50;
    static constexpr std::chrono::seconds kWindow{60};

    explicit AuditLog(std::FILE *out = stderr) : out_(out) {}

    // "session started peer=ADDR key=NAME role=ROLE" and the like: never limited.
    void event(std::string_view line);
    // A refusal from peer ("session refused peer=ADDR reason=..."): limited.
    void refusal(const std::string &peer, std::string_view line);
    // "hardware failure WHERE error=WHY", WHERE "attribute=PATH" or
    // "line=...", WHY the errno text: limited per WHERE.
    void hardwareFailure(const std::string &where, std::string_view why);

    // "state save failed file=PATH error=WHY" when a device's state file
    // cannot be written, and "state saved again file=PATH" when it can be
    // again: once each way (the writer tells), limited per file.
    void stateSaveFailed(const std::string &file, std::string_view why);
    void stateSavedAgain(const std::string &file);

private:
    struct Window {
        Clock::time_point start;
        int written = 0;
        int dropped = 0;
    };
    bool admit(Window &w, Clock::time_point now, int limit, std::string_view what);
    // Writes the line unless the source's window or the one in all is full.
    void limited(const std::string &source, std::string_view what, std::string_view line);

    std::FILE *out_;
    std::unordered_map<std::string, Window> perSource_; // addresses, attributes, lines
    Window all_;
};

} // namespace olvane::device
