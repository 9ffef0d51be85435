/*
 * Ties one device handle to an object's lifetime; a handle of 0 skips Disconnect.
 */
#include "Session.h"

#include "OlvaneClient.hpp"

Session::Session(const std::string &host) {
    const auto connected = olvane::client::connect(host);
    handle_ = connected.handle;
    error_ = connected.code;
}

Session::~Session() {
    if (handle_ != 0)
        Disconnect(handle_);
}
