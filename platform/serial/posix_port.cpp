#include "posix_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace serial {
namespace {

using Clock = System::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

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
bool setAndCheck(System& sys, int fd, const termios& want,
                 bool (*took)(const termios& want, const termios& got)) {
    termios got;
    return sys.tcsetattr(fd, TCSANOW, &want) == 0 && sys.tcgetattr(fd, &got) == 0 && took(want, got);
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

// A USB adapter's chip takes its bytes a bus frame or two after the write,
// so they leave the line a little later than their schedule says.
constexpr milliseconds LineScheduleMargin{5};

// How often a wait for the line to empty looks at the driver's queue. Its
// figure is no byte count on every driver (cdc-acm counts a whole write
// buffer for each byte in flight), so it is looked at, never slept on.
constexpr std::chrono::microseconds QueuePollLimit{1000};

// How long a release lets the driver's close wait for unsent bytes.
constexpr milliseconds ClosingLimit{250};

// One character on the line: start bit, 8 data bits, stop bit.
nanoseconds byteTimeAt(std::uint32_t baud) {
    return baud == 0 ? nanoseconds::zero() : nanoseconds(10'000'000'000LL / baud);
}

// The driver's queue; -1 where it cannot tell.
int queuedOutput(System& sys, int fd) {
    int queued = 0;
    return sys.ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

milliseconds writeLimit(const Timeouts& t) {
    return milliseconds(std::uint64_t{t.writeTotalMultiplier} * 1 + t.writeTotalConstant);
}

nanoseconds left(System& sys, Clock::time_point deadline) {
    return std::max(nanoseconds::zero(), std::chrono::duration_cast<nanoseconds>(deadline - sys.now()));
}

// Whether the line moves, told by the driver's queue shrinking. It counts
// as held by flow control once the queue has stood still for longer than
// what it held at its last movement (and a FIFO's worth) takes on the
// line: a DMA transmitter takes the whole queue in one transfer and
// reports nothing until that has gone. Never sooner than the limit; with
// no limit, never.
class LineProgress {
public:
    LineProgress(System& sys, int fd, milliseconds limit, nanoseconds byteTime, std::uint32_t fifoBytes)
        : sys_(sys), fd_(fd), limit_(limit), byteTime_(byteTime), fifoBytes_(fifoBytes),
          queued_(queuedOutput(sys, fd)), movedAt_(sys.now()) {
        allowFromHere();
    }

    int queued() const { return queued_; }
    void update() {
        const int now = queuedOutput(sys_, fd_);
        const bool moved = now < queued_;
        queued_ = now;
        if (moved) {
            movedAt_ = sys_.now();
            allowFromHere();
        }
    }
    // How long the line may still stand before it counts as held.
    nanoseconds patience() const { return limit_.count() == 0 ? nanoseconds::max() : left(sys_, movedAt_ + allowed_); }
    bool held() const { return patience() == nanoseconds::zero(); }

private:
    // What the queue now holds may stand still for its line time.
    void allowFromHere() {
        const auto bytes = static_cast<std::int64_t>(std::max(queued_, 0)) + fifoBytes_;
        allowed_ = std::max<nanoseconds>(limit_, bytes * byteTime_);
    }

    System& sys_;
    int fd_;
    milliseconds limit_;
    nanoseconds byteTime_;
    std::uint32_t fifoBytes_;
    int queued_;
    Clock::time_point movedAt_;
    nanoseconds allowed_{};
};

}  // namespace

std::uint32_t baudOf(const termios& line) {
    const speed_t code = cfgetospeed(&line);
    for (const auto& s : Speeds)
        if (s.code == code) return s.baud;
    return 0;  // a speed we have no name for reads as "no speed"
}

PosixPort::PosixPort(System& system) : sys_(system) {}

PosixPort::~PosixPort() {
    for (const auto& [handle, held] : held_) release(held);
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
    const int fd = sys_.open(device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InvalidHandle;
    Held held;
    held.fd = fd;

    // flock binds every program that takes it, root included, but nobody
    // else; TIOCEXCL makes the kernel refuse every further open of the tty,
    // except by root, so a flag already set is another holder's even when
    // the kernel let us in. Together they keep the port ours alone.
    termios before;
    int exclusive = 0;
    if (sys_.tcgetattr(fd, &before) != 0 || sys_.flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        sys_.ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive != 0 ||
        sys_.ioctl(fd, TIOCEXCL, nullptr) != 0) {
        release(held);
        return InvalidHandle;
    }
    held.ownsExclusive = true;

    // A freshly opened port is a raw line without software flow control
    // that ignores the carrier; hardware flow control stays as it was.
    termios fresh = before;
    makeRaw(fresh);
    fresh.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (!setAndCheck(sys_, fd, fresh, freshStateTook)) {
        release(held);
        return InvalidHandle;
    }

    // Only a driver with a transmitter answers TIOCGSERIAL; a
    // pseudo-terminal has none and holds nothing back. A UART holds its
    // FIFO and the byte in its shift register.
    serial_struct info{};
    if (sys_.ioctl(fd, TIOCGSERIAL, &info) == 0) {
        held.transmitter = true;
        if (info.xmit_fifo_size > 0) held.fifoBytes = static_cast<std::uint32_t>(info.xmit_fifo_size) + 1;
    }
    held.byteTime = byteTimeAt(baudOf(fresh));

    // A descriptor can be 0, a handle cannot.
    const Handle h = static_cast<Handle>(fd) + 1;
    held_[h] = held;
    return h;
}

bool PosixPort::getConfig(Handle h, LineConfig& config) {
    const Held* held = find(h);
    termios t;
    if (!held || sys_.tcgetattr(held->fd, &t) != 0) return false;
    config = configOf(t);
    return true;
}

bool PosixPort::setConfig(Handle h, const LineConfig& config) {
    Held* held = find(h);
    termios t;
    if (!held || sys_.tcgetattr(held->fd, &t) != 0) return false;
    makeRaw(t);
    if (!applyConfig(config, t)) return false;
    if (!setAndCheck(sys_, held->fd, t, configTook)) return false;
    held->byteTime = byteTimeAt(baudOf(t));
    return true;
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
    const milliseconds limit = writeLimit(held->timeouts);  // 0: wait for the line as long as it takes

    // A full driver buffer frees room as the line moves (a UART's FIFO load,
    // a USB adapter's packet), and a write takes the byte as soon as there
    // is room. POLLOUT would come only once the buffer is nearly empty, far
    // later than the time-out, so the write is retried at the line's pace
    // instead. It gives up only when the line stands still: flow control
    // holds it.
    std::optional<LineProgress> line;  // from the first refusal on
    const nanoseconds pace = std::clamp<nanoseconds>(held->byteTime, std::chrono::microseconds(20), milliseconds(1));
    for (;;) {
        const ssize_t n = sys_.write(held->fd, &byte, 1);
        if (n == 1) {
            written = 1;
            if (held->transmitter) {
                // On the line a byte time after its write, or after the byte before it.
                const auto now = sys_.now();
                held->lineFreeAt = std::max(now, held->lineFreeAt) +
                                   std::chrono::duration_cast<Clock::duration>(held->byteTime);
            }
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;  // EIO: the device has gone

        if (!line)
            line.emplace(sys_, held->fd, limit, held->byteTime, held->fifoBytes);
        else {
            line->update();
            if (line->held()) {
                held->stood = true;
                return true;  // timed out: success, nothing moved
            }
        }
        sys_.sleepFor(std::min(pace, line->patience()));
    }
}

// Whether what was written has left: the driver's queue, then the
// transmitter behind it where the driver tells when it is empty.
bool PosixPort::lineEmpty(const Held& held) {
    if (queuedOutput(sys_, held.fd) > 0) return false;
    unsigned int status = 0;
    return sys_.ioctl(held.fd, TIOCSERGETLSR, &status) != 0 || (status & TIOCSER_TEMT) != 0;
}

// Waits until what was written has left the line, or until the line has
// stood still for longer than it may (flow control holds it).
void PosixPort::awaitLineEmpty(const Held& held) {
    LineProgress line(sys_, held.fd, writeLimit(held.timeouts), held.byteTime, held.fifoBytes);
    while (!lineEmpty(held) && !line.held()) {
        sys_.sleepFor(std::min<nanoseconds>(QueuePollLimit, line.patience()));
        line.update();
    }
}

// A reply cannot come before its command has left, and where the protocol
// was made a write returned only once its byte had gone out. So a read's
// time-out counts from when what was written has left the line: the
// driver's queue (and transmitter, where reported) empty, and the line's
// schedule run out. A byte that is there is taken at once, whatever the
// line does, so a healthy line waits for nothing.
bool PosixPort::read(Handle h, std::uint8_t& byte, std::uint32_t& got) {
    got = 0;
    Held* held = find(h);
    if (!held) return false;
    const nanoseconds wait = milliseconds(std::uint64_t{held->timeouts.readTotalMultiplier} * 1 +
                                          held->timeouts.readTotalConstant);

    std::optional<LineProgress> line;  // while what was written may still be leaving
    Clock::time_point deadline{};
    const auto settle = [&] {
        held->unsent = false;
        line.reset();
        auto start = sys_.now();
        if (held->transmitter) start = std::max(start, held->lineFreeAt + LineScheduleMargin);
        deadline = start + std::chrono::duration_cast<Clock::duration>(wait);
    };
    if (held->unsent && held->byteTime > nanoseconds::zero())
        line.emplace(sys_, held->fd, writeLimit(held->timeouts), held->byteTime, held->fifoBytes);
    else
        settle();

    for (;;) {
        pollfd p{held->fd, POLLIN, 0};
        const nanoseconds timeout = line ? std::min<nanoseconds>(QueuePollLimit, line->patience()) : left(sys_, deadline);
        const int r = sys_.poll(&p, 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;  // the deadline stands; wait out what is left
            return false;
        }
        if (r > 0 && (p.revents & POLLIN)) {
            std::uint8_t b;
            const ssize_t n = sys_.read(held->fd, &b, 1);
            if (n == 1) {
                byte = b;
                got = 1;
                return true;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;  // EIO: gone
        }
        // A hung-up tty polls readable and reads 0; with VMIN 0 a byte that
        // another reader took first also reads 0, but without POLLHUP.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
        if (line) {
            line->update();
            const bool stands = line->held();
            if (stands) held->stood = true;
            if (stands || lineEmpty(*held)) settle();
        } else if (sys_.now() >= deadline) {
            return true;  // a silent line is no error; however poll behaves, the wait ends
        }
    }
}

bool PosixPort::close(Handle h) {
    const auto it = held_.find(h);
    if (it == held_.end()) return false;
    const Held held = it->second;
    held_.erase(it);
    return release(held);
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

bool PosixPort::release(const Held& held) {
    // What was written goes out first (the leave sequence is written right
    // before a release). What a line held by flow control could not take
    // is dropped, whatever the driver says it holds: the receiver, once
    // reset, must not get a stage's leftovers. A pseudo-terminal cannot
    // tell what its far end has yet to read, and a flush drops that too;
    // there only a line that stood still is flushed.
    if (held.unsent && !held.stood && held.byteTime > nanoseconds::zero()) awaitLineEmpty(held);
    if (held.transmitter || held.stood || queuedOutput(sys_, held.fd) > 0) sys_.tcflush(held.fd, TCOFLUSH);
    // The exclusive flag belongs to the tty, not to our descriptor: it would
    // outlive our close while anyone else keeps the tty open. On a hung-up
    // line this fails, and no longer matters.
    if (held.ownsExclusive) sys_.ioctl(held.fd, TIOCNXCL, nullptr);
    sys_.flock(held.fd, LOCK_UN);
    // A driver that cannot flush (usb-serial) still holds the bytes, and its
    // close would wait for them up to its closing wait (30 s).
    const nanoseconds closing = queuedOutput(sys_, held.fd) > 0 ? nanoseconds(ClosingLimit) : nanoseconds(-1);
    return sys_.close(held.fd, closing) == 0 || errno == EINTR;  // Linux frees the descriptor even then
}

std::unique_ptr<Port> makeSystemPort() { return std::make_unique<PosixPort>(); }

}  // namespace serial
