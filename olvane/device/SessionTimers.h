// The two timers every face's session keeps, alike for each face: the frame
// deadline (a frame begun, or the handshake, must be done in time) and the
// idle limit (a session without requests ends). A new face writes only its
// framing and its translation to requests.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace olvane::device {

class FrameDeadline {
public:
    // `expired` runs when an armed deadline passes; never after disarm().
    FrameDeadline(const asio::any_io_executor &executor, std::function<void()> expired)
        : timer_(executor), expired_(std::move(expired)) {}

    // From now on `after`; the wait holds `owner` alive. Arming again moves it.
    void arm(std::chrono::steady_clock::duration after, std::shared_ptr<void> owner) {
        armed_ = true;
        // A handler already queued when the deadline moved or was disarmed
        // finds another generation and does nothing.
        const unsigned generation = ++generation_;
        timer_.expires_after(after);
        timer_.async_wait([this, owner = std::move(owner), generation](const asio::error_code &ec) {
            if (!ec && generation == generation_)
                expired_();
        });
    }
    void disarm() {
        if (!armed_)
            return;
        armed_ = false;
        ++generation_;
        timer_.cancel();
    }
    bool armed() const { return armed_; }

private:
    asio::steady_timer timer_;
    std::function<void()> expired_;
    unsigned generation_ = 0;
    bool armed_ = false;
};

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `expired` runs once no request came for the limit; never after stop().
    IdleWatch(const asio::any_io_executor &executor, std::function<void()> expired)
        : timer_(executor), expired_(std::move(expired)) {}

    // A request came.
    void touch() { last_ = Clock::now(); }
    Clock::time_point last() const { return last_; }

    // One timer per idle period rather than one per request: when it fires it
    // looks at when the last request came and sleeps on until the limit from
    // then. The wait holds `owner` alive; a limit of 0 watches nothing.
    void watch(std::chrono::seconds idle, std::shared_ptr<void> owner) {
        if (idle.count() <= 0 || stopped_)
            return;
        timer_.expires_at(last_ + idle);
        timer_.async_wait([this, idle, owner = std::move(owner)](const asio::error_code &ec) {
            if (ec || stopped_)
                return;
            if (Clock::now() - last_ >= idle)
                expired_();
            else
                watch(idle, owner);
        });
    }
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::function<void()> expired_;
    Clock::time_point last_ = Clock::now();
    bool stopped_ = false;
};

} // namespace olvane::device
