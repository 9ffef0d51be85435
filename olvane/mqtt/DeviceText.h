// Text a device sends (serial, model) made safe before it reaches JSON, a
// topic or the log. A device, or anything answering in its place, may send any
// bytes: none of them may stop the bridge or pass into a topic as a level or
// a wildcard.
#pragma once

#include <string>
#include <string_view>

namespace olvane::mqtt {

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// The text for one log line: control characters, DEL and bytes that are not
// UTF-8 escaped as \xNN, a backslash doubled.
std::string printable(std::string_view text);

// A serial as Home Assistant ids take it: [a-zA-Z0-9_-], others become '_'.
// Several serials map to one such id ("OLV/1", "OLV+1", "OLV_1").
std::string discoveryId(std::string_view serial);

// The serial's id in topics: the serial itself when Home Assistant takes it
// as it is, otherwise hashedTopicId(serial), so that no two serials share one.
std::string topicId(std::string_view serial);

// discoveryId(serial), '-' and eight hex digits of a hash of the serial's raw
// bytes: the same on every start, and distinct for distinct serials short of a
// 32-bit hash collision. The id for a serial whose plain id another device
// holds.
std::string hashedTopicId(std::string_view serial);

} // namespace olvane::mqtt
