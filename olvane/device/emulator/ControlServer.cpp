#include "emulator/ControlServer.h"

#include "AcceptLoop.h"

#include <memory>

namespace olvane::device {

namespace {

// A longer line is no command of ours: the client is told and dropped.
constexpr size_t kMaxLine = 1024;

class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(asio::ip::tcp::socket socket, ControlCommands &commands)
        : socket_(std::move(socket)), in_(kMaxLine), commands_(commands) {}

    void readLine() {
        asio::async_read_until(
            socket_, in_, '\n',
            [self = shared_from_this()](const asio::error_code &ec, size_t n) {
                if (ec == asio::error::not_found) {
                    self->write("error line too long", false);
                    return;
                }
                if (ec)
                    return; // client gone; the socket closes with us
                std::string line(asio::buffers_begin(self->in_.data()),
                                 asio::buffers_begin(self->in_.data()) + static_cast<long>(n));
                self->in_.consume(n);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                self->write(self->commands_.execute(line), true);
            });
    }

private:
    void write(std::string answer, bool more) {
        out_ = std::move(answer) + '\n';
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), more](const asio::error_code &ec, size_t) {
                              if (!ec && more)
                                  self->readLine();
                          });
    }

    asio::ip::tcp::socket socket_;
    asio::streambuf in_;
    std::string out_;
    ControlCommands &commands_;
};

} // namespace

ControlServer::ControlServer(asio::io_context &io, uint16_t port, ControlCommands &commands)
    : acceptor_(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)),
      commands_(commands) {}

void ControlServer::start() {
    acceptForever(
        acceptor_,
        [this](asio::ip::tcp::socket socket) {
            std::make_shared<ControlSession>(std::move(socket), commands_)->readLine();
        });
}

} // namespace olvane::device
