// The audit trail on standard error (the journal under systemd): one line per
// session started or refused, request refused and session ended by the device.
// Refusals are rate-limited per address, and in all, so a flood of bad
// connections cannot fill the disk; a line later says how many were left out.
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

    // At most kPerAddress refusal lines per address and kInAll in all per window.
    static constexpr int kPerAddress = 5;
    static constexpr int kInAll = 50;
    static constexpr std::chrono::seconds kWindow{60};

    explicit AuditLog(std::FILE *out = stderr) : out_(out) {}

    // "session started peer=ADDR key=NAME role=ROLE" and the like: never limited.
    void event(std::string_view line);
    // A refusal from peer ("session refused peer=ADDR reason=..."): limited.
    void refusal(const std::string &peer, std::string_view line);

private:
    struct Window {
        Clock::time_point start;
        int written = 0;
        int dropped = 0;
    };
    bool admit(Window &w, Clock::time_point now, int limit, std::string_view who);

    std::FILE *out_;
    std::unordered_map<std::string, Window> perAddress_;
    Window all_;
};

} // namespace olvane::device
