// The worked examples of docs/protocol.md against the codec: every hex block
// there must be exactly the bytes the codec makes for the messages its text
// describes, and must decode back whole, so the document cannot drift from
// the wire.
#include "protocol/Discovery.h"
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

using namespace olvane;
using namespace olvane::protocol;

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of each fenced block after the "Worked examples" heading.
std::vector<Bytes> hexBlocks(const std::string &path) {
    // A path that cannot be opened gives no lines and so no blocks, which the count check in the
    // test then reports.
    std::ifstream in(path);
    std::vector<Bytes> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        // Any second-level heading opens or closes the section. Deeper headings do not match,
        // since their third character is # and not a space, so examples may have headings of their
        // own.
        if (line.starts_with("## ")) {
            inSection = line == "## Worked examples";
            continue;
        }
        if (!inSection)
            continue;
        // The fence is matched by its start, so a language name after it does no harm. Opening one
        // adds a new block, closing one only ends it, and text between blocks is passed over.
        if (line.starts_with("```")) {
            inBlock = !inBlock;
            if (inBlock)
                blocks.emplace_back();
            continue;
        }
        if (inBlock) {
            // Words are split at white space and read in base 16, so each has to be a single byte:
            // "4F 4C" gives 0x4F and 0x4C. A word that does not start as a number makes stoul
            // throw, which fails the test.
            std::istringstream words(line);
            for (std::string word; words >> word;)
                blocks.back().push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return blocks;
}

// Requests and successful replies without a payload come out the same, because the status defaults
// to Success. A payload can be given only after an explicit status, which is why requests with
// fields name Success too.
Bytes frame(Op op, uint32_t id, uint32_t status = code::Success, const Bytes &payload = {}) {
    Bytes out;
    encodeFrame(static_cast<uint8_t>(op), id, status, payload, out);
    return out;
}

// For codes that have no Op value, such as 0x7F in the unknown operation example.
Bytes frame(uint8_t op, uint32_t id, uint32_t status) {
    Bytes out;
    encodeFrame(op, id, status, {}, out);
    return out;
}

// Appends the parts from left to right; the comma fold guarantees that order, which is the order
// on the wire.
template <typename... Parts> Bytes join(const Parts &...parts) {
    Bytes out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

Bytes u32(uint32_t v) {
    Bytes out;
    putU32(out, v);
    return out;
}

Bytes i32(int32_t v) {
    Bytes out;
    putI32(out, v);
    return out;
}

Bytes f64(double v) {
    Bytes out;
    putF64(out, v);
    return out;
}

// Text instead of raw vectors, so that a mismatch prints in the same form as the document.
std::string hex(const Bytes &bytes) {
    std::string text;
    // Two digits, a space and the terminating NUL.
    char byte[4];
    for (const uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

// What one block of the document must contain. Blocks and rows are paired by position only; the
// name serves the failure message, so a row put in the wrong place is compared with another
// example's bytes.
struct Example {
    const char *name;
    Bytes bytes;
    // Chooses how the block is decoded after its bytes have been compared.
    bool frames; // TCP frames; otherwise discovery datagrams
};

// In the document's order; the request ids go on as in one session.
const Example kExamples[] = {
    {"HELLO and its reply",
     join(frame(Op::Hello, 1),
          frame(Op::Hello, 1, code::Success,
                encodeIdentity({"OLV-000001", "OLV-DIO16-DA4", 1 << 16, 4, 1}))),
     true},
    {"HELLO refused", frame(Op::Hello, 1, code::Busy), true},
    {"DIO_READ_DIRECTION",
     join(frame(Op::DioReadDirection, 2),
          frame(Op::DioReadDirection, 2, code::Success, u32(0xFF00))),
     true},
    {"DIO_READ_ALL",
     join(frame(Op::DioReadAll, 3), frame(Op::DioReadAll, 3, code::Success, u32(0x3CA5))), true},
    {"DIO_WRITE_ALL",
     join(frame(Op::DioWriteAll, 4, code::Success, u32(0x5A)), frame(Op::DioWriteAll, 4)), true},
    {"DIO_CONFIGURE",
     join(frame(Op::DioConfigure, 5, code::Success, join(u32(0xA5), u32(0xFF00))),
          frame(Op::DioConfigure, 5)),
     true},
    {"DAC_GET_RANGE",
     join(frame(Op::DacGetRange, 6, code::Success, i32(1)),
          frame(Op::DacGetRange, 6, code::Success, join(f64(0.0), f64(5.0))),
          frame(Op::DacGetRange, 6, code::InvalidParameter)),
     true},
    {"DAC_OUTPUT_V",
     join(frame(Op::DacOutputV, 7, code::Success, join(i32(-1), f64(2.5))),
          frame(Op::DacOutputV, 7)),
     true},
    {"DAC_ENABLE", join(frame(Op::DacEnable, 8), frame(Op::DacEnable, 8)), true},
    {"PING",
     join(frame(Op::Ping, 9, code::Success, {1, 2, 3, 4}),
          frame(Op::Ping, 9, code::Success, {1, 2, 3, 4})),
     true},
    {"unknown operation",
     join(frame(0x7F, 10, code::Success), frame(0x7F, 10, code::InvalidFunction)), true},
    {"DIO_WRITE_MASKED",
     join(frame(Op::DioWriteMasked, 11, code::Success, join(u32(0x0005), u32(0x0001))),
          frame(Op::DioWriteMasked, 11)),
     true},
    {"DIO_WAIT_CHANGE",
     join(frame(Op::DioWaitChange, 12, code::Success, join(u32(0x3CA5), u32(200))),
          frame(Op::DioWaitChange, 12, code::Success, u32(0x3CA4))),
     true},
    {"DIO_WAIT_CHANGE on firmware 1.0.0",
     join(frame(Op::DioWaitChange, 13, code::Success, join(u32(0x3CA4), u32(200))),
          frame(Op::DioWaitChange, 13, code::InvalidFunction)),
     true},
    {"DIO_PULSE",
     join(frame(Op::DioPulse, 14, code::Success, join(u32(0x0003), u32(0x0001), u32(500))),
          frame(Op::DioPulse, 14)),
     true},
    {"WATCHDOG_STATUS",
     join(frame(Op::WatchdogStatus, 15), frame(Op::WatchdogStatus, 15, code::Success,
                                               encodeReply(WatchdogReply{2000, 0, 1, 1, 2300}))),
     true},
    {"DIO_WRITE_ALL while tripped",
     join(frame(Op::DioWriteAll, 16, code::Success, u32(0x0001)),
          frame(Op::DioWriteAll, 16, code::NotReady)),
     true},
    {"WATCHDOG_CLEAR", join(frame(Op::WatchdogClear, 17), frame(Op::WatchdogClear, 17)), true},
    {"DIO_WRITE_OUTPUTS",
     join(frame(Op::DioWriteOutputs, 18, code::Success, join(u32(0x0003), u32(0x0001))),
          frame(Op::DioWriteOutputs, 18)),
     true},
    {"DIO_WRITE_OUTPUTS refused",
     join(frame(Op::DioWriteOutputs, 19, code::Success, join(u32(0x0101), u32(0x0101))),
          frame(Op::DioWriteOutputs, 19, code::InvalidParameter)),
     true},
    {"DIO_CONFIGURE_MASKED",
     join(frame(Op::DioConfigureMasked, 20, code::Success,
                join(u32(0x0300), u32(0x0100), u32(0x0000))),
          frame(Op::DioConfigureMasked, 20)),
     true},
    {"DAC_GET_OUTPUT_V",
     join(frame(Op::DacGetOutputV, 21, code::Success, i32(-1)),
          frame(Op::DacGetOutputV, 21, code::Success,
                encodeReply(DacOutputsReply{1, {2.5, 2.5, 2.5, 2.5}}))),
     true},
    {"DIO_READ_LATCH",
     join(frame(Op::DioReadLatch, 22), frame(Op::DioReadLatch, 22, code::Success, u32(0x015A))),
     true},
    {"DAC_DISABLE", join(frame(Op::DacDisable, 23), frame(Op::DacDisable, 23)), true},
    {"DEVICE_NAMES",
     join(frame(Op::DeviceNames, 24, code::Success, u32(3)),
          frame(Op::DeviceNames, 24, code::Success, encodeReply(NameReply{0x00010008, "pump"}))),
     true},
    {"STATE_SUBSCRIBE",
     join(frame(Op::StateSubscribe, 25),
          frame(Op::StateSubscribe, 25, code::Success,
                encodeReply(StateReply{
                    1,
                    5000000,
                    0,
                    kChangedAll,
                    0x005A,
                    0x015A,
                    0xFF00,
                    {2.5, 2.5, 2.5, 2.5},
                    kStateEnabled | kStateSnapshot | 0xF << kStateChannelsShift,
                    0xFFFF,
                    1}))),
     true},
    {"STATE_CHANGE",
     frame(Op::StateChange, kPushedId, code::Success,
           encodeReply(
               StateReply{2,
                          5001250,
                          0,
                          kChangedLevels | kChangedLatch,
                          0x005B,
                          0x015B,
                          0xFF00,
                          {2.5, 2.5, 2.5, 2.5},
                          kStateEnabled | 0xF << kStateChannelsShift,
                          0xFFFF,
                          1})),
     true},
    {"STATE_ACK", frame(Op::StateAck, 26, code::Success, u32(2)), true},
    {"STATE_CHANGE after lost changes",
     frame(Op::StateChange, kPushedId, code::Success,
           encodeReply(
               StateReply{3,
                          5250000,
                          5,
                          kChangedLevels | kChangedLatch,
                          0x0000,
                          0x0100,
                          0xFF00,
                          {2.5, 2.5, 2.5, 2.5},
                          kStateEnabled | kStateSnapshot | 0xF << kStateChannelsShift,
                          0xFFFF,
                          1})),
     true},
    {"discovery", join(encodeProbe(0x11223344), encodeReply({0x11223344, 47800, "OLV-000001"})),
     false},
};

} // namespace

TEST(WorkedExamples, EveryHexBlockIsWhatTheCodecMakes) {
    // The path comes from a macro that the build has to define.
    const auto blocks = hexBlocks(OLVANE_PROTOCOL_DOC);
    // Must stop the test, not just note the failure: the loop below uses the block's index on
    // kExamples and would run past its end if the document had more blocks.
    ASSERT_EQ(blocks.size(), std::size(kExamples)) << "one row here per example there";
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Example &example = kExamples[i];
        SCOPED_TRACE(example.name);
        EXPECT_EQ(hex(blocks[i]), hex(example.bytes));
        if (!example.frames) {
            // The probe and the reply stand back to back. The size is asserted first because
            // taking first() or last() of a shorter span is undefined.
            ASSERT_EQ(blocks[i].size(), 2 * kDatagramSize);
            const std::span<const uint8_t> bytes(blocks[i]);
            EXPECT_EQ(decodeProbe(bytes.first(kDatagramSize)), 0x11223344u);
            const auto reply = decodeReply(bytes.last(kDatagramSize));
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->serial, "OLV-000001");
            continue;
        }
        std::span<const uint8_t> rest(blocks[i]);
        // Takes frames off the front until nothing is left. DIO_READ_ALL has 36 bytes: the request
        // takes 16, the reply 16 + 4, and the rest is empty. A cut-off tail gives NeedMore, and
        // the assertion then leaves the test instead of looping on the same bytes.
        while (!rest.empty()) {
            Frame decoded;
            size_t consumed = 0;
            ASSERT_EQ(decodeFrame(rest, decoded, consumed), DecodeResult::Complete);
            rest = rest.subspan(consumed);
        }
    }
}
