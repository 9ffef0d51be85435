#include "AuditLog.h"

namespace olvane::device {

namespace {

// The table of addresses is bounded too: past this size it starts afresh.
constexpr size_t kMaxAddresses = 4096;

} // namespace

void AuditLog::event(std::string_view line) {
    std::fprintf(out_, "olvane-device: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out_);
}

bool AuditLog::admit(Window &w, Clock::time_point now, int limit, std::string_view who) {
    if (now - w.start >= kWindow) {
        if (w.dropped > 0) {
            std::fprintf(out_, "olvane-device: %d refusals %.*s left out of this log\n", w.dropped,
                         static_cast<int>(who.size()), who.data());
        }
        w = Window{now, 0, 0};
    }
    if (w.written >= limit) {
        ++w.dropped;
        return false;
    }
    ++w.written;
    return true;
}

void AuditLog::refusal(const std::string &peer, std::string_view line) {
    const auto now = Clock::now();
    if (perAddress_.size() >= kMaxAddresses && !perAddress_.contains(peer))
        perAddress_.clear();
    auto [it, added] = perAddress_.try_emplace(peer, Window{now, 0, 0});
    if (!admit(it->second, now, kPerAddress, "from " + peer) || !admit(all_, now, kInAll, "in all"))
        return;
    event(line);
}

} // namespace olvane::device
