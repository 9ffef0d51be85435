#include "modbus/ModbusConnection.h"

#include "access/Cidr.h"

#include <cstring>

namespace olvane::device {

namespace mb = protocol::modbus;

ModbusConnection::ModbusConnection(asio::ip::tcp::socket socket, ModbusFace &face)
    : socket_(std::move(socket)), face_(face),
      registers_({[this](std::span<const protocol::Request> requests) {
                      return face_.core.submit(asker(), requests);
                  },
                  [this] { return face_.core.outputs(); }},
                 face.key->role == Role::Operator),
      idle_(socket_.get_executor(),
            [this] {
                face_.policy.audit.event("modbus session ended peer=" + peer_ + " reason=idle");
                close();
            }),
      deadline_(socket_.get_executor(), [this] { close(); }) {}

void ModbusConnection::start() {
    asio::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    socket_.set_option(asio::socket_base::keep_alive(true), ec);
    socket_.non_blocking(true, ec);
    const auto remote = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("?") : addressText(remote.address());
    if (!ec)
        address_ = remote.address();
    idle_.touch();
    // An operator face's connection is an operator session of the watchdog.
    holdsWatchdog_ = face_.core.holdWatchdog(asker());
    if (const auto liveness = holdsWatchdog_ ? face_.core.sessionLiveness() : std::nullopt)
        applyLiveness(socket_.native_handle(), *liveness);
    watchIdle();
    readMore();
}

void ModbusConnection::close() {
    if (closed_)
        return;
    closed_ = true;
    if (holdsWatchdog_)
        face_.core.releaseWatchdog();
    idle_.stop();
    deadline_.disarm();
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Last: the face may hold the final reference.
    face_.closed(this);
}

void ModbusConnection::readMore() {
    if (closed_ || writing_)
        return;
    // New bytes go behind the partial frame kept from the last pass. in_ has room for four of the
    // largest frames, so one unfinished frame still leaves space; a full buffer would ask for zero
    // bytes.
    socket_.async_read_some(asio::buffer(in_.data() + buffered_, in_.size() - buffered_),
                            [self = shared_from_this()](const asio::error_code &ec, size_t n) {
                                if (self->closed_)
                                    return;
                                if (ec) {
                                    self->close();
                                    return;
                                }
                                self->buffered_ += n;
                                self->serveBuffered();
                            });
}

void ModbusConnection::serveBuffered() {
    size_t used = 0;
    for (;;) {
        mb::Mbap header;
        std::span<const uint8_t> pdu;
        size_t consumed = 0;
        const auto result =
            mb::decodeAdu(std::span(in_.data() + used, buffered_ - used), header, pdu, consumed);
        if (result == mb::AduResult::Malformed) {
            close();
            return;
        }
        if (result == mb::AduResult::NeedMore)
            break;
        idle_.touch();
        registers_.answer(header, pdu, out_);
        used += consumed;
    }
    std::memmove(in_.data(), in_.data() + used, buffered_ - used);
    buffered_ -= used;
    // A frame half sent must be finished in time; an empty buffer has no deadline.
    if (buffered_ == 0)
        deadline_.disarm();
    else if (used > 0 || !deadline_.armed())
        deadline_.arm(kFrameDeadline, shared_from_this());
    if (!out_.empty())
        send();
    else
        readMore();
}

void ModbusConnection::send() {
    asio::error_code ec;
    const size_t sent = socket_.write_some(asio::buffer(out_), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        close();
        return;
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    if (out_.empty()) {
        readMore();
        return;
    }
    // The socket is full: reading waits until the answers have left, so a
    // master that sends without reading holds at most one buffer of answers.
    writing_ = true;
    // out_ must not change until this completes; writing_ ensures that by keeping readMore from
    // starting a read that would add answers.
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const asio::error_code &error, size_t) {
                          self->writing_ = false;
                          if (self->closed_)
                              return;
                          if (error) {
                              self->close();
                              return;
                          }
                          self->out_.clear();
                          self->readMore();
                      });
}

void ModbusConnection::watchIdle() {
    if (holdsWatchdog_ && face_.core.sessionLiveness())
        return;
    idle_.watch(face_.idle, shared_from_this());
}

} // namespace olvane::device
