// The one reader of small files that olvane reads for itself: secret files,
// the library's /etc/hosts, scan targets and client keys, and sysfs
// attributes. Every file is opened without blocking (a FIFO or a device in
// its place never holds a call), must be a regular file, is judged on the
// descriptor that was opened (fstat, never the path again, which could have
// changed in between) and is read only up to a bound.
#pragma once

#include "base/Result.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

namespace olvane::base {

// Codes of the reader's own refusals; every other code is an errno.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kTooLong = -2;
inline constexpr int kChanged = -3;

// What becomes of a file longer than the limit.
enum class Overlong {
    Refuse, // a Failure with kTooLong
    Cut,    // its first `limit` bytes
};

struct ReadRules {
    size_t limit = 0;
    Overlong overlong = Overlong::Refuse;
    // False: a symbolic link at the path is refused (ELOOP), as for a
    // service's file that a link could point at another of root's files.
    bool followLinks = true;
    // Judges what was opened by its status before a byte is read; a Failure
    // refuses the file with that Failure.
    std::function<Result<void>(const struct stat &)> check = nullptr;
};

// The text of the regular file at path, or why not:
//   an errno (text: strerror's words) when it cannot be opened or read,
//   kNotRegularFile "PATH is not a regular file",
//   kTooLong "PATH is longer than N bytes" (Overlong::Refuse only),
//   kChanged "PATH changed while it was read" (it grew past the size it had
//     when opened; with Overlong::Cut its first bytes are given instead),
//   or the Failure of rules.check.
// The text is read into one buffer sized once, so that no stray copy of it is
// left in freed memory; a buffer given up is wiped.
Result<std::string> readRegularFile(const std::string &path, const ReadRules &rules);

// A descriptor of the regular file at path, opened with flags (O_RDONLY,
// O_WRONLY | O_TRUNC, ...) and without blocking, which the caller closes; or
// an errno, or kNotRegularFile when something else stands there.
Result<int> openRegularFile(const std::string &path, int flags);

} // namespace olvane::base
