#include "protocol/Bytes.h"

#include <algorithm>
#include <bit>

namespace olvane::protocol {

namespace {

uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

} // namespace

void putU16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putI32(std::vector<uint8_t> &out, int32_t v) {
    putU32(out, static_cast<uint32_t>(v));
}

void putF64(std::vector<uint8_t> &out, double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    putU32(out, static_cast<uint32_t>(bits >> 32));
    putU32(out, static_cast<uint32_t>(bits));
}

void putFixedText(std::vector<uint8_t> &out, std::string_view text, size_t width) {
    const size_t n = std::min(text.size(), width);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

bool Reader::u16(uint16_t &v) {
    if (remaining() < 2)
        return false;
    v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
}

bool Reader::u32(uint32_t &v) {
    if (remaining() < 4)
        return false;
    v = loadU32(data_.data() + pos_);
    pos_ += 4;
    return true;
}

bool Reader::i32(int32_t &v) {
    uint32_t u = 0;
    if (!u32(u))
        return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool Reader::f64(double &v) {
    if (remaining() < 8)
        return false;
    const uint64_t bits = static_cast<uint64_t>(loadU32(data_.data() + pos_)) << 32 |
                          loadU32(data_.data() + pos_ + 4);
    v = std::bit_cast<double>(bits);
    pos_ += 8;
    return true;
}

bool Reader::bytes(size_t n, std::span<const uint8_t> &out) {
    if (remaining() < n)
        return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
}

bool Reader::fixedText(size_t width, std::string &out) {
    std::span<const uint8_t> raw;
    if (!bytes(width, raw))
        return false;
    const auto end = std::find(raw.begin(), raw.end(), uint8_t{0});
    out.assign(raw.begin(), end);
    return true;
}

} // namespace olvane::protocol
