// A board's input edges, heard on the server's io_context: each wake takes
// the waiting edges and, when the levels may have changed, tells `changed`
// (the server publishes every device's changes there).
#pragma once

#include "hardware/Board.h"

#include <asio.hpp>

#include <functional>
#include <memory>

namespace olvane::device {

class LineEdges {
public:
    // Nothing to hear when the board maps no input line.
    LineEdges(asio::io_context &io, std::shared_ptr<Board> board, std::function<void()> changed);
    void start();

private:
    void wait();

    std::shared_ptr<Board> board_;
    std::function<void()> changed_;
    std::unique_ptr<asio::posix::stream_descriptor> events_;
};

} // namespace olvane::device
