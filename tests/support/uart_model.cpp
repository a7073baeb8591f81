/*
 * Carries bytes between a host and a modelled receiver over a serial line that advances event by
 * event, in simulated or real time. The system calls other than now() begin with call(), which
 * brings the line up to the present before the request is served. Written bytes pass through
 * buffer_, urbs_ or both into fifo_, then shifting_; receive() frames them and asks the responder,
 * whose replies come back through incoming_ to input_. Nothing runs in the background: close() and
 * poll() step from one nextEvent() to the next, and sleepFor() goes straight to its end time.
 */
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

// Only compared with fd_ and never handed to the kernel, so it need not be a real open descriptor.
constexpr int ModelFd = 50;

// Ten bits a byte in whole nanoseconds, rounded down: 115200 gives 86805. A speed of 0 yields no
// duration instead of a division by zero.
UartModel::Nanos byteTime(std::uint32_t baud) {
    return UartModel::Nanos(baud == 0 ? 0 : 10'000'000'000LL / baud);  // start, 8 data bits, stop
}

// What a serial port is set to when the kernel makes it: cooked, 9600.
termios kernelDefaults() {
    // These settings fail hostLineOk(), so bytes sent before the host has made the line raw count
    // as garbled.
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

// start_ anchors both clocks: simulated_ counts from it, and real time is measured against it.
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

// The cost is added before the line moves, so a byte that ends within this call's own cost has
// already been delivered when the call looks at the state. It also keeps a host that polls in a
// loop from freezing simulated time.
void UartModel::call() {
    ++calls_;
    if (options_.time == Time::Simulated) simulated_ += options_.callCost;
    advanceTo(clock());
}

int UartModel::fail(int error) {
    errno = error;
    return -1;
}

// Derived from line_ on each use, so new settings apply from the next byte that starts.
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

// Capacity of fifo_, which stands for a different piece of hardware per driver.
std::size_t UartModel::transmitterSize() const {
    switch (options_.driver) {
    case Driver::UsbSerial: return options_.chipBufferSize;
    case Driver::CdcAcm: return options_.deviceBufferSize;
    default: return options_.fifoSize;
    }
}

std::size_t UartModel::queued() const {
    switch (options_.driver) {
    case Driver::UsbSerial: {
        std::size_t inFlight = 0;
        // A URB counts at its full length until it completes, even when the device already holds
        // part of it.
        for (const Urb& u : urbs_) inFlight += u.length;
        return buffer_.size() + inFlight;
    }
    case Driver::CdcAcm: return urbs_.size() * options_.acmWriteSize();
    default: return buffer_.size();
    }
}

// The limit for one driver write, not for a whole write() call, which may go round several times.
// For CdcAcm that is one buffer of 1280 bytes, however many are free.
std::size_t UartModel::room() const {
    switch (options_.driver) {
    case Driver::Uart8250Dma: return options_.bufferSize - 1 - buffer_.size();  // a circ_buf keeps one slot free
    case Driver::CdcAcm: return urbs_.size() < options_.writeBuffers ? options_.acmWriteSize() : 0;
    default: return options_.bufferSize - buffer_.size();
    }
}

// One call of the driver's write: what it takes of the bytes.
std::size_t UartModel::take(const std::uint8_t* bytes, std::size_t size) {
    // CdcAcm never merges writes: 3000 bytes become buffers of 1280, 1280 and 440, and a single
    // byte occupies a whole buffer.
    const std::size_t n = std::min(size, room());
    if (n == 0) return 0;
    if (options_.driver == Driver::CdcAcm)
        urbs_.push_back(Urb{n, std::deque<std::uint8_t>(bytes, bytes + n)});  // one buffer a call
    else
        buffer_.insert(buffer_.end(), bytes, bytes + n);
    if (options_.driver == Driver::Uart8250Dma) startDma();
    if (options_.driver == Driver::UsbSerial) startUrbs();
    return n;
}

// The size is fixed here, so bytes written during a transfer wait for the next one. With the tail
// at 4000 and 1000 bytes pending, the first transfer takes 96 and the second, from position 0,
// takes 904.
void UartModel::startDma() {
    if (dmaRunning_ || buffer_.empty()) return;
    dmaRunning_ = true;
    dmaSize_ = std::min(buffer_.size(), options_.bufferSize - tail_);  // up to the wrap point
    dmaFed_ = 0;
}

// Bytes leave buffer_ here but stay in queued() through the URB's length, so filling a URB frees
// room for writes without lowering the reported queue.
void UartModel::startUrbs() {
    while (urbs_.size() < 2 && !buffer_.empty()) {
        const std::size_t n = std::min(options_.urbSize, buffer_.size());
        urbs_.push_back(Urb{n, std::deque<std::uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n))});
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

void UartModel::feed() {
    switch (options_.driver) {
    case Driver::Uart16550:
        // Refilled only when empty, never topped up; this is what makes the queue fall in steps of
        // fifoSize.
        if (fifo_.empty()) loadFifo();
        return;
    case Driver::Uart8250Dma:
        while (dmaRunning_ && fifo_.size() < options_.fifoSize) {
            // The bytes stay in buffer_ until the transfer completes, so dmaFed_ indexes from its
            // front. Anything that empties buffer_ must also clear dmaRunning_, or this would read
            // past the end.
            fifo_.push_back(buffer_[dmaFed_++]);
            if (dmaFed_ < dmaSize_) continue;
            // __dma_tx_complete: the tail moves by the whole transfer.
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dmaSize_));
            tail_ = (tail_ + dmaSize_) % options_.bufferSize;
            dmaRunning_ = false;
            // Resets dmaFed_ and may set dmaRunning_ again, in which case the loop goes on filling
            // the FIFO from the next transfer without a gap.
            startDma();
        }
        return;
    case Driver::UsbSerial:
    case Driver::CdcAcm:
        // In order, a packet at a time, as the device's buffer has room.
        while (!urbs_.empty()) {
            Urb& u = urbs_.front();
            const std::size_t packet = std::min(options_.packetSize, u.left.size());
            // A packet is taken whole or not at all: with 1 byte free, a 64-byte packet waits, and
            // everything behind it does too.
            if (transmitterSize() - fifo_.size() < packet) return;
            fifo_.insert(fifo_.end(), u.left.begin(), u.left.begin() + static_cast<std::ptrdiff_t>(packet));
            u.left.erase(u.left.begin(), u.left.begin() + static_cast<std::ptrdiff_t>(packet));
            if (!u.left.empty()) continue;
            urbs_.pop_front();  // completed; usb-serial fills the next one
            if (options_.driver == Driver::UsbSerial) startUrbs();
        }
        return;
    }
}

// Puts the next byte on the line, or records why none could go. The caller passes the moment the
// line became free, which may lie before the present, so that consecutive bytes follow each other
// without gaps however rarely the host calls.
void UartModel::startByte(Nanos at) {
    feed();
    if (fifo_.empty()) {
        emptySince_ = at;
        // Counted only if the host had wanted to send more and was turned away; running empty
        // after an accepted write is not a dry run.
        if (lastWriteRefused_) ++ranDry_;
        return;
    }
    // started_ counts from 0, so a stallFrom of 3 lets bytes 0 to 2 out. The held byte stays in
    // fifo_, and only the first moment of the stall is kept.
    if (options_.stallFrom && started_ >= *options_.stallFrom) {
        if (!stalledSince_) stalledSince_ = at;
        return;
    }
    const Nanos duration = byteTime(hostBaud());
    // Speed and line settings are copied with the byte, so a tcsetattr() halfway through does not
    // alter it.
    shifting_ = OnLine{fifo_.front(), at + duration, hostBaud(), hostLineOk()};
    fifo_.pop_front();
    ++started_;
    lineTime_ += duration;
    // The 16550's FIFO refills as soon as it runs empty, while the byte
    // shifts out; DMA and USB devices take bytes as room frees.
    feed();
}

// Outgoing bytes come first, because receiving one can queue a reply that is itself due by t. The
// next byte starts at the end of the last one, not at t, so a long sleep moves many bytes with
// exact times.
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
        // Judged by the host's settings on delivery, so a reply sent at the old speed is garbled
        // if the host has switched before it lands.
        if (a.baud != hostBaud() || !hostLineOk()) ++garbled_;
        input_.push_back(a.byte);
    }
}

void UartModel::receive(const OnLine& b) {
    // The change waits for the first byte that ends at or after the switch time; earlier ones are
    // still judged at the old speed.
    if (farSwitch_ && b.end >= farSwitch_->at) {
        farBaud_ = farSwitch_->baud;
        farSwitch_.reset();
    }
    if (b.baud != farBaud_ || !b.lineOk) ++garbled_;
    sent_.push_back(b.byte);
    // The settings are noted at a command's first byte, so a change made while the rest arrives
    // does not show in the record.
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
    // The reply starts after its delay or once the previous reply is through, whichever is later.
    // This keeps incoming_ sorted by time, which advanceTo() and nextEvent() rely on when they
    // look only at its front.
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
    // A second open is refused whether or not TIOCEXCL was set; exclusive_ is only stored and
    // reported.
    if (fd_ >= 0) return fail(EBUSY);
    if ((flags & O_NONBLOCK) == 0) throw std::logic_error("the UART model serves non-blocking opens only");
    fd_ = ModelFd;
    return fd_;
}

int UartModel::close(int fd, Nanos limit) {
    call();
    if (fd != fd_ || fd_ < 0) return fail(EBADF);
    // As tty_port_close: wait until the driver's queue is empty, for at most
    // the closing wait, then (a UART) for the transmitter, for at most twice
    // its drain time and 20 ms (uart_wait_until_sent); shutdown drops what
    // is left in the queue.
    const Nanos start = clock();
    const auto waitWhile = [this](auto busy, Nanos until) {
        // The condition is tested again after each line event. If no event is pending, as on a
        // stalled line, it goes straight to the time limit.
        while (busy() && clock() < until) {
            const std::optional<Nanos> next = nextEvent();
            waitUntil(next && *next < until ? *next : until);
        }
    };
    const Nanos closingWait = std::chrono::seconds(30);
    // A negative limit means the full closing wait, and 0 means no wait at all.
    waitWhile([this] { return queued() > 0; },
              start + (limit.count() >= 0 ? std::min(limit, closingWait) : closingWait));
    const bool uart = options_.driver == Driver::Uart16550 || options_.driver == Driver::Uart8250Dma;
    // With a 16-byte FIFO at 115200 this is at most 2 * (17 * 86805 ns + 20 ms), about 43 ms.
    if (uart)
        waitWhile([this] { return !transmitterEmpty(); },
                  clock() + 2 * (static_cast<std::int64_t>(options_.fifoSize + 1) * byteTime(hostBaud()) +
                                 std::chrono::milliseconds(20)));
    closing_ += clock() - start;
    droppedByClose_ += buffer_.size();
    // Counts what the device has not taken yet, not the URB's length; the part already in fifo_
    // still goes out.
    for (const Urb& u : urbs_) droppedByClose_ += u.left.size();
    buffer_.clear();
    urbs_.clear();
    dmaRunning_ = false;
    tail_ = 0;
    if (uart) {
        droppedByClose_ += fifo_.size();
        fifo_.clear();
    }
    // For the UARTs fifo_ has just been cleared, so this is at most the one byte in the shift
    // register.
    heldAtClose_ = fifo_.size() + (shifting_ ? 1 : 0);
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
    if (room() == 0) {
        ++refusedWrites_;
        // Set only when nothing could be taken. A partial write counts as accepted and clears it.
        lastWriteRefused_ = true;
        return fail(EAGAIN);
    }
    // As n_tty: call the driver's write until it takes no more, starting the
    // transmitter each time (an empty FIFO is loaded at once), so what that
    // freed is filled too.
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t taken = 0;
    while (taken < size) {
        const std::size_t n = take(bytes + taken, size - taken);
        if (n == 0) break;
        taken += n;
        feed();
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
            // A wrong descriptor counts as ready, so poll() returns at once with POLLNVAL instead
            // of waiting.
            if (fds[i].fd != fd_ || fd_ < 0) {
                fds[i].revents = POLLNVAL;
            } else {
                if ((fds[i].events & POLLIN) && !input_.empty()) fds[i].revents |= POLLIN;
                // n_tty_poll: few characters in the driver, and room.
                if ((fds[i].events & POLLOUT) && queued() < options_.wakeupChars && room() > 0)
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
        // Only line events can change the answer, so with none pending an endless poll could never
        // return.
        if (!next && forever) throw std::logic_error("poll would wait for ever on the UART model");
        // An event due exactly at the deadline is still handled, since waitUntil() delivers it
        // before the last check.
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
        *static_cast<int*>(argument) = static_cast<int>(queued());
        return 0;
    case TIOCSERGETLSR:
        if (!options_.reportsLsr || options_.driver == Driver::UsbSerial || options_.driver == Driver::CdcAcm)
            return fail(ENOTTY);
        *static_cast<unsigned int*>(argument) = transmitterEmpty() ? TIOCSER_TEMT : 0;
        return 0;
    case TIOCGSERIAL: {
        serial_struct info{};
        switch (options_.driver) {
        case Driver::UsbSerial: break;  // serial_get_serial: line and close times only
        case Driver::CdcAcm:
            info.flags = ASYNC_LOW_LATENCY;
            info.xmit_fifo_size = static_cast<int>(options_.acmWriteSize());
            info.baud_base = static_cast<int>(hostBaud());
            break;
        default:
            info.type = PORT_16550A;
            info.xmit_fifo_size = options_.reportedFifoSize;
        }
        info.closing_wait = 3000;  // 30 s, in hundredths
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

// call() comes first so that bytes due by now are judged by the old settings. The action argument
// is ignored: TCSADRAIN and TCSAFLUSH neither wait nor discard input here.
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
    // fifo_ and the byte being shifted are left alone for every driver, so they still reach the
    // receiver.
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        switch (options_.driver) {
        case Driver::Uart16550: buffer_.clear(); break;  // the FIFO is the UART's
        case Driver::Uart8250Dma:  // uart_flush_buffer resets the buffer and ends the transfer
            buffer_.clear();
            dmaRunning_ = false;
            tail_ = 0;
            break;
        case Driver::UsbSerial: break;  // usb-serial has no flush_buffer
        case Driver::CdcAcm: urbs_.clear(); break;  // unlinked; the device keeps what it took
        }
    }
    // Drops only what has arrived; reply bytes still in incoming_ turn up later.
    if (queue == TCIFLUSH || queue == TCIOFLUSH) input_.clear();
    return 0;
}

int UartModel::flock(int fd, int) {
    call();
    return fd == fd_ && fd_ >= 0 ? 0 : fail(EBADF);
}

// Reading the clock is free: it costs no simulated time and does not move the line.
serial::System::Clock::time_point UartModel::now() {
    if (options_.time == Time::Real) return Clock::now();
    return start_ + simulated_;
}

// Takes the call's cost on top of the time asked for, so in simulated time many short sleeps last
// slightly longer than one long one.
void UartModel::sleepFor(Nanos time) {
    call();
    waitUntil(clock() + time);
}

}  // namespace support
