// Shared by the frame fuzzers: cuts the input into frames the way a reader
// on a stream does, and checks what every decoded frame must satisfy.
#pragma once

#include "protocol/Frame.h"

#include <cstdlib>
#include <span>

namespace olvane::fuzz {

template <typename OnFrame> void forEachFrame(std::span<const uint8_t> in, OnFrame onFrame) {
    while (!in.empty()) {
        protocol::Frame frame;
        size_t consumed = 0;
        const auto result = protocol::decodeFrame(in, frame, consumed);
        if (result != protocol::DecodeResult::Complete)
            return;
        if (consumed < protocol::kHeaderSize || consumed > protocol::kMaxFrameSize ||
            consumed > in.size())
            std::abort();
        // Decoding loses nothing: encoding the frame again gives the same bytes.
        std::vector<uint8_t> again;
        protocol::encodeFrame(frame.header.op, frame.header.requestId, frame.header.status,
                              frame.payload, again);
        if (!std::equal(again.begin(), again.end(), in.begin(), in.begin() + consumed) ||
            again.size() != consumed)
            std::abort();
        onFrame(frame);
        in = in.subspan(consumed);
    }
}

} // namespace olvane::fuzz
