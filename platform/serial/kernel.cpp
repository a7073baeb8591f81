#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system.h"

namespace serial {
namespace {

timespec timespecOf(std::chrono::nanoseconds time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

class Kernel final : public System {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd, std::chrono::nanoseconds) override { return ::close(fd); }
    ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
    ssize_t write(int fd, const void* buffer, size_t size) override { return ::write(fd, buffer, size); }
    int poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) override {
        if (timeout.count() < 0) return ::ppoll(fds, count, nullptr, nullptr);
        const timespec t = timespecOf(timeout);
        return ::ppoll(fds, count, &t, nullptr);
    }
    int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }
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

System& kernel() {
    static Kernel k;
    return k;
}

}  // namespace serial
