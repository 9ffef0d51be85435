#include "OddDevice.h"

#include "Loopback.h"
#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {

namespace proto = olvane::protocol;

namespace {

constexpr uint32_t kAllInputs = 0xffff;
constexpr double kHighVolts = 5.0;

std::vector<uint8_t> replyPayload(proto::Op op, const proto::Identity &identity, uint32_t &status) {
    std::vector<uint8_t> payload;
    switch (op) {
    case proto::Op::Hello:
        return proto::encodeIdentity(identity);
    case proto::Op::DioReadDirection:
        proto::putU32(payload, kAllInputs);
        return payload;
    case proto::Op::DioReadAll:
        proto::putU32(payload, 0);
        return payload;
    case proto::Op::DacGetRange:
        proto::putF64(payload, 0);
        proto::putF64(payload, kHighVolts);
        return payload;
    default:
        status = code::InvalidFunction;
        return payload;
    }
}

} // namespace

OddDevice::OddDevice(std::string serial, std::string model)
    : serial_(std::move(serial)), model_(std::move(model)) {
    listener_ = bindLoopback(SOCK_STREAM, port_);
    ::listen(listener_, 8);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { accept(); });
}

OddDevice::~OddDevice() {
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const int fd : clients_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &session : sessions_)
        session.join();
    for (const int fd : clients_)
        ::close(fd);
    ::close(listener_);
    ::close(stop_);
}

void OddDevice::accept() {
    for (int client; (client = acceptUntilStopped(listener_, stop_)) >= 0;) {
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        sessions_.emplace_back([this, client] { serve(client); });
    }
}

void OddDevice::serve(int fd) {
    const proto::Identity identity{serial_, model_, 0x010000, 4, 1};
    std::vector<uint8_t> bytes;
    for (;;) {
        bytes.assign(proto::kHeaderSize, 0);
        if (!readExactly(fd, bytes.data(), bytes.size()))
            return;
        const size_t length = static_cast<size_t>(bytes[6]) << 8 | bytes[7];
        bytes.resize(proto::kHeaderSize + length);
        if (length > proto::kMaxPayload ||
            !readExactly(fd, bytes.data() + proto::kHeaderSize, length))
            return;
        proto::Frame request;
        size_t consumed = 0;
        if (proto::decodeFrame(bytes, request, consumed) != proto::DecodeResult::Complete)
            return;
        uint32_t status = 0;
        const auto payload =
            replyPayload(static_cast<proto::Op>(request.header.op), identity, status);
        std::vector<uint8_t> reply;
        proto::encodeFrame(request.header.op, request.header.requestId, status, payload, reply);
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

} // namespace olvane::test
