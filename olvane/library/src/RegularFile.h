// Files the library reads for itself (/etc/hosts, scan targets): never one
// that could block a call, never more than a bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace olvane::library {

// The first `limit` bytes of the file at `path` (all of it when shorter), as
// long as it was when opened.
// Nothing when it cannot be opened or is no regular file: a FIFO or a device
// there is refused at once, without waiting for a writer or reading any of it.
std::optional<std::string> readRegularFile(const std::string &path, size_t limit);

} // namespace olvane::library
