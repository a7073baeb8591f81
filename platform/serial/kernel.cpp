#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "interrupt_after.h"
#include "system.h"

namespace serial {
namespace {

// The exclusive flag belongs to the tty, not to our descriptor: a signal
// that ends us before the port is released would leave it set while anyone
// else keeps the tty open (a pty's far end, a modem manager), and the next
// run could not open the port. So the descriptors that set it are kept
// here, in a form a signal handler may read, and a handler for the signals
// that end a program clears the flag on them before it lets the signal end
// us as it would have.
//
// Slots hold descriptor + 1; 0 is a free slot. A port beyond the last slot
// simply goes without.
constexpr int ExclusiveSlots = 16;
std::atomic<int> exclusiveFds[ExclusiveSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void releaseAndEnd(int signal) {
    const int saved = errno;
    for (const auto& slot : exclusiveFds)
        if (const int fd = slot.load() - 1; fd >= 0) ::ioctl(fd, TIOCNXCL);
    errno = saved;
    // SA_RESETHAND has put back SIG_DFL; the signal stays blocked until we
    // return, and then ends the program with its own status.
    ::raise(signal);
}

// Only where the signal would end us anyway: an ignored one (nohup) stays
// ignored, and a handler someone else installed stays theirs.
void installEndingHandlers() {
    struct sigaction action {};
    action.sa_handler = releaseAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int s : EndingSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESETHAND;
    for (const int s : EndingSignals) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            ::sigaction(s, &action, nullptr);
    }
}

void rememberExclusive(int fd) {
    static const bool installed = (installEndingHandlers(), true);
    (void)installed;
    for (auto& slot : exclusiveFds) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) return;
    }
}

void forgetExclusive(int fd) {
    for (auto& slot : exclusiveFds) {
        int expected = fd + 1;
        slot.compare_exchange_strong(expected, 0);
    }
}

// 1.5 s becomes 1 s and 500'000'000 ns; for a time of zero or more the second part stays below one
// second.
timespec timespecOf(std::chrono::nanoseconds time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

class Kernel final : public System {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd, std::chrono::nanoseconds limit) override {
        forgetExclusive(fd);  // before its number can be reused
        if (limit.count() < 0) return ::close(fd);
        // The closing wait is interruptible (tty_wait_until_sent); the
        // driver then shuts the port down and drops what is left. Linux
        // frees the descriptor even when close returns EINTR.
        // A pseudo-terminal's close never waits, so only a real port shows it.
        InterruptAfter bound(limit);  // keeps close's errno as it goes
        return ::close(fd);
    }
    ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
    ssize_t write(int fd, const void* buffer, size_t size) override { return ::write(fd, buffer, size); }
    int poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) override {
        if (timeout.count() < 0) return ::ppoll(fds, count, nullptr, nullptr);
        const timespec t = timespecOf(timeout);
        return ::ppoll(fds, count, &t, nullptr);
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        const int result = ::ioctl(fd, request, argument);
        const int error = errno;
        if (request == TIOCEXCL && result == 0) rememberExclusive(fd);
        if (request == TIOCNXCL) forgetExclusive(fd);  // even failed: a hung-up line keeps no flag
        errno = error;
        return result;
    }
    int tcgetattr(int fd, termios* line) override { return ::tcgetattr(fd, line); }
    int tcsetattr(int fd, int when, const termios* line) override { return ::tcsetattr(fd, when, line); }
    int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
    int flock(int fd, int operation) override { return ::flock(fd, operation); }
    Clock::time_point now() override { return Clock::now(); }
    void sleepFor(std::chrono::nanoseconds time) override {
        // Against an absolute end, so a signal neither shortens nor restarts it.
        timespec end{};
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        const timespec add = timespecOf(time);
        end.tv_sec += add.tv_sec;
        end.tv_nsec += add.tv_nsec;
        if (end.tv_nsec >= 1'000'000'000) {
            end.tv_nsec -= 1'000'000'000;
            ++end.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
        }
    }
};

}  // namespace

// Built on the first call, so it is ready even for a port made during static initialisation.
System& kernel() {
    static Kernel k;
    return k;
}

}  // namespace serial
