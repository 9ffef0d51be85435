#include "LineEdges.h"

#include <unistd.h>

namespace olvane::device {

LineEdges::LineEdges(asio::io_context &io, std::shared_ptr<Board> board,
                     std::function<void()> changed)
    : board_(std::move(board)), changed_(std::move(changed)) {
    // A copy, so that the board alone closes its own descriptor.
    if (board_ && board_->lineEventDescriptor() >= 0)
        events_ = std::make_unique<asio::posix::stream_descriptor>(
            io, ::dup(board_->lineEventDescriptor()));
}

void LineEdges::start() {
    if (events_)
        wait();
}

void LineEdges::wait() {
    events_->async_wait(
        asio::posix::stream_descriptor::wait_read,
        [this](const asio::error_code &ec) {
            if (ec)
                return;
            if (board_->takeLineEvents())
                changed_();
            wait();
        });
}

} // namespace olvane::device
