#include "Session.h"

#include "Olvane.h"
#include "winkernel.h"

Session::Session(const std::string &host) : handle_(ConnectA(host.c_str(), 0)) {
    error_ = handle_ == 0 ? GetLastError() : 0;
}

Session::~Session() {
    if (handle_ != 0)
        Disconnect(handle_);
}
