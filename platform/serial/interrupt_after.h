#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>

namespace serial {

// While it lives, a blocking system call of this thread that is still
// waiting after `limit` returns -1 with EINTR: a one-shot timer sends this
// thread a signal whose handler does nothing and does not restart the call.
// The signal is unblocked here for the time, and once this is gone no timer
// is left to fire and no signal is left pending.
class InterruptAfter {
public:
    explicit InterruptAfter(std::chrono::nanoseconds limit);
    ~InterruptAfter();
    InterruptAfter(const InterruptAfter&) = delete;
    InterruptAfter& operator=(const InterruptAfter&) = delete;

    // The signal it interrupts with; nothing else in the program uses it.
    static int signal();

private:
    timer_t timer_{};
    bool armed_ = false;
    bool wasBlocked_ = false;
};

}  // namespace serial
