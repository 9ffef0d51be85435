#include "access/AuditLog.h"

namespace olvane::device {

namespace {

// The table of addresses is bounded too: past this size it starts afresh.
constexpr size_t kMaxAddresses = 4096;

} // namespace

void AuditLog::event(std::string_view line) {
    std::fprintf(out_, "olvane-device: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out_);
}

bool AuditLog::admit(Window &w, Clock::time_point now, int limit, std::string_view what) {
    if (now - w.start >= kWindow) {
        if (w.dropped > 0) {
            std::fprintf(out_, "olvane-device: %d %.*s left out of this log\n", w.dropped,
                         static_cast<int>(what.size()), what.data());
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

void AuditLog::limited(const std::string &source, std::string_view what, std::string_view line) {
    const auto now = Clock::now();
    if (perSource_.size() >= kMaxAddresses && !perSource_.contains(source))
        perSource_.clear();
    auto [it, added] = perSource_.try_emplace(source, Window{now, 0, 0});
    if (!admit(it->second, now, kPerAddress, what) || !admit(all_, now, kInAll, "lines in all"))
        return;
    event(line);
}

void AuditLog::refusal(const std::string &peer, std::string_view line) {
    limited(peer, "refusals from " + peer, line);
}

void AuditLog::hardwareFailure(const std::string &where, std::string_view why) {
    limited(where, "hardware failures " + where,
            "hardware failure " + where + " error=" + std::string(why));
}

} // namespace olvane::device
