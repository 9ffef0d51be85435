/*
 * Waits for the first valid probe, then floods its sender with replies from several threads. The
 * listener thread starts one pour() thread per sender, then goes on draining its socket until the
 * eventfd is written, and joins the senders before it ends. Senders share only the atomic stop
 * flag and the sent counter; pourers_ belongs to the listener thread alone. Destruction must
 * therefore set the flag, wake the listener and join it, in that order.
 */
#include "ReplyFlood.h"

#include "Loopback.h"
#include "protocol/Discovery.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olvane::test {

namespace proto = olvane::protocol;

namespace {

// Limits are checked between batches only. 4,000,000 / 256 is exactly 15,625, so a sender still
// ends on kMaxPerSender and not past it.
constexpr unsigned kBatch = 256;
// One reply in this many answers another scan's nonce.
constexpr unsigned kForeignEvery = 4;
constexpr int kSenderNice = 15;

} // namespace

ReplyFlood::ReplyFlood(unsigned senders, uint32_t serials) : senders_(senders), serials_(serials) {
    socket_ = bindLoopback(SOCK_DGRAM, port_);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    listener_ = std::thread([this] { listen(); });
}

ReplyFlood::~ReplyFlood() {
    // Before the join below: the listener waits for the senders, and without the flag they would
    // pour on until their own limits.
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    // The listener has joined the senders by the time it ends, so no thread is left to use the
    // members.
    listener_.join();
    ::close(socket_);
    ::close(stop_);
}

void ReplyFlood::listen() {
    sockaddr_in prober{};
    for (;;) {
        pollfd waits[2] = {{stop_, POLLIN, 0}, {socket_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR)
            break;
        if (waits[0].revents)
            break;
        std::array<uint8_t, 64> datagram;
        socklen_t length = sizeof prober;
        const ssize_t got = ::recvfrom(socket_, datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<sockaddr *>(&prober), &length);
        const auto nonce =
            got > 0 ? proto::decodeProbe(std::span(datagram.data(), size_t(got))) : std::nullopt;
        // Only the first valid probe starts senders; later ones are read and dropped, which also
        // keeps poll from returning at once for the same datagram.
        if (!nonce || !pourers_.empty())
            continue;
        // The address is copied into each lambda because the next recvfrom overwrites prober. The
        // pointer given to pour() refers to that copy, which lives as long as the thread.
        for (unsigned sender = 0; sender < senders_; ++sender)
            pourers_.emplace_back([this, sender, n = *nonce, p = prober] { pour(sender, n, &p); });
    }
    for (std::thread &pourer : pourers_)
        pourer.join();
}

void ReplyFlood::pour(unsigned sender, uint32_t nonce, const void *prober) {
    // The senders stand for other hosts: on this machine they must not take the
    // cores from the scan they flood, or the test would measure the scheduler.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kSenderNice);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Each sender has a socket, and so a source port, of its own. Connecting it fixes the
    // destination, so the messages below need no address.
    if (fd < 0 || ::connect(fd, static_cast<const sockaddr *>(prober), sizeof(sockaddr_in)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kMaxTime;
    std::array<proto::Datagram, kBatch> replies;
    std::array<iovec, kBatch> vectors;
    // Messages point into vectors and vectors into replies, so all three must stay in place until
    // sendmmsg returns. The zeroed headers leave address and control data empty.
    std::array<mmsghdr, kBatch> messages{};
    uint64_t count = 0;
    uint64_t real = 0; // replies to our prober's nonce
    while (!stopping_ && count < kMaxPerSender && std::chrono::steady_clock::now() < until) {
        for (unsigned i = 0; i < kBatch; ++i, ++count) {
            // True for counts 0, 4, 8 and so on: 64 of the 256 replies in a batch are foreign and
            // 192 are real.
            if (count % kForeignEvery == 0) {
                replies[i] = proto::encodeReply({nonce + 1, 40000, "FOREIGN"});
            } else {
                char serial[17];
                // With serials_ at 0 the text holds the sender and its own counter, so no two are
                // alike: the first of sender 2 is F2-0. With 5, every sender repeats R-0 to R-4,
                // so the same devices are named by all of them.
                if (serials_ == 0)
                    std::snprintf(serial, sizeof serial, "F%u-%llu", sender,
                                  static_cast<unsigned long long>(real));
                else
                    std::snprintf(serial, sizeof serial, "R-%llu",
                                  static_cast<unsigned long long>(real % serials_));
                ++real;
                replies[i] = proto::encodeReply({nonce, 40000, serial});
            }
            vectors[i] = iovec{replies[i].data(), replies[i].size()};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // May take fewer than a full batch. The rest is not sent again, so count bounds the
        // replies built while sent_ holds those the kernel took; after an error the loop simply
        // builds the next batch.
        const int sent = ::sendmmsg(fd, messages.data(), kBatch, 0);
        if (sent > 0)
            sent_ += static_cast<uint64_t>(sent);
    }
    ::close(fd);
}

} // namespace olvane::test
