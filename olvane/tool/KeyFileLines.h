// The client key file as `olvane key add` changes it: one line a key, the
// previous last line ended first, a rotated key replacing its old line, and
// the file replaced whole, never left half written.
#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

struct ClientKeyLine {
    std::string host;
    std::string name;
    std::string secret; // 64 hex digits
};

// text with line filed: a line of the same HOST and NAME is replaced where it
// stands (any later one of them dropped, as the first match wins anyway),
// otherwise line is added at the end, after the last line is ended.
// replaced says which happened. Comments and other lines are kept as they are.
std::string withClientKey(std::string_view text, const ClientKeyLine &line, bool &replaced);

// Writes text to path as the one step a reader can see: a temporary file in
// the same folder, made 0600 from the start, written, flushed to disk and
// renamed over path. Nothing when done, else the errno and what went wrong
// (naming path).
olvane::Result<void> replaceFile(const std::string &path, std::string_view text);
