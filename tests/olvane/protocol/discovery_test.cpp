/*
 * Pins the discovery datagrams byte by byte and checks that the decoders accept no near miss.
 * Expected bytes are written out by hand, so an encoder and decoder that changed together would
 * still fail. The refusal tests start from a good datagram and spoil one thing at a time, through
 * helpers that take their vector by value and leave the original intact.
 */
#include "protocol/Discovery.h"

#include <gtest/gtest.h>

#include <vector>

using namespace olvane::protocol;

namespace {

std::vector<uint8_t> bytesOf(const Datagram &d) {
    return {d.begin(), d.end()};
}

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
    bytes.at(index) = value;
    return bytes;
}

// Cuts the tail or pads it with zeros, so a lengthened datagram differs from the good one in its
// size alone.
std::vector<uint8_t> resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

} // namespace

TEST(Discovery, ProbeLayout) {
    const auto probe = encodeProbe(0x11223344);
    // Magic in bytes 0 to 3, version in 4, type in 5, two zero bytes, then the nonce with its high
    // byte first; the elements not listed are zero.
    const Datagram expected{0x4F, 0x4C, 0x56, 0x44, 0x01, 0x01, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(probe, expected);
    EXPECT_EQ(decodeProbe(probe), 0x11223344u);
}

TEST(Discovery, ReplyLayoutAndRoundTrip) {
    const auto reply = encodeReply({0xCAFEBABE, 47800, "OLV-000001"});
    EXPECT_EQ(reply[5], kReplyType);
    EXPECT_EQ(reply[12], 0xBA); // port 47800 = 0xBAB8
    EXPECT_EQ(reply[13], 0xB8);
    // The serial's field runs from byte 16 to 31, so ten characters end at byte 25 and zeros
    // follow.
    EXPECT_EQ(reply[16], 'O');
    EXPECT_EQ(reply[31], 0);
    const auto back = decodeReply(reply);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nonce, 0xCAFEBABEu);
    EXPECT_EQ(back->port, 47800);
    EXPECT_EQ(back->serial, "OLV-000001");
}

TEST(Discovery, MalformedDatagramsAreRefused) {
    const auto probe = bytesOf(encodeProbe(5));
    const auto reply = bytesOf(encodeReply({5, 1234, "OLV-000001"}));
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte short", resized(probe, kDatagramSize - 1)},
        {"one byte long", resized(probe, kDatagramSize + 1)},
        {"bad magic", withByte(probe, 0, 'X')},
        {"frame magic", withByte(probe, 3, 'N')},
        {"version 0", withByte(probe, 4, 0)},
        {"version 2", withByte(probe, 4, 2)},
        {"type 0", withByte(probe, 5, 0)},
        {"reply given as a probe", reply},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeProbe(c.bytes));
    }
    EXPECT_FALSE(decodeReply(probe));
    EXPECT_FALSE(decodeReply(resized(reply, kDatagramSize - 1)));
    EXPECT_FALSE(decodeReply(resized(reply, kDatagramSize + 1)));
    EXPECT_FALSE(decodeReply(withByte(reply, 1, 0)));
    EXPECT_FALSE(decodeReply(withByte(reply, 4, 9)));
}

TEST(Discovery, SerialFillsItsWholeFieldWithoutNul) {
    // Twenty characters for a field of sixteen: Q to T are dropped, and no byte is kept back for a
    // terminator.
    const auto reply = encodeReply({1, 2, "ABCDEFGHIJKLMNOPQRST"});
    const auto back = decodeReply(reply);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, "ABCDEFGHIJKLMNOP");
}
