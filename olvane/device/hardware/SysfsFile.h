// Reading and writing single-value sysfs attributes, keeping errno so a
// refused write becomes a status code instead of an exception. Attributes are
// opened through base/RegularFile.h, without blocking, and must be regular
// files: a FIFO or a device in their place would otherwise hold an open or a
// read for good.
#pragma once

#include "base/RegularFile.h"

#include <optional>
#include <string>

namespace olvane::device {

// Not an errno: what writeAttribute returns when the path is no regular file.
constexpr int kNotRegularFile = base::kNotRegularFile;

// The attribute's text without trailing whitespace; nothing when it cannot
// be read. Throws std::runtime_error naming the path when something other
// than a regular file stands there, or when it is longer than an attribute.
std::optional<std::string> readAttribute(const std::string &path);
// 0, the errno of the failed open or write, or kNotRegularFile.
int writeAttribute(const std::string &path, const std::string &text);
// What a writeAttribute result means, for messages.
std::string attributeErrorText(int error);

} // namespace olvane::device
