// The typed requests and replies against the field order docs/protocol.md
// gives, written here by hand with the byte primitives: each encodes to
// exactly those bytes, decodes back, and a payload of another size is no
// request at all.
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <variant>

using namespace olvane::protocol;

namespace {

using Bytes = std::vector<uint8_t>;

// Four bytes for each value, in the order given; {0xA5, 0xFF00} becomes 00 00 00 A5 00 00 FF 00.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (const uint32_t v : values)
        putU32(out, v);
    return out;
}

// The channel comes first and is signed, so -1 for all channels goes out as FF FF FF FF ahead of
// the eight bytes of the double.
Bytes channelVolts(int32_t channel, double volts) {
    Bytes out;
    putI32(out, channel);
    putF64(out, volts);
    return out;
}

// A request with the payload it must become, written without the request encoder; two tests below
// walk the same rows.
struct Case {
    Request request;
    Bytes payload;
};

const Case kCases[] = {
    {HelloRequest{}, {}},
    {ReadDirectionRequest{}, {}},
    {ReadAllRequest{}, {}},
    {WriteAllRequest{0x5A}, words({0x5A})},
    {ConfigureRequest{0xA5, 0xFF00}, words({0xA5, 0xFF00})},
    {WriteMaskedRequest{0x0005, 0x0001}, words({0x0005, 0x0001})},
    {WaitChangeRequest{0x00FF, 2000}, words({0x00FF, 2000})},
    {WriteOutputsRequest{0x0003, 0x0001}, words({0x0003, 0x0001})},
    {DacGetRangeRequest{3}, words({3})},
    {DacOutputRequest{kAllChannels, 2.5}, channelVolts(-1, 2.5)},
    {DacEnableRequest{}, {}},
    {ConfigureMaskedRequest{0x0003, 0x0001, 0x0000}, words({0x0003, 0x0001, 0x0000})},
    {DacGetOutputRequest{kAllChannels}, words({0xFFFFFFFF})},
    {ReadLatchRequest{}, {}},
    {DacDisableRequest{}, {}},
    {DeviceNamesRequest{19}, words({19})},
    {PingRequest{{1, 2, 3, 4}}, {1, 2, 3, 4}},
};

} // namespace

TEST(Operations, EachRequestHasTheDocumentedBytesAndDecodesBack) {
    for (const Case &c : kCases) {
        const uint8_t op = opOf(c.request);
        SCOPED_TRACE(std::string(opName(op)));
        EXPECT_EQ(encodeRequest(c.request), c.payload);
        const auto decoded = decodeRequest(op, c.payload);
        ASSERT_TRUE(decoded);
        // The index shows that the same kind of request came back, and encoding it again shows
        // that its fields survived, without needing an equality operator on the request types.
        EXPECT_EQ(decoded->index(), c.request.index());
        EXPECT_EQ(encodeRequest(*decoded), c.payload);
        const int size = requestPayloadSize(static_cast<Op>(op));
        if (size < 0)
            continue; // PING takes any size up to the limit
        // The size table is kept apart from the encoders, so the two are checked against each
        // other here.
        EXPECT_EQ(static_cast<size_t>(size), c.payload.size());
        Bytes longer = c.payload;
        longer.push_back(0);
        EXPECT_FALSE(decodeRequest(op, longer)) << "one byte too many";
        // An empty payload has no last byte to drop, and end() - 1 would be invalid on it.
        if (!c.payload.empty())
            EXPECT_FALSE(decodeRequest(op, Bytes(c.payload.begin(), c.payload.end() - 1)));
    }
}

TEST(Operations, AnUnknownOperationIsKeptForItsAnswer) {
    // An unknown code still yields a request, which carries the code so that a reply can echo it.
    // A known operation with a bad payload yields nothing, as the oversized PING at the end shows.
    const auto decoded = decodeRequest(0x7F, Bytes{1, 2});
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(std::holds_alternative<UnknownRequest>(*decoded));
    EXPECT_EQ(opOf(*decoded), 0x7F);
    EXPECT_FALSE(changesOutputs(*decoded));
    EXPECT_FALSE(decodeRequest(static_cast<uint8_t>(Op::Ping), Bytes(kMaxPayload + 1, 0)));
}

TEST(Operations, OnlyTheWritesChangeOutputs) {
    for (const Case &c : kCases) {
        const bool writes = std::holds_alternative<WriteAllRequest>(c.request) ||
                            std::holds_alternative<ConfigureRequest>(c.request) ||
                            std::holds_alternative<WriteMaskedRequest>(c.request) ||
                            std::holds_alternative<WriteOutputsRequest>(c.request) ||
                            std::holds_alternative<ConfigureMaskedRequest>(c.request) ||
                            std::holds_alternative<DacOutputRequest>(c.request) ||
                            std::holds_alternative<DacEnableRequest>(c.request) ||
                            std::holds_alternative<DacDisableRequest>(c.request);
        EXPECT_EQ(changesOutputs(c.request), writes) << opName(opOf(c.request));
    }
}

TEST(Operations, RepliesDecodeOnlyAtTheirExactSize) {
    WordReply word;
    ASSERT_TRUE(decodeReply(encodeReply(WordReply{0x3CA5}), word));
    EXPECT_EQ(word.word, 0x3CA5u);
    EXPECT_FALSE(decodeReply(Bytes{0, 0, 1}, word));
    EXPECT_EQ(word.word, 0x3CA5u) << "untouched on failure";

    RangeReply range;
    const Bytes bytes = encodeReply(RangeReply{-5.0, 5.0});
    EXPECT_EQ(bytes.size(), 16u);
    ASSERT_TRUE(decodeReply(bytes, range));
    EXPECT_EQ(range.low, -5.0);
    EXPECT_EQ(range.high, 5.0);

    DacOutputsReply dac;
    const Bytes dacBytes = encodeReply(DacOutputsReply{1, {2.5, 0.0, -1.25, 10.0}});
    Bytes expected = words({1});
    for (const double v : {2.5, 0.0, -1.25, 10.0})
        putF64(expected, v);
    EXPECT_EQ(dacBytes, expected) << "enabled, then the four channels in order";
    EXPECT_EQ(replyPayloadSize(Op::DacGetOutputV), 36);
    ASSERT_TRUE(decodeReply(dacBytes, dac));
    EXPECT_EQ(dac.enabled, 1u);
    EXPECT_EQ(dac.volts[2], -1.25);
    EXPECT_FALSE(decodeReply(Bytes(dacBytes.begin(), dacBytes.end() - 8), dac))
        << "one channel short";
    EXPECT_FALSE(decodeReply(words({1}), dac)) << "enabled alone";

    NameReply name;
    const Bytes nameBytes = encodeReply(NameReply{0x9, "pump"});
    EXPECT_EQ(replyPayloadSize(Op::DeviceNames), 36);
    ASSERT_EQ(nameBytes.size(), 36u) << "named, then the name NUL-padded";
    ASSERT_TRUE(decodeReply(nameBytes, name));
    EXPECT_EQ(name.named, 0x9u);
    EXPECT_EQ(name.name, "pump");
    EXPECT_FALSE(decodeReply(Bytes(nameBytes.begin(), nameBytes.end() - 1), name));

    EmptyReply none;
    EXPECT_TRUE(decodeReply(Bytes{}, none));
    EXPECT_FALSE(decodeReply(Bytes{0}, none));
}

namespace {

// The requests a tripped watchdog refuses with 21, as the codes' table of
// docs/protocol.md lists them: every one that changes an output, and only
// those (WATCHDOG_CLEAR, which ends the trip, is served).
template <size_t... I> std::set<std::string> refusedWhenTripped(std::index_sequence<I...>) {
    std::set<std::string> names;
    const auto add = [&names]<typename T>(const T *) {
        if constexpr (!std::is_same_v<T, UnknownRequest> &&
                      !std::is_same_v<T, WatchdogClearRequest>) {
            if (kChangesOutputs<T>) {
                std::string name(T::kName);
                for (char &c : name)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                names.insert(name);
            }
        }
    };
    (add(static_cast<const std::variant_alternative_t<I, Request> *>(nullptr)), ...);
    return names;
}

TEST(OperationsTest, TheDocumentListsEveryRequestATrippedWatchdogRefuses) {
    std::ifstream doc(OLVANE_PROTOCOL_DOC);
    std::string line;
    while (std::getline(doc, line) && !line.starts_with("| 21 |")) {
    }
    ASSERT_TRUE(line.starts_with("| 21 |")) << "no row for 21";
    const size_t open = line.find('(');
    const size_t close = line.find(')', open);
    ASSERT_NE(close, std::string::npos) << line;
    std::set<std::string> listed;
    std::istringstream names(line.substr(open + 1, close - open - 1));
    for (std::string name; std::getline(names, name, ',');)
        listed.insert(name.substr(name.find_first_not_of(' ')));
    EXPECT_EQ(listed, refusedWhenTripped(std::make_index_sequence<std::variant_size_v<Request>>()));
}

} // namespace
