// Big-endian byte primitives under the frame and payload codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::protocol {

// Big-endian appenders for payloads.
void putU16(std::vector<uint8_t> &out, uint16_t v);
void putU32(std::vector<uint8_t> &out, uint32_t v);
void putI32(std::vector<uint8_t> &out, int32_t v);
void putF64(std::vector<uint8_t> &out, double v);
// Appends `text` cut or NUL-padded to exactly `width` bytes.
void putFixedText(std::vector<uint8_t> &out, std::string_view text, size_t width);

// Bounds-checked big-endian reader over a payload. Every getter returns false
// and leaves the position unchanged when fewer bytes remain than it needs.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    bool u16(uint16_t &v);
    bool u32(uint32_t &v);
    bool i32(int32_t &v);
    bool f64(double &v);
    bool bytes(size_t n, std::span<const uint8_t> &out);
    // Fixed-width ASCII field, NUL padding stripped.
    bool fixedText(size_t width, std::string &out);
    size_t remaining() const { return data_.size() - pos_; }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

} // namespace olvane::protocol
