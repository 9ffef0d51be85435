// Both discovery decoders on any datagram; whatever decodes must encode back
// to the same meaning.
#include "protocol/Discovery.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace olvane::protocol;
    const std::span<const uint8_t> datagram(data, size);
    if (const auto nonce = decodeProbe(datagram)) {
        if (size != kDatagramSize || decodeProbe(encodeProbe(*nonce)) != nonce)
            std::abort();
    }
    if (const auto reply = decodeReply(datagram)) {
        const auto again = decodeReply(encodeReply(*reply));
        if (size != kDatagramSize || reply->serial.size() > 16 || !again ||
            again->nonce != reply->nonce || again->port != reply->port ||
            again->serial != reply->serial || again->keysRequired != reply->keysRequired)
            std::abort();
    }
    return 0;
}
