/*
 * Keeps one accept pending at a time; its handler passes the socket on and accepts again, pauses
 * before retrying, or ends the loop. Only the handlers' shared_ptr owns the loop object, so it is
 * freed when no accept or retry is pending.
 */
#include "AcceptLoop.h"

#include <chrono>
#include <memory>

namespace olvane::device {

namespace {

constexpr std::chrono::milliseconds kAcceptRetry{100};

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
public:
    AcceptLoop(asio::ip::tcp::acceptor &acceptor,
               std::function<void(asio::ip::tcp::socket)> onConnection)
        : acceptor_(acceptor), retry_(acceptor.get_executor()),
          onConnection_(std::move(onConnection)) {}

    void next() {
        acceptor_.async_accept(
            [self = shared_from_this()](const asio::error_code &ec, asio::ip::tcp::socket socket) {
                // Closing the acceptor cancels the pending accept; returning without starting
                // another lets the loop object go.
                if (ec == asio::error::operation_aborted)
                    return;
                if (ec) {
                    self->retryLater();
                    return;
                }
                // Runs before the next accept starts, so a slow callback holds up later clients.
                self->onConnection_(std::move(socket));
                self->next();
            });
    }

private:
    void retryLater() {
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([self = shared_from_this()](const asio::error_code &ec) {
            if (!ec)
                self->next();
        });
    }

    // Borrowed: must outlive the loop, which uses it again after each retry.
    asio::ip::tcp::acceptor &acceptor_;
    asio::steady_timer retry_;
    std::function<void(asio::ip::tcp::socket)> onConnection_;
};

} // namespace

void acceptForever(asio::ip::tcp::acceptor &acceptor,
                   std::function<void(asio::ip::tcp::socket)> onConnection) {
    std::make_shared<AcceptLoop>(acceptor, std::move(onConnection))->next();
}

} // namespace olvane::device
