// One device's saved state in a file of its own, <dir>/<serial>.state: a few
// lines of text that name the format's version and the device's serial and
// end in a checksum of the rest. A file is taken only when it is exactly what
// this code writes for that serial, so a torn, garbled, foreign or older file,
// one too big or anything that is no regular file never becomes a state.
#pragma once

#include "base/Result.h"
#include "failsafe/SavedState.h"

#include <optional>
#include <string>
#include <string_view>

namespace olvane::device {

// A state file is well under this; a longer one is refused unread.
inline constexpr size_t kMaxStateFileSize = 1024;

// The text of a state file for `serial`.
std::string encodeState(std::string_view serial, const SavedState &state);
// The state `text` holds when it is exactly encodeState(serial, ...) of it;
// otherwise nothing, and `why` says what is wrong.
std::optional<SavedState> decodeState(std::string_view serial, std::string_view text,
                                      std::string &why);

// The file name a serial keeps its state in: letters, digits, '-' and '_'
// as they are, every other byte as %XX, then ".state".
std::string stateFileName(std::string_view serial);

// Nothing when the state folder will do, otherwise why not: it must be a
// folder (a link to one will do) belonging to root or to this user, which
// neither its group nor others may write, since whoever can write there
// decides the outputs at the next start.
Result<void> checkStateDir(const std::string &dir);

// The serial's state in `dir`, read and checked, or why the file was not
// taken: code ENOENT when there is none yet (the first start with this
// folder). Read through the one bounded reader (base/RegularFile), so it
// never waits: a FIFO or device there is refused without being read, and a
// link is not followed. The file is held to the folder's rule: root's or
// this user's, and written by neither its group nor others.
Result<SavedState> loadState(const std::string &dir, std::string_view serial);

// Replaces the serial's file atomically: a temporary file written, flushed to
// the disk and renamed over the old one, then the folder flushed, so the file
// holds the old state or the new one whenever the process or the power goes.
// The temporary (<file>.new) is made afresh, without following a link or
// waiting on a FIFO that stands there. Returns 0 or the errno of the step
// that failed (the old file then stays).
int saveState(const std::string &dir, std::string_view serial, const SavedState &state);

} // namespace olvane::device
