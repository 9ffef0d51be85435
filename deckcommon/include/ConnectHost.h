// What both windows' Connect handlers do first, alike.
#pragma once

#include "DetectUnit.h"

#include <vcl/ComCtrls.h>
#include <vcl/StdCtrls.h>

#include <cstdint>

// Hides connectButton while ConnectA runs with the selector's Host text, reads
// the thread's last-error value at once, and on failure shows connectButton
// again and sets the status line to the failure's text " from Connect.".
// Returns the handle, 0 on failure.
uint32_t ConnectHost(const TDetectFrame *frame, vcl::TButton *connectButton,
                     vcl::TStatusBar *status);
