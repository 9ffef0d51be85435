#include "failsafe/StateFile.h"

#include "base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace olvane::device {

namespace {

constexpr std::string_view kHeader = "olvane-device state";
constexpr int kVersion = 1;
constexpr size_t kLines = 7;

// FNV-1a: catches a flipped or torn byte; the file guards against accidents,
// not against someone who may write the folder (stateDirProblem keeps them out).
uint64_t checksum(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Volts in hexadecimal floating point: exact, so a restart gives back the
// very value that was set.
std::string voltsText(double volts) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, volts, std::chars_format::hex);
    return std::string(text, result.ptr);
}

template <typename T> bool parse(std::string_view text, T &value, int base) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parseVolts(std::string_view text, double &value) {
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// The value of a "KEY VALUE" line; nothing when the key differs.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        return std::nullopt;
    return line.substr(key.size() + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Reads the fields of the lines a state file has; the caller checks the rest.
std::string parseFields(const std::vector<std::string_view> &lines, std::string_view serial,
                        SavedState &state) {
    const auto owner = field(lines[1], "serial");
    if (!owner)
        return "no serial";
    if (*owner != serial)
        return "of serial " + std::string(*owner) + ", not " + std::string(serial);
    const auto direction = field(lines[2], "direction");
    const auto latch = field(lines[3], "latch");
    if (!direction || !latch || !parse(*direction, state.direction, 16) ||
        !parse(*latch, state.latch, 16))
        return "garbled lines";
    const auto volts = field(lines[4], "volts");
    const auto each = volts ? split(*volts, ' ') : std::vector<std::string_view>{};
    if (each.size() != kChannelCount)
        return "garbled volts";
    for (size_t i = 0; i < each.size(); ++i)
        if (!parseVolts(each[i], state.volts[i]))
            return "garbled volts";
    const auto enabled = field(lines[5], "enabled");
    if (!enabled || (*enabled != "0" && *enabled != "1"))
        return "garbled enable";
    state.enabled = *enabled == "1";
    return {};
}

} // namespace

std::string encodeState(std::string_view serial, const SavedState &state) {
    std::string text = std::string(kHeader) + " " + std::to_string(kVersion) + "\n";
    text += "serial " + std::string(serial) + "\n";
    text += "direction " + hex(state.direction & kLineMask, 4) + "\n";
    text += "latch " + hex(state.latch & kLineMask, 4) + "\n";
    text += "volts";
    for (const double v : state.volts)
        text.append(" ").append(voltsText(v));
    text += "\nenabled " + std::string(state.enabled ? "1" : "0") + "\n";
    text += "check " + hex(checksum(text), 16) + "\n";
    return text;
}

std::optional<SavedState> decodeState(std::string_view serial, std::string_view text,
                                      std::string &why) {
    if (text.size() > kMaxStateFileSize) {
        why = "longer than " + std::to_string(kMaxStateFileSize) + " bytes";
        return std::nullopt;
    }
    // The version first: a later one may be laid out in another way.
    const auto version = field(text.substr(0, text.find('\n')), kHeader);
    if (!version) {
        why = "not a state file";
        return std::nullopt;
    }
    if (*version != std::to_string(kVersion)) {
        why = "version " + std::string(*version).substr(0, 16) + ", this device reads " +
              std::to_string(kVersion);
        return std::nullopt;
    }
    if (text.back() != '\n') {
        why = "cut short";
        return std::nullopt;
    }
    const auto lines = split(text.substr(0, text.size() - 1), '\n');
    if (lines.size() != kLines) {
        why = lines.size() < kLines ? "cut short" : "garbled: too many lines";
        return std::nullopt;
    }
    const auto check = field(lines.back(), "check");
    const std::string_view body = text.substr(0, text.size() - lines.back().size() - 1);
    if (!check || *check != hex(checksum(body), 16)) {
        why = "garbled: its checksum does not match";
        return std::nullopt;
    }
    SavedState state;
    why = parseFields(lines, serial, state);
    if (why.empty() && encodeState(serial, state) != text)
        why = "garbled: not as this device writes it";
    if (!why.empty())
        return std::nullopt;
    return state;
}

std::string stateFileName(std::string_view serial) {
    std::string name;
    for (const char c : serial) {
        const auto byte = static_cast<uint8_t>(c);
        if (std::isalnum(byte) || c == '-' || c == '_')
            name += c;
        else
            name.append("%").append(hex(byte, 2));
    }
    return name + ".state";
}

namespace {

// Whoever may write a state decides the outputs at the next start: only root
// or this user may own `path`, and neither its group nor others may write it.
std::string writerProblem(const std::string &path, const struct stat &status, const char *chmodTo) {
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return path + " belongs to user " + std::to_string(status.st_uid) +
               ": it must belong to root or to the user this runs as";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
        return path + " has mode " + mode + ": its group and others must not write it (chmod " +
               chmodTo + " " + path + ")";
    }
    return {};
}

} // namespace

// A file or folder someone other than root or this user may write: no errno.
constexpr int kWritableByOthers = -100;

Result<void> checkStateDir(const std::string &dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0)
        return Failure{errno, dir + ": " + std::strerror(errno)};
    if (!S_ISDIR(status.st_mode))
        return Failure{ENOTDIR, dir + " is not a folder"};
    if (std::string problem = writerProblem(dir, status, "755"); !problem.empty())
        return Failure{kWritableByOthers, std::move(problem)};
    return {};
}

Result<SavedState> loadState(const std::string &dir, std::string_view serial) {
    const std::string path = dir + "/" + stateFileName(serial);
    base::ReadRules rules;
    rules.limit = kMaxStateFileSize;
    rules.followLinks = false;
    rules.check = [&path](const struct stat &status) -> Result<void> {
        if (std::string problem = writerProblem(path, status, "644"); !problem.empty())
            return Failure{kWritableByOthers, std::move(problem)};
        return {};
    };
    Result<std::string> text = base::readRegularFile(path, rules);
    if (!text) {
        // An errno's text names no path; the reader's own refusals do.
        const int error = text.code();
        if (error <= 0)
            return text.failure();
        return Failure{error,
                       path + ": " +
                           (error == ELOOP ? std::string("is a symbolic link") : text.text())};
    }
    std::string why;
    std::optional<SavedState> state = decodeState(serial, *text, why);
    if (!state)
        return Failure{EINVAL, path + " is " + why};
    return *state;
}

namespace {

int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        text.remove_prefix(static_cast<size_t>(done));
    }
    return 0;
}

int syncFolder(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

int saveState(const std::string &dir, std::string_view serial, const SavedState &state) {
    const std::string path = dir + "/" + stateFileName(serial);
    const std::string temporary = path + ".new";
    // Whatever stands at the temporary's name goes first, and the file is made
    // anew: a FIFO or a link put there must neither block the save nor take it.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return errno;
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, encodeState(serial, state));
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return syncFolder(dir);
}

} // namespace olvane::device
