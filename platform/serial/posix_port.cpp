#include "posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: immune to clock changes

struct SpeedName {
    speed_t code;
    std::uint32_t baud;
};

constexpr SpeedName Speeds[] = {
    {B0, 0},          {B50, 50},         {B75, 75},         {B110, 110},
    {B134, 134},      {B150, 150},       {B200, 200},       {B300, 300},
    {B600, 600},      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
    {B4800, 4800},    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},  {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

// B0 would drop the modem lines, so it is no speed a caller can set.
bool speedFor(std::uint32_t baud, speed_t& code) {
    if (baud == 0) return false;
    for (const auto& s : Speeds)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    return false;
}

// Parity values of the configuration record.
constexpr std::uint8_t OddParity = 1, EvenParity = 2, MarkParity = 3, SpaceParity = 4;
constexpr std::uint8_t TwoStopBits = 2;

constexpr tcflag_t ParityBits = PARENB | PARODD | CMSPAR;
constexpr tcflag_t SoftwareFlowBits = IXON | IXOFF;

// Everything that would change or eat a byte on a binary line. Flow control
// is not in here: it is the record's (setConfig) or off at open.
constexpr tcflag_t CookedInput = BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC;
constexpr tcflag_t CookedLocal = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                                 ECHOKE | ISIG | IEXTEN;

void makeRaw(termios& t) {
    t.c_iflag &= ~CookedInput;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~CookedLocal;
    t.c_cflag |= CLOCAL | CREAD;
    // Never VTIME: it restarts on every byte. Reads wait in poll instead.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

bool isRaw(const termios& t) {
    return (t.c_iflag & CookedInput) == 0 && (t.c_oflag & OPOST) == 0 &&
           (t.c_lflag & CookedLocal) == 0 && (t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) &&
           t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
}

LineConfig configOf(const termios& t) {
    LineConfig c;
    c.baudRate = baudOf(t);
    switch (t.c_cflag & CSIZE) {
    case CS5: c.byteSize = 5; break;
    case CS6: c.byteSize = 6; break;
    case CS7: c.byteSize = 7; break;
    default: c.byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        c.parity = NoParity;
    else if (t.c_cflag & CMSPAR)
        c.parity = (t.c_cflag & PARODD) ? MarkParity : SpaceParity;
    else
        c.parity = (t.c_cflag & PARODD) ? OddParity : EvenParity;
    c.stopBits = (t.c_cflag & CSTOPB) ? TwoStopBits : OneStopBit;
    c.xonChar = t.c_cc[VSTART];
    c.xoffChar = t.c_cc[VSTOP];
    c.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    c.softwareFlow = (t.c_iflag & SoftwareFlowBits) != 0;
    return c;
}

// Writes the record's fields into t; false when the record asks for
// something a termios line cannot be.
bool applyConfig(const LineConfig& c, termios& t) {
    speed_t speed;
    if (!speedFor(c.baudRate, speed)) return false;

    tcflag_t size;
    switch (c.byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }

    tcflag_t parity;
    switch (c.parity) {
    case NoParity: parity = 0; break;
    case OddParity: parity = PARENB | PARODD; break;
    case EvenParity: parity = PARENB; break;
    case MarkParity: parity = PARENB | CMSPAR | PARODD; break;
    case SpaceParity: parity = PARENB | CMSPAR; break;
    default: return false;
    }

    tcflag_t stop;
    switch (c.stopBits) {
    case OneStopBit: stop = 0; break;
    case TwoStopBits: stop = CSTOPB; break;
    default: return false;  // one and a half has no termios form
    }

    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    t.c_cflag = (t.c_cflag & ~(CSIZE | ParityBits | CSTOPB | CRTSCTS)) | size | parity | stop |
                (c.hardwareFlow ? CRTSCTS : 0);
    t.c_iflag = (t.c_iflag & ~SoftwareFlowBits) | (c.softwareFlow ? SoftwareFlowBits : 0);
    t.c_cc[VSTART] = c.xonChar;
    t.c_cc[VSTOP] = c.xoffChar;
    return true;
}

// tcsetattr succeeds when any part of the change took; only a read-back
// tells whether all of it did.
bool setAndCheck(int fd, const termios& want, bool (*took)(const termios& want, const termios& got)) {
    termios got;
    return ::tcsetattr(fd, TCSANOW, &want) == 0 && ::tcgetattr(fd, &got) == 0 && took(want, got);
}

bool freshStateTook(const termios&, const termios& got) {
    return isRaw(got) && (got.c_iflag & (IXON | IXOFF | IXANY)) == 0;
}

bool configTook(const termios& want, const termios& got) {
    const speed_t in = cfgetispeed(&got);
    return isRaw(got) && configOf(got) == configOf(want) &&
           (got.c_iflag & SoftwareFlowBits) == (want.c_iflag & SoftwareFlowBits) &&
           cfgetospeed(&got) == cfgetospeed(&want) && (in == cfgetispeed(&want) || in == B0);
}

Clock::time_point deadlineIn(std::uint64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Milliseconds left for poll, rounded up so a wait never ends early.
int msLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

bool passed(Clock::time_point deadline) { return Clock::now() >= deadline; }

// A write returns once its byte is in the driver's buffer, which may hold a
// few KB more than the line has sent; where the protocol was made, it
// returned once the byte had gone out. A reply cannot come before its
// command has left, so a read first lets the output go, and its time-out
// counts from the same moment. Bounded by twice the time the queued bytes
// take at the line's speed, plus the write time-out, should flow control
// hold the line. A pseudo-terminal reports nothing queued.
void waitForOutput(int fd, const Timeouts& timeouts) {
    int queued = 0;
    termios line;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || ::tcgetattr(fd, &line) != 0) return;
    const std::uint32_t baud = baudOf(line);
    if (baud == 0) return;
    const auto byteTime = std::chrono::microseconds(10'000'000 / baud);  // start, 8 data, stop bits
    const auto deadline = Clock::now() + 2 * queued * byteTime +
                          std::chrono::milliseconds(timeouts.writeTotalMultiplier + timeouts.writeTotalConstant);
    while (queued > 0 && !passed(deadline)) {
        const auto wait = std::min<Clock::duration>(queued * byteTime, deadline - Clock::now());
        ::poll(nullptr, 0, std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count())));
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return;
    }
}

}  // namespace

std::uint32_t baudOf(const termios& line) {
    const speed_t code = cfgetospeed(&line);
    for (const auto& s : Speeds)
        if (s.code == code) return s.baud;
    return 0;  // a speed we have no name for reads as "no speed"
}

PosixPort::PosixPort() = default;

PosixPort::~PosixPort() {
    for (const auto& [handle, held] : held_) release(held.fd);
}

std::optional<std::string> PosixPort::deviceFor(const std::string& devicePath) {
    const std::string prefix = "COM";
    if (devicePath.size() < prefix.size() + 2 || devicePath.compare(0, prefix.size(), prefix) != 0 ||
        devicePath.back() != ':')
        return std::nullopt;
    const std::string digits = devicePath.substr(prefix.size(), devicePath.size() - prefix.size() - 1);
    if (digits.size() > 3 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    const int n = std::stoi(digits);
    if (n > 255) return std::nullopt;

    const std::string variable = prefix + digits;
    if (const char* mapped = std::getenv(variable.c_str()); mapped && *mapped) return std::string(mapped);
    return "/dev/ttyS" + std::to_string(n - 1);
}

Handle PosixPort::open(const std::string& devicePath) {
    const auto device = deviceFor(devicePath);
    if (!device) return InvalidHandle;

    // O_NOCTTY: a hang-up on a controlling terminal would kill us with SIGHUP.
    // O_NONBLOCK: open must not wait for carrier, and a read must never block
    // outside poll's time limit.
    const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InvalidHandle;

    // flock binds every program that takes it, root included, but nobody
    // else; TIOCEXCL makes the kernel refuse every further open of the tty,
    // except by root. Together they keep the port ours alone.
    termios before;
    if (::tcgetattr(fd, &before) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::ioctl(fd, TIOCEXCL) != 0) {
        // The exclusive flag, if any, is the holder's: do not clear it.
        ::close(fd);
        return InvalidHandle;
    }

    // A freshly opened port is a raw line without software flow control;
    // hardware flow control and the modem lines stay as they were.
    termios fresh = before;
    makeRaw(fresh);
    fresh.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (!setAndCheck(fd, fresh, freshStateTook)) {
        release(fd);
        return InvalidHandle;
    }

    // A descriptor can be 0, a handle cannot.
    const Handle h = static_cast<Handle>(fd) + 1;
    held_[h] = Held{fd, {}, {}, 0};
    return h;
}

bool PosixPort::getConfig(Handle h, LineConfig& config) {
    const Held* held = find(h);
    termios t;
    if (!held || ::tcgetattr(held->fd, &t) != 0) return false;
    config = configOf(t);
    return true;
}

bool PosixPort::setConfig(Handle h, const LineConfig& config) {
    const Held* held = find(h);
    termios t;
    if (!held || ::tcgetattr(held->fd, &t) != 0) return false;
    makeRaw(t);
    if (!applyConfig(config, t)) return false;
    return setAndCheck(held->fd, t, configTook);
}

bool PosixPort::setTimeouts(Handle h, const Timeouts& timeouts) {
    Held* held = find(h);
    if (!held) return false;
    held->timeouts = timeouts;
    return true;
}

bool PosixPort::setupQueues(Handle h, std::uint32_t inSize, std::uint32_t outSize) {
    // The tty's buffers are the kernel's; the sizes are only kept.
    Held* held = find(h);
    if (!held) return false;
    held->queues = {inSize, outSize};
    return true;
}

bool PosixPort::setEventMask(Handle h, std::uint32_t mask) {
    Held* held = find(h);
    if (!held) return false;
    held->eventMask = mask;
    return true;
}

bool PosixPort::clearErrors(Handle h, std::uint32_t& errors) {
    // termios keeps no error state to clear; a line error shows in the data.
    if (!find(h)) return false;
    errors = 0;
    return true;
}

bool PosixPort::write(Handle h, std::uint8_t byte, std::uint32_t& written) {
    written = 0;
    Held* held = find(h);
    if (!held) return false;
    held->unsent = true;
    const std::uint64_t limit =
        std::uint64_t{held->timeouts.writeTotalMultiplier} + held->timeouts.writeTotalConstant;
    const bool bounded = limit != 0;  // no time-outs: wait for the line as long as it takes
    const auto deadline = deadlineIn(limit);

    for (;;) {
        const ssize_t n = ::write(held->fd, &byte, 1);
        if (n == 1) {
            written = 1;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;  // EIO: the device has gone
        if (bounded && passed(deadline)) return true;  // timed out: success, nothing moved

        // Output queue full: wait for room, against the one deadline.
        for (;;) {
            pollfd p{held->fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, bounded ? msLeft(deadline) : -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) {
                if (passed(deadline)) return true;  // timed out: success, nothing moved
                continue;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            break;
        }
    }
}

bool PosixPort::read(Handle h, std::uint8_t& byte, std::uint32_t& got) {
    got = 0;
    Held* held = find(h);
    if (!held) return false;
    if (held->unsent) {
        waitForOutput(held->fd, held->timeouts);
        held->unsent = false;
    }
    const auto deadline = deadlineIn(std::uint64_t{held->timeouts.readTotalMultiplier} * 1 +
                                     held->timeouts.readTotalConstant);

    for (;;) {
        pollfd p{held->fd, POLLIN, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;  // the deadline stands; wait out what is left
            return false;
        }
        if (r == 0) {
            if (passed(deadline)) return true;  // a silent line is no error
            continue;
        }
        if (p.revents & POLLIN) {
            std::uint8_t b;
            const ssize_t n = ::read(held->fd, &b, 1);
            if (n == 1) {
                byte = b;
                got = 1;
                return true;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;  // EIO: gone
        }
        // A hung-up tty polls readable and reads 0; with VMIN 0 a byte that
        // another reader took first also reads 0, but without POLLHUP.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
        if (passed(deadline)) return true;  // however poll behaves, the wait ends
    }
}

bool PosixPort::close(Handle h) {
    const auto it = held_.find(h);
    if (it == held_.end()) return false;
    const int fd = it->second.fd;
    held_.erase(it);
    return release(fd);
}

std::optional<Timeouts> PosixPort::timeoutsOf(Handle h) const {
    const Held* held = find(h);
    return held ? std::optional<Timeouts>(held->timeouts) : std::nullopt;
}

std::optional<PosixPort::QueueSizes> PosixPort::queuesOf(Handle h) const {
    const Held* held = find(h);
    return held ? std::optional<QueueSizes>(held->queues) : std::nullopt;
}

std::optional<std::uint32_t> PosixPort::eventMaskOf(Handle h) const {
    const Held* held = find(h);
    return held ? std::optional<std::uint32_t>(held->eventMask) : std::nullopt;
}

PosixPort::Held* PosixPort::find(Handle h) {
    const auto it = held_.find(h);
    return it == held_.end() ? nullptr : &it->second;
}

const PosixPort::Held* PosixPort::find(Handle h) const {
    const auto it = held_.find(h);
    return it == held_.end() ? nullptr : &it->second;
}

bool PosixPort::release(int fd) {
    // The exclusive flag belongs to the tty, not to our descriptor: it would
    // outlive our close while anyone else keeps the tty open. On a hung-up
    // line this fails, and no longer matters.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    return ::close(fd) == 0 || errno == EINTR;  // Linux frees the descriptor even then
}

std::unique_ptr<Port> makeSystemPort() { return std::make_unique<PosixPort>(); }

}  // namespace serial
