#include "ConnectHost.h"

#include "ErrorText.h"

#include <Olvane.h>
#include <winkernel.h>

#include <string>

uint32_t ConnectHost(const TDetectFrame *frame, vcl::TButton *connectButton,
                     vcl::TStatusBar *status) {
    connectButton->Hide(); // while the call runs neither button shows
    const std::string host = frame->Host();
    const uint32_t handle = ConnectA(host.c_str(), 0);
    const uint32_t failure = GetLastError(); // before any other call can change it
    if (handle == 0) {
        connectButton->Show();
        status->SetSimpleText(StatusMessage(failure, FailedCall::Connect));
    }
    return handle;
}
