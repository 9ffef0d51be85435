#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

using namespace olvane::protocol;

namespace {

std::vector<uint8_t> frameBytes(uint8_t op, uint32_t id, uint32_t status,
                                std::vector<uint8_t> payload) {
    std::vector<uint8_t> out;
    encodeFrame(op, id, status, payload, out);
    return out;
}

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
    bytes.at(index) = value;
    return bytes;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

} // namespace

TEST(Frame, EncodesHeaderBigEndian) {
    const auto bytes = frameBytes(0x12, 0x01020304, 0x0A0B0C0D, {0xDE, 0xAD});
    // Magic in bytes 0 to 3, version in 4, op in 5, payload length in 6 and 7, request id in 8 to
    // 11, status in 12 to 15, then the payload. Here the length is 00 02 for the two bytes DE AD.
    const std::vector<uint8_t> expected{0x4F, 0x4C, 0x56, 0x4E, 0x01, 0x12, 0x00, 0x02, 0x01,
                                        0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0xDE, 0xAD};
    EXPECT_EQ(bytes, expected);
}

TEST(Frame, DecodeTable) {
    const auto hello = frameBytes(0x01, 1, 0, {});
    const auto ping64 = frameBytes(0x30, 7, 0, std::vector<uint8_t>(kMaxPayload, 0x5A));
    // An empty frame whose length field is patched to 65, one past the limit. No payload follows,
    // so a decoder that waited for the announced bytes before checking the length would answer
    // NeedMore instead of Malformed.
    auto oversized = frameBytes(0x30, 7, 0, {});
    oversized[6] = 0x00;
    oversized[7] = kMaxPayload + 1;
    auto huge = oversized;
    huge[6] = 0xFF;
    huge[7] = 0xFF;

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        DecodeResult result;
        // Compared only for Complete; the zeros in the other rows are placeholders.
        size_t consumed;
    };
    // NeedMore is right only while the bytes so far could still begin a valid frame. Three bytes
    // with a wrong third one are already Malformed, although the header is far from whole, and so
    // is a length of 65 as soon as byte 7 is there.
    const Case cases[] = {
        {"empty", {}, DecodeResult::NeedMore, 0},
        {"hello", hello, DecodeResult::Complete, kHeaderSize},
        {"max payload", ping64, DecodeResult::Complete, kHeaderSize + kMaxPayload},
        {"max payload missing one byte", truncated(ping64, kHeaderSize + kMaxPayload - 1),
         DecodeResult::NeedMore, 0},
        {"header missing one byte", truncated(hello, kHeaderSize - 1), DecodeResult::NeedMore, 0},
        {"magic only", truncated(hello, 4), DecodeResult::NeedMore, 0},
        {"bad magic first byte", withByte(hello, 0, 'X'), DecodeResult::Malformed, 0},
        {"bad magic alone", truncated(withByte(hello, 2, 'X'), 3), DecodeResult::Malformed, 0},
        {"bad magic last byte", withByte(hello, 3, 0), DecodeResult::Malformed, 0},
        {"version 0", withByte(hello, 4, 0), DecodeResult::Malformed, 0},
        {"version 2", withByte(hello, 4, 2), DecodeResult::Malformed, 0},
        {"length 65", oversized, DecodeResult::Malformed, 0},
        {"length 65 before the rest arrives", truncated(oversized, 8), DecodeResult::Malformed, 0},
        {"length 65535", huge, DecodeResult::Malformed, 0},
        {"http", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, DecodeResult::Malformed, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        size_t consumed = 0;
        EXPECT_EQ(decodeFrame(c.bytes, frame, consumed), c.result);
        if (c.result == DecodeResult::Complete)
            EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(Frame, RoundTripsFieldsAndLeavesTheNextFrame) {
    // The values need their full width: the id has its top bit set, and 1460 is 0x05B4, which does
    // not fit one byte.
    auto bytes = frameBytes(0x21, 0xFFFFFFFE, 1460, {1, 2, 3});
    const auto second = frameBytes(0x30, 9, 0, {});
    bytes.insert(bytes.end(), second.begin(), second.end());

    Frame frame;
    size_t consumed = 0;
    ASSERT_EQ(decodeFrame(bytes, frame, consumed), DecodeResult::Complete);
    EXPECT_EQ(frame.header.op, 0x21);
    EXPECT_EQ(frame.header.requestId, 0xFFFFFFFEu);
    EXPECT_EQ(frame.header.status, 1460u);
    EXPECT_EQ(frame.payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(consumed, kHeaderSize + 3);

    // The first frame took 16 + 3 = 19 bytes, so the second starts at offset 19. The same Frame is
    // used again on purpose: its payload must come out empty, not still holding 1, 2, 3.
    ASSERT_EQ(decodeFrame(std::span(bytes).subspan(consumed), frame, consumed),
              DecodeResult::Complete);
    EXPECT_EQ(frame.header.op, 0x30);
    EXPECT_TRUE(frame.payload.empty());
}

TEST(Frame, EncoderNeverEmitsAnOversizedFrame) {
    // 74 bytes are offered and 64 are sent. Decoding afterwards shows that the length field was
    // cut along with the payload; a field still saying 74 would be Malformed.
    const auto bytes = frameBytes(0x30, 1, 0, std::vector<uint8_t>(kMaxPayload + 10, 1));
    EXPECT_EQ(bytes.size(), kMaxFrameSize);
    Frame frame;
    size_t consumed = 0;
    EXPECT_EQ(decodeFrame(bytes, frame, consumed), DecodeResult::Complete);
}

TEST(Payload, PutAndReadBackEveryType) {
    std::vector<uint8_t> out;
    putU16(out, 0xBEEF);
    putU32(out, 0xDEADBEEF);
    putI32(out, -1);
    putF64(out, -2.5);
    putFixedText(out, "OLV-000001", kSerialSize);
    ASSERT_EQ(out.size(), 2u + 4 + 4 + 8 + kSerialSize);
    // -2.5 is 0xC004000000000000 in binary64.
    EXPECT_EQ(out[10], 0xC0);
    EXPECT_EQ(out[11], 0x04);

    Reader r(out);
    uint16_t a = 0;
    uint32_t b = 0;
    int32_t c = 0;
    double d = 0;
    std::string text;
    // The reader moves forward with each successful read, so the calls must follow the order of
    // the puts; && keeps that order and stops at the first failure.
    ASSERT_TRUE(r.u16(a) && r.u32(b) && r.i32(c) && r.f64(d) && r.fixedText(kSerialSize, text));
    EXPECT_EQ(a, 0xBEEF);
    EXPECT_EQ(b, 0xDEADBEEFu);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(text, "OLV-000001");
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Payload, ReaderRefusesToReadPastTheEnd) {
    const std::vector<uint8_t> three{1, 2, 3};
    Reader r(three);
    uint32_t v = 0;
    double d = 0;
    std::span<const uint8_t> raw;
    // A refused read must not move the reader. After three refusals the u16 still finds all three
    // bytes and leaves one, which is too few for a second u16 but enough for bytes(1).
    EXPECT_FALSE(r.u32(v));
    EXPECT_FALSE(r.f64(d));
    EXPECT_FALSE(r.bytes(4, raw));
    uint16_t h = 0;
    EXPECT_TRUE(r.u16(h));
    EXPECT_FALSE(r.u16(h));
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_TRUE(r.bytes(1, raw));
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Payload, NonFiniteDoublesKeepTheirBits) {
    for (double v :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<uint8_t> out;
        putF64(out, v);
        double back = 0;
        Reader r(out);
        ASSERT_TRUE(r.f64(back));
        // Compared as integers because a NaN is not equal to itself, and because the sign of a NaN
        // would otherwise go unchecked.
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << v;
    }
}

TEST(Identity, RoundTripAndSizeCheck) {
    const Identity id{"OLV-000042", "OLV-DIO16-DA4", 0x010203, 4, 2};
    const auto bytes = encodeIdentity(id);
    ASSERT_EQ(bytes.size(), kIdentitySize);
    Identity back;
    ASSERT_TRUE(decodeIdentity(bytes, back));
    EXPECT_EQ(back.serial, id.serial);
    EXPECT_EQ(back.model, id.model);
    EXPECT_EQ(back.firmware, id.firmware);
    EXPECT_EQ(back.sessionLimit, 4);
    EXPECT_EQ(back.sessionsInUse, 2);

    // The size has to match exactly: nothing at all, one byte less and one byte more are each
    // refused.
    for (size_t size : {size_t{0}, kIdentitySize - 1, kIdentitySize + 1}) {
        std::vector<uint8_t> wrong(size, 'A');
        EXPECT_FALSE(decodeIdentity(wrong, back)) << size;
    }
}

TEST(Identity, LongTextIsCutToItsField) {
    // The serial is longer than its field and the model is empty, so one record covers both ends:
    // the long text is cut without spilling into the next field, and the empty one reads back as
    // empty.
    const Identity id{std::string(40, 'S'), "", 0, 1, 0};
    const auto bytes = encodeIdentity(id);
    ASSERT_EQ(bytes.size(), kIdentitySize);
    Identity back;
    ASSERT_TRUE(decodeIdentity(bytes, back));
    EXPECT_EQ(back.serial, std::string(kSerialSize, 'S'));
    EXPECT_EQ(back.model, "");
}

TEST(Ops, NamesRoundTripForKnownOpsOnly) {
    int known = 0;
    for (int code = 0; code < 256; ++code) {
        const auto op = static_cast<uint8_t>(code);
        const auto name = opName(op);
        if (!isKnownOp(op)) {
            EXPECT_TRUE(name.empty()) << code;
            continue;
        }
        ++known;
        uint8_t back = 0;
        ASSERT_TRUE(opFromName(name, back)) << name;
        EXPECT_EQ(back, op);
    }
    EXPECT_EQ(known, 22);
    uint8_t op = 0;
    EXPECT_FALSE(opFromName("reboot", op));
    EXPECT_FALSE(opFromName("", op));
    // PING is the one operation whose payload size varies.
    EXPECT_EQ(requestPayloadSize(Op::Ping), -1);
    EXPECT_EQ(requestPayloadSize(Op::DacOutputV), 12);
    EXPECT_EQ(replyPayloadSize(Op::Hello), static_cast<int>(kIdentitySize));
}
