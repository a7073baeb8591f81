#include "interrupt_after.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Older C libraries name the thread id of a SIGEV_THREAD_ID event only
// through the union member.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace serial {
namespace {

extern "C" void onInterrupt(int) {}

void installHandlerOnce() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the interrupted call must return
        return ::sigaction(InterruptAfter::signal(), &action, nullptr) == 0;
    }();
    (void)installed;
}

sigset_t onlyOurSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, InterruptAfter::signal());
    return set;
}

}  // namespace

// A real-time signal, so no library's use of the classic ones collides; a
// few above SIGRTMIN, which threading libraries tend to take.
int InterruptAfter::signal() { return SIGRTMIN + 4; }

InterruptAfter::InterruptAfter(std::chrono::nanoseconds limit) {
    const int saved = errno;
    installHandlerOnce();
    const sigset_t ours = onlyOurSignal();
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &ours, &before);
    wasBlocked_ = sigismember(&before, signal()) == 1;

    sigevent toThisThread{};
    toThisThread.sigev_notify = SIGEV_THREAD_ID;
    toThisThread.sigev_signo = signal();
    toThisThread.sigev_notify_thread_id = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &toThisThread, &timer_) == 0) {
        armed_ = true;
        // A zero time would disarm the timer instead of firing it at once.
        const auto ns = std::max<std::chrono::nanoseconds::rep>(limit.count(), 1);
        itimerspec once{};
        once.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        ::timer_settime(timer_, 0, &once, nullptr);
    }
    // Without a timer the call simply waits as it would have.
    errno = saved;
}

InterruptAfter::~InterruptAfter() {
    const int saved = errno;
    // A signal the timer sent before it was deleted is delivered, to the
    // empty handler, on the return from timer_delete at the latest: it is
    // still unblocked. Only then may the mask block it again.
    if (armed_) ::timer_delete(timer_);
    if (wasBlocked_) {
        const sigset_t ours = onlyOurSignal();
        ::pthread_sigmask(SIG_BLOCK, &ours, nullptr);
    }
    errno = saved;
}

}  // namespace serial
