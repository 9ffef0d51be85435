// Reading and writing single-value sysfs attributes, keeping errno so a
// refused write becomes a status code instead of an exception.
#pragma once

#include <optional>
#include <string>

namespace olvane::device {

// The attribute's text without trailing whitespace; nothing when it cannot
// be read.
std::optional<std::string> readAttribute(const std::string &path);
// 0 or the errno of the failed open or write.
int writeAttribute(const std::string &path, const std::string &text);

} // namespace olvane::device
