#include "HttpApi.h"

namespace olvane::device {

namespace {

#include "PageText.inc"

} // namespace

std::optional<HttpReply> pageReply(std::string_view path) {
    if (path == "/")
        return HttpReply{200, "text/html; charset=utf-8", kPageHtml, {}};
    if (path == "/page.css")
        return HttpReply{200, "text/css; charset=utf-8", kPageCss, {}};
    if (path == "/page.js")
        return HttpReply{200, "text/javascript; charset=utf-8", kPageJs, {}};
    return std::nullopt;
}

} // namespace olvane::device
