// A child forked while another thread of its parent is inside a call: the
// child's inherited handle fails at once, and Disconnect returns at once
// without sending anything on the parent's session.
#include "FakePeers.h"
#include "LibraryCalls.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace olvane::test;
using namespace std::chrono_literals;
namespace proto = olvane::protocol;

namespace {

constexpr auto kWaitLimit = 5s;

TEST(ForkTest, AChildForkedDuringACallLetsItsInheritedHandleGo) {
    std::promise<void> requestArrived;
    std::promise<void> childDone;
    std::shared_future<void> childFinished = childDone.get_future().share();
    std::atomic<bool> childSentNothing{false};
    ScriptedServer server([&](int fd) {
        proto::Frame request;
        if (!readFrame(fd, request))
            return;
        writeBytes(fd, replyTo(request, fakeIdentity()));
        if (!readFrame(fd, request))
            return;
        requestArrived.set_value();
        // Holds the parent's call until the child is gone.
        childFinished.wait_for(kWaitLimit);
        char byte = 0;
        // Nothing but the parent's request came: the child sent no byte of its own.
        childSentNothing = ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        writeBytes(fd, replyTo(request, std::array<uint8_t, 4>{}));
    });
    Handle handle("127.0.0.1:" + std::to_string(server.port()));
    ASSERT_NE(handle.get(), 0u) << GetLastError();
    std::thread caller([&] {
        uint32_t length = 4;
        uint32_t word = 0;
        (void)DIO_ReadAll(handle, &length, &word);
    });
    ASSERT_EQ(requestArrived.get_future().wait_for(kWaitLimit), std::future_status::ready);

    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        uint32_t length = 4;
        uint32_t word = 0;
        const std::array<uint32_t, 2> codes = {DIO_ReadAll(handle, &length, &word),
                                               Disconnect(handle)};
        (void)!::write(results[1], codes.data(), sizeof codes);
        ::_exit(0);
    }
    ::close(results[1]);
    pollfd ready{results[0], POLLIN, 0};
    const bool answered =
        ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kWaitLimit).count())) == 1;
    std::array<uint32_t, 2> codes{};
    const bool read = answered && ::read(results[0], codes.data(), sizeof codes) ==
                                      static_cast<ssize_t>(sizeof codes);
    ::close(results[0]);
    if (!answered)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    childDone.set_value();
    caller.join();

    ASSERT_TRUE(answered) << "the child hung in the library";
    ASSERT_TRUE(read);
    EXPECT_EQ(codes[0], 6u) << "a call on the inherited handle";
    EXPECT_EQ(codes[1], olvane::code::Success) << "Disconnect of the inherited handle";
    EXPECT_TRUE(childSentNothing);
}

} // namespace
