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

// A serial port behind the termios back-end's system-call seam, with a
// receiver boot loader at the far end of the line. The line, the far end,
// its speed switch, the garble count and the clock are shared; the transmit
// path is one of four driver families, as their kernel sources have it.
//
// Uart16550 (serial_core + 8250, interrupt driven):
// - a transmit buffer of 4 KB that drains at the line's speed; a write is
//   refused (EAGAIN) only when it is full, and POLLOUT shows only while
//   fewer than 256 bytes wait (WAKEUP_CHARS); TIOCOUTQ counts it;
// - a 16-byte transmitter FIFO behind it, refilled from the buffer each time
//   it runs empty, and not counted by TIOCOUTQ; TIOCSERGETLSR says when
//   FIFO and shift register are empty, where the driver offers it.
// Uart8250Dma (8250_dma.c serial8250_tx_dma, __dma_tx_complete):
// - serial_core's circular xmit buffer of 4 KB: room is size - pending - 1
//   (uart_write_room, CIRC_SPACE); TIOCOUTQ is the pending count
//   (uart_chars_in_buffer);
// - an idle channel takes the linear part of what is pending, up to the
//   buffer's wrap point (CIRC_CNT_TO_END), and keeps the FIFO full from it;
//   the buffer's tail moves only when the transfer completes, once its last
//   byte is in the FIFO, so TIOCOUTQ stands still for a whole transfer and
//   then drops by all of it; the completion starts the next transfer on
//   what came meanwhile. TCOFLUSH (uart_flush_buffer) empties the buffer
//   and ends the transfer (serial8250_tx_dma_flush); the FIFO still goes out.
//   TIOCSERGETLSR and TIOCGSERIAL as the 8250.
// UsbSerial (usb-serial generic.c, an FT232R or CP210x class adapter):
// - a 4 KB kfifo; a write takes what fits (write_room is kfifo_avail);
// - two write URBs of up to 256 bytes (bulk_out_size) filled from the kfifo
//   (usb_serial_generic_write_start); TIOCOUTQ is kfifo plus the bytes of
//   the URBs in flight (usb_serial_generic_chars_in_buffer);
// - the chip takes a URB in 64-byte packets as its own transmit buffer
//   (640 bytes) has room; the URB completes with its last packet and the
//   next one is filled (write_bulk_callback). The chip's buffer drains at the
//   line's speed and no ioctl reports it;
// - TIOCSERGETLSR: ENOTTY (the generic code has none; ftdi_sio itself does
//   answer it); TIOCGSERIAL: serial_get_serial, xmit_fifo_size 0;
// - usb-serial's tty_operations have no flush_buffer: TCOFLUSH drops
//   nothing;
// - close: tty_port_close_start waits for chars_in_buffer to reach 0 up to
//   the closing wait; then usb_serial_generic_close kills the URBs and
//   resets the kfifo. What the chip holds still goes out.
// CdcAcm (cdc-acm.c):
// - 16 write buffers (ACM_NW) of writesize = wMaxPacketSize * 20 (1280);
//   each driver write takes one free buffer with up to writesize bytes of it
//   (acm_tty_write), none free: nothing taken, so EAGAIN;
// - TIOCOUTQ is busy buffers * writesize (acm_tty_chars_in_buffer), so one
//   byte in flight reads 1280; POLLOUT then only with no buffer busy;
// - a buffer frees when the device has taken its bytes into its own buffer
//   (64 bytes, unreported), which drains at the line's speed;
// - TIOCSERGETLSR: ENOTTY; TIOCGSERIAL (get_serial_info): xmit_fifo_size is
//   writesize; TCOFLUSH (acm_tty_flush_buffer) unlinks the busy buffers,
//   their bytes are lost; close waits as tty_port does, then
//   acm_port_shutdown kills the write URBs.
//
// Every close waits (tty_port_close_start, tty_wait_until_sent) until the
// driver's queue is empty, for at most the closing wait of 30 s or the
// seam's limit, which stands for the signal that interrupts that wait;
// the UARTs then wait for the transmitter (uart_wait_until_sent); what is
// left in the driver's queue is dropped.
//
// Also shared: a line that flow control can hold from a chosen byte on; a
// receiver that frames the commands, answers them through a responder at
// its own line speed, and moves to 115200 bit/s after its switch reply.
// Time is simulated (every call costs a little, a sleep costs what it asks)
// or the real clock, for a benchmark. One thread; the line moves whenever
// the host makes a call.
namespace support {

struct UartOptions {
    enum class Time { Simulated, Real };
    enum class Driver { Uart16550, Uart8250Dma, UsbSerial, CdcAcm };
    Time time = Time::Simulated;
    Driver driver = Driver::Uart16550;
    std::size_t bufferSize = 4096;  // serial_core's xmit, usb-serial's kfifo
    std::size_t wakeupChars = 256;
    std::size_t fifoSize = 16;
    bool reportsLsr = true;     // the UARTs' TIOCSERGETLSR; usb-serial drivers mostly answer ENOTTY
    int reportedFifoSize = 16;  // the UARTs' TIOCGSERIAL xmit_fifo_size
    std::size_t chipBufferSize = 640;   // UsbSerial: the adapter's transmit buffer
    std::size_t deviceBufferSize = 64;  // CdcAcm: the device's
    std::size_t urbSize = 256;          // UsbSerial: bulk_out_size
    std::size_t packetSize = 64;        // wMaxPacketSize of the bulk-out endpoint (full speed)
    std::size_t writeBuffers = 16;      // CdcAcm: ACM_NW
    std::size_t acmWriteSize() const { return packetSize * 20; }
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
    std::size_t droppedByClose() const { return droppedByClose_; }  // never reach the line
    // What the transmitter (FIFO, chip or device buffer, shift register)
    // still held when the last close returned: it goes out after it.
    std::size_t heldAtClose() const { return heldAtClose_; }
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
    // A USB transfer in flight: its length, and what the device has not yet taken.
    struct Urb {
        std::size_t length;
        std::deque<std::uint8_t> left;
    };
    using Driver = UartOptions::Driver;

    Nanos clock();
    void call();  // every call: its cost, then the line up to now
    void advanceTo(Nanos t);
    void waitUntil(Nanos t);
    std::optional<Nanos> nextEvent() const;
    void loadFifo();
    // Moves bytes from the driver's queue into the transmitter, per driver.
    void feed();
    void startDma();
    void startUrbs();
    std::size_t transmitterSize() const;
    std::size_t queued() const;  // TIOCOUTQ
    std::size_t room() const;    // what the next driver write may take
    std::size_t take(const std::uint8_t* bytes, std::size_t size);
    void startByte(Nanos at);
    void receive(const OnLine& byte);
    std::uint32_t hostBaud() const;
    bool hostLineOk() const;
    bool transmitterEmpty() const { return !shifting_ && fifo_.empty() && queued() == 0; }
    int fail(int error);

    Options options_;
    Responder responder_;
    Clock::time_point start_;
    Nanos simulated_{0};

    int fd_ = -1;
    termios line_{};
    bool exclusive_ = false;

    std::deque<std::uint8_t> buffer_;
    std::deque<std::uint8_t> fifo_;  // the UART's FIFO, the chip's or device's buffer
    // Uart8250Dma: where the circular buffer's tail stands, and the transfer.
    std::size_t tail_ = 0;
    bool dmaRunning_ = false;
    std::size_t dmaSize_ = 0;
    std::size_t dmaFed_ = 0;  // of the transfer, already in the FIFO
    std::deque<Urb> urbs_;    // UsbSerial's write URBs, CdcAcm's busy write buffers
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
    std::size_t droppedByClose_ = 0;
    std::size_t heldAtClose_ = 0;
};

}  // namespace support
