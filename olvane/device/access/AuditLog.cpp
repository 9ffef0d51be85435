#include "access/AuditLog.h"

namespace olvane::device {

namespace {

// The table of addresses is bounded too: past this size it starts afresh.
constexpr size_t kMaxAddresses = 4096;

// Bytes below 0x20, DEL and the backslash as escapes; the rest as they are.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

void writeLine(std::FILE *out, std::string_view line) {
    const std::string text = printable(line);
    std::fprintf(out, "olvane-device: %s\n", text.c_str());
    std::fflush(out);
}

} // namespace

void AuditLog::event(std::string_view line) {
    writeLine(out_, line);
}

bool AuditLog::admit(Window &w, Clock::time_point now, int limit, std::string_view what) {
    if (now - w.start >= kWindow) {
        if (w.dropped > 0)
            writeLine(out_, std::to_string(w.dropped) + " " + std::string(what) +
                                " left out of this log");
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

void AuditLog::stateSaveFailed(const std::string &file, std::string_view why) {
    limited("state " + file, "state save lines of " + file,
            "state save failed file=" + file + " error=" + std::string(why) +
                "; the device serves on and tries again at least once a second");
}

void AuditLog::stateSavedAgain(const std::string &file) {
    limited("state " + file, "state save lines of " + file, "state saved again file=" + file);
}

} // namespace olvane::device
