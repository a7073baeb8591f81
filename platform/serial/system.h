#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>

namespace serial {

// The system calls of the termios back-end, one virtual each, with the
// POSIX contract: -1 and errno on failure. In the program the kernel is
// behind it; a test can put a model of a UART or USB serial driver there,
// whose transmit buffer, FIFO and line speed a pseudo-terminal lacks.
class System {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~System() = default;
    virtual int open(const char* path, int flags) = 0;
    // A tty's close waits for its unsent bytes up to the driver's closing
    // wait (30 s unless set). This one cuts that wait short after `limit`,
    // and the driver drops what is left; a negative limit waits as it likes.
    virtual int close(int fd, std::chrono::nanoseconds limit) = 0;
    virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
    virtual ssize_t write(int fd, const void* buffer, size_t size) = 0;
    // A negative time-out waits without limit.
    virtual int poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual int tcgetattr(int fd, termios* line) = 0;
    virtual int tcsetattr(int fd, int when, const termios* line) = 0;
    virtual int tcflush(int fd, int queue) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual Clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds time) = 0;
};

// The running kernel.
System& kernel();

}  // namespace serial
