/*
 * Connects to the selector's host and turns a failure into a status message.
 */
#include "ConnectHost.h"

#include "ErrorText.h"

#include <OlvaneClient.hpp>

#include <string>

uint32_t ConnectHost(const TDetectFrame *frame, vcl::TButton *connectButton,
                     vcl::TStatusBar *status) {
    connectButton->Hide(); // while the call runs neither button shows
    const std::string host = frame->Host();
    const auto connected = olvane::client::connect(host);
    // The code travels with the handle in connected, so calling Show() first cannot alter it.
    if (connected.handle == 0) {
        connectButton->Show();
        status->SetSimpleText(StatusMessage(connected.code, FailedCall::Connect));
    }
    return connected.handle;
}
