#include "HttpApi.h"

namespace olvane::device {

namespace {

#include "PageText.inc"

} // namespace

HttpReply pageReply() {
    return {200, "text/html; charset=utf-8", kPage, {}};
}

} // namespace olvane::device
