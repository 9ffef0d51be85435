// Where device links send their messages: the broker connection, or a test's
// recorder.
#pragma once

#include <string>

namespace olvane::mqtt {

class Publisher {
public:
    virtual ~Publisher() = default;
    // Queues one message; dropped while the broker is not connected, since
    // every connect publishes the whole current state again.
    virtual void publish(const std::string &topic, const std::string &payload, bool retain) = 0;
};

} // namespace olvane::mqtt
