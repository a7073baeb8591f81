#include "uart_model.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "data/commands.h"
#include "posix_port.h"
#include "recovery_link.h"

namespace support {
namespace {

constexpr int ModelFd = 50;

UartModel::Nanos byteTime(std::uint32_t baud) {
    return UartModel::Nanos(baud == 0 ? 0 : 10'000'000'000LL / baud);  // start, 8 data bits, stop
}

// What a serial port is set to when the kernel makes it: cooked, 9600.
termios kernelDefaults() {
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1C;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VSUSP] = 0x1A;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

}  // namespace

UartModel::UartModel(Responder responder, Options options)
    : options_(options),
      responder_(std::move(responder)),
      start_(Clock::now()),
      line_(kernelDefaults()),
      farBaud_(protocol::StartSpeed) {}

UartModel::Nanos UartModel::clock() {
    if (options_.time == Time::Simulated) return simulated_;
    return std::chrono::duration_cast<Nanos>(Clock::now() - start_);
}

UartModel::Nanos UartModel::elapsed() { return clock(); }

void UartModel::call() {
    ++calls_;
    if (options_.time == Time::Simulated) simulated_ += options_.callCost;
    advanceTo(clock());
}

int UartModel::fail(int error) {
    errno = error;
    return -1;
}

std::uint32_t UartModel::hostBaud() const { return serial::baudOf(line_); }

bool UartModel::hostLineOk() const {
    // Anything the model does not carry out: it would change bytes.
    return (line_.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8 && (line_.c_oflag & OPOST) == 0 &&
           (line_.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL | IXON | PARMRK)) == 0 &&
           (line_.c_lflag & ICANON) == 0;
}

void UartModel::loadFifo() {
    while (fifo_.size() < options_.fifoSize && !buffer_.empty()) {
        fifo_.push_back(buffer_.front());
        buffer_.pop_front();
    }
}

void UartModel::startByte(Nanos at) {
    if (fifo_.empty()) loadFifo();
    if (fifo_.empty()) {
        emptySince_ = at;
        if (lastWriteRefused_) ++ranDry_;
        return;
    }
    if (options_.stallFrom && started_ >= *options_.stallFrom) {
        if (!stalledSince_) stalledSince_ = at;
        return;
    }
    const Nanos duration = byteTime(hostBaud());
    shifting_ = OnLine{fifo_.front(), at + duration, hostBaud(), hostLineOk()};
    fifo_.pop_front();
    ++started_;
    lineTime_ += duration;
    // The FIFO refills as soon as it runs empty, while the byte shifts out.
    if (fifo_.empty()) loadFifo();
}

void UartModel::advanceTo(Nanos t) {
    while (shifting_ && shifting_->end <= t) {
        const OnLine done = *shifting_;
        shifting_.reset();
        receive(done);
        startByte(done.end);
    }
    while (!incoming_.empty() && incoming_.front().at <= t) {
        const Arrival a = incoming_.front();
        incoming_.pop_front();
        if (a.baud != hostBaud() || !hostLineOk()) ++garbled_;
        input_.push_back(a.byte);
    }
}

void UartModel::receive(const OnLine& b) {
    if (farSwitch_ && b.end >= farSwitch_->at) {
        farBaud_ = farSwitch_->baud;
        farSwitch_.reset();
    }
    if (b.baud != farBaud_ || !b.lineOk) ++garbled_;
    sent_.push_back(b.byte);
    if (framer_.between()) {
        commandLine_ = line_;
        commandBaud_ = b.baud;
    }
    framer_.take(&b.byte, 1);
    if (!framer_.complete()) return;

    Command command;
    command.index = commands_.size();
    command.bytes = framer_.pop();
    command.line = commandLine_;
    command.baud = commandBaud_;
    const Reply reply = responder_(command);
    if (reply.hangUp) throw std::logic_error("the UART model has no hang-up");

    // The way back is one line too: a reply waits for the one before it.
    const Nanos duration = byteTime(farBaud_);
    Nanos at = std::max(b.end + std::chrono::duration_cast<Nanos>(reply.delay), returnFreeAt_);
    for (std::uint8_t byte : reply.bytes) {
        at += duration;
        incoming_.push_back({at, byte, farBaud_});
        lineTime_ += duration;
    }
    returnFreeAt_ = at;
    repliesSent_ += reply.bytes.size();
    if (command.bytes[0] == protocol::SpeedSwitchCommand &&
        reply.bytes == std::vector<std::uint8_t>{protocol::SpeedSwitchReply})
        farSwitch_ = SpeedChange{at, protocol::FastSpeed};
    commands_.push_back(std::move(command));
}

std::optional<UartModel::Nanos> UartModel::nextEvent() const {
    std::optional<Nanos> next;
    if (shifting_) next = shifting_->end;
    if (!incoming_.empty() && (!next || incoming_.front().at < *next)) next = incoming_.front().at;
    return next;
}

void UartModel::waitUntil(Nanos t) {
    if (options_.time == Time::Simulated)
        simulated_ = std::max(simulated_, t);
    else
        std::this_thread::sleep_until(start_ + t);
    advanceTo(clock());
}

int UartModel::open(const char* path, int flags) {
    call();
    if (std::string(path) != DevicePath) return fail(ENOENT);
    if (fd_ >= 0) return fail(EBUSY);
    if ((flags & O_NONBLOCK) == 0) throw std::logic_error("the UART model serves non-blocking opens only");
    fd_ = ModelFd;
    return fd_;
}

int UartModel::close(int fd, Nanos limit) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    // As tty_port_close: wait until the buffer is sent, for at most the
    // closing wait, then for the transmitter, for at most twice its drain
    // time and 20 ms (uart_wait_until_sent); shutdown drops what is left.
    const Nanos start = clock();
    const auto waitWhile = [this](auto busy, Nanos until) {
        while (busy() && clock() < until) {
            const std::optional<Nanos> next = nextEvent();
            waitUntil(next && *next < until ? *next : until);
        }
    };
    const Nanos closingWait = std::chrono::seconds(30);
    waitWhile([this] { return !buffer_.empty(); },
              start + (limit.count() >= 0 ? std::min(limit, closingWait) : closingWait));
    waitWhile([this] { return !transmitterEmpty(); },
              clock() + 2 * (static_cast<std::int64_t>(options_.fifoSize + 1) * byteTime(hostBaud()) +
                             std::chrono::milliseconds(20)));
    closing_ += clock() - start;
    buffer_.clear();
    fifo_.clear();
    fd_ = -1;
    return 0;
}

ssize_t UartModel::read(int fd, void* buffer, size_t size) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    if (input_.empty()) return fail(EAGAIN);
    const std::size_t n = std::min(size, input_.size());
    std::copy_n(input_.begin(), n, static_cast<std::uint8_t*>(buffer));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
}

ssize_t UartModel::write(int fd, const void* buffer, size_t size) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    if (size == 0) return 0;
    if (buffer_.size() >= options_.bufferSize) {
        ++refusedWrites_;
        lastWriteRefused_ = true;
        return fail(EAGAIN);
    }
    // As n_tty: fill the buffer, start the transmitter (an empty FIFO is
    // loaded at once), and fill what that freed.
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t taken = 0;
    while (taken < size && buffer_.size() < options_.bufferSize) {
        const std::size_t n = std::min(size - taken, options_.bufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes + taken, bytes + taken + n);
        taken += n;
        if (fifo_.empty()) loadFifo();
        if (!shifting_) startByte(clock());
    }
    accepted_ += taken;
    lastWriteRefused_ = false;
    return static_cast<ssize_t>(taken);
}

int UartModel::poll(pollfd* fds, nfds_t count, Nanos timeout) {
    call();
    const auto ready = [&] {
        int n = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (fds[i].fd != fd_ || fd_ < 0) {
                fds[i].revents = POLLNVAL;
            } else {
                if ((fds[i].events & POLLIN) && !input_.empty()) fds[i].revents |= POLLIN;
                if ((fds[i].events & POLLOUT) && buffer_.size() < options_.wakeupChars &&
                    buffer_.size() < options_.bufferSize)
                    fds[i].revents |= POLLOUT;
            }
            if (fds[i].revents != 0) ++n;
        }
        return n;
    };
    if (const int n = ready()) return n;
    const bool forever = timeout.count() < 0;
    const Nanos deadline = forever ? Nanos::max() : clock() + timeout;
    for (;;) {
        const std::optional<Nanos> next = nextEvent();
        if (!next && forever) throw std::logic_error("poll would wait for ever on the UART model");
        if (!next || *next >= deadline) {
            waitUntil(deadline);
            return ready();
        }
        waitUntil(*next);
        if (const int n = ready()) return n;
    }
}

int UartModel::ioctl(int fd, unsigned long request, void* argument) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    switch (request) {
    case TIOCOUTQ:
        *static_cast<int*>(argument) = static_cast<int>(buffer_.size());
        return 0;
    case TIOCSERGETLSR:
        if (!options_.reportsLsr) return fail(ENOTTY);
        *static_cast<unsigned int*>(argument) = transmitterEmpty() ? TIOCSER_TEMT : 0;
        return 0;
    case TIOCGSERIAL: {
        serial_struct info{};
        info.type = PORT_16550A;
        info.xmit_fifo_size = options_.reportedFifoSize;
        *static_cast<serial_struct*>(argument) = info;
        return 0;
    }
    case TIOCEXCL: exclusive_ = true; return 0;
    case TIOCNXCL: exclusive_ = false; return 0;
    case TIOCGEXCL: *static_cast<int*>(argument) = exclusive_ ? 1 : 0; return 0;
    default: return fail(ENOTTY);
    }
}

int UartModel::tcgetattr(int fd, termios* line) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    *line = line_;
    return 0;
}

int UartModel::tcsetattr(int fd, int, const termios* line) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    // At once, as TCSANOW: a byte already shifting keeps its speed.
    line_ = *line;
    return 0;
}

int UartModel::tcflush(int fd, int queue) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    if (queue == TCOFLUSH || queue == TCIOFLUSH) buffer_.clear();  // the FIFO is the UART's
    if (queue == TCIFLUSH || queue == TCIOFLUSH) input_.clear();
    return 0;
}

int UartModel::flock(int fd, int) {
    call();
    return fd == fd_ && fd_ >= 0 ? 0 : fail(EBADF);
}

serial::System::Clock::time_point UartModel::now() {
    if (options_.time == Time::Real) return Clock::now();
    return start_ + simulated_;
}

void UartModel::sleepFor(Nanos time) {
    call();
    waitUntil(clock() + time);
}

}  // namespace support
