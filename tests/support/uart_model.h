#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "command_framer.h"
#include "sim_receiver.h"
#include "system.h"

// A serial port as the kernel's serial_core and a 16550-type UART present
// it, put behind the termios back-end's system-call seam, with a receiver
// boot loader at the far end of the line:
// - a transmit buffer of 4 KB that drains at the line's speed; a write is
//   refused (EAGAIN) only when it is full, and POLLOUT shows only while
//   fewer than 256 bytes wait (WAKEUP_CHARS); TIOCOUTQ counts it;
// - a 16-byte transmitter FIFO behind it, refilled from the buffer each time
//   it runs empty, and not counted by TIOCOUTQ; TIOCSERGETLSR says when
//   FIFO and shift register are empty, where the driver offers it;
// - a line that flow control can hold from a chosen byte on;
// - a receiver that frames the commands, answers them through a responder
//   at its own line speed, and moves to 115200 bit/s after its switch reply;
// - a close that waits until the buffer is sent, for at most the closing
//   wait of 30 s, and then drops what is left.
// Time is simulated (every call costs a little, a sleep costs what it asks)
// or the real clock, for a benchmark. One thread; the line moves whenever
// the host makes a call.
namespace support {

struct UartOptions {
    enum class Time { Simulated, Real };
    Time time = Time::Simulated;
    std::size_t bufferSize = 4096;
    std::size_t wakeupChars = 256;
    std::size_t fifoSize = 16;
    bool reportsLsr = true;     // usb-serial drivers mostly answer ENOTTY
    int reportedFifoSize = 16;  // TIOCGSERIAL's xmit_fifo_size
    std::optional<std::size_t> stallFrom;  // 0-based over the bytes put on the line
    std::chrono::nanoseconds callCost = std::chrono::microseconds(1);  // simulated time only
};

class UartModel final : public serial::System {
public:
    using Nanos = std::chrono::nanoseconds;
    using Options = UartOptions;
    using Time = UartOptions::Time;

    static constexpr const char* DevicePath = "/dev/ttyS7";

    explicit UartModel(Responder responder = defaultReply, Options options = {});

    int open(const char* path, int flags) override;
    int close(int fd, Nanos limit) override;
    ssize_t read(int fd, void* buffer, size_t size) override;
    ssize_t write(int fd, const void* buffer, size_t size) override;
    int poll(pollfd* fds, nfds_t count, Nanos timeout) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    int tcgetattr(int fd, termios* line) override;
    int tcsetattr(int fd, int when, const termios* line) override;
    int tcflush(int fd, int queue) override;
    int flock(int fd, int operation) override;
    Clock::time_point now() override;
    void sleepFor(Nanos time) override;

    // The far end.
    const std::vector<Command>& commands() const { return commands_; }
    const std::vector<std::uint8_t>& sent() const { return sent_; }  // what went over the line
    std::size_t repliesSent() const { return repliesSent_; }
    // Bytes either end took while the two ends' line settings differed, or
    // while the host's line was not a raw 8N1 one.
    std::size_t garbled() const { return garbled_; }

    // Time.
    Nanos elapsed();               // since the model was made
    Nanos lineTime() const { return lineTime_; }  // of every byte moved, both ways
    std::optional<Nanos> stalledSince() const { return stalledSince_; }
    Nanos emptySince() const { return emptySince_; }  // the transmitter went idle last

    // The host.
    std::size_t accepted() const { return accepted_; }  // bytes the driver took
    Nanos closing() const { return closing_; }  // time spent in close
    std::size_t calls() const { return calls_; }
    std::size_t refusedWrites() const { return refusedWrites_; }
    // Times the line went idle while the host's last write had been refused.
    std::size_t ranDry() const { return ranDry_; }

private:
    struct OnLine {
        std::uint8_t byte;
        Nanos end;
        std::uint32_t baud;
        bool lineOk;
    };
    struct Arrival {
        Nanos at;
        std::uint8_t byte;
        std::uint32_t baud;
    };
    struct SpeedChange {
        Nanos at;
        std::uint32_t baud;
    };

    Nanos clock();
    void call();  // every call: its cost, then the line up to now
    void advanceTo(Nanos t);
    void waitUntil(Nanos t);
    std::optional<Nanos> nextEvent() const;
    void loadFifo();
    void startByte(Nanos at);
    void receive(const OnLine& byte);
    std::uint32_t hostBaud() const;
    bool hostLineOk() const;
    bool transmitterEmpty() const { return !shifting_ && fifo_.empty() && buffer_.empty(); }
    int fail(int error);

    Options options_;
    Responder responder_;
    Clock::time_point start_;
    Nanos simulated_{0};

    int fd_ = -1;
    termios line_{};
    bool exclusive_ = false;

    std::deque<std::uint8_t> buffer_;
    std::deque<std::uint8_t> fifo_;
    std::optional<OnLine> shifting_;
    std::size_t started_ = 0;
    Nanos emptySince_{0};
    std::optional<Nanos> stalledSince_;

    std::deque<Arrival> incoming_;
    std::deque<std::uint8_t> input_;
    Nanos returnFreeAt_{0};

    CommandFramer framer_;
    termios commandLine_{};
    std::uint32_t commandBaud_ = 0;
    std::uint32_t farBaud_;
    std::optional<SpeedChange> farSwitch_;

    std::vector<Command> commands_;
    std::vector<std::uint8_t> sent_;
    std::size_t repliesSent_ = 0;
    std::size_t garbled_ = 0;
    Nanos lineTime_{0};
    std::size_t accepted_ = 0;
    std::size_t calls_ = 0;
    std::size_t refusedWrites_ = 0;
    bool lastWriteRefused_ = false;
    std::size_t ranDry_ = 0;
    Nanos closing_{0};
};

}  // namespace support
