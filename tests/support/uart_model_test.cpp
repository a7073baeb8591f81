// The UART model keeps the driver rules the back-end's tests rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <chrono>
#include <string>
#include <vector>

#include "data/commands.h"
#include "uart_model.h"

namespace {

using namespace std::chrono_literals;
using support::UartModel;
using Nanos = std::chrono::nanoseconds;

constexpr Nanos ByteAt115200{86805};  // 10 bits

class UartModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fd_ = uart_.open(UartModel::DevicePath, O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        termios t{};
        ASSERT_EQ(uart_.tcgetattr(fd_, &t), 0);
        cfmakeraw(&t);
        cfsetospeed(&t, B115200);
        cfsetispeed(&t, B115200);
        ASSERT_EQ(uart_.tcsetattr(fd_, TCSANOW, &t), 0);
    }

    int queued() {
        int n = -1;
        EXPECT_EQ(uart_.ioctl(fd_, TIOCOUTQ, &n), 0);
        return n;
    }
    bool writable() {
        pollfd p{fd_, POLLOUT, 0};
        return uart_.poll(&p, 1, Nanos(0)) == 1;
    }
    bool transmitterEmpty() {
        unsigned int lsr = 0;
        EXPECT_EQ(uart_.ioctl(fd_, TIOCSERGETLSR, &lsr), 0);
        return lsr & TIOCSER_TEMT;
    }
    // Bytes of ParameterCommands, so the far end frames them.
    ssize_t put(std::size_t n) {
        std::vector<std::uint8_t> b(n, 0);
        for (std::size_t i = 0; i < n; i += 5) b[i] = protocol::ParameterCommand;
        return uart_.write(fd_, b.data(), n);
    }

    UartModel uart_{[](const support::Command&) { return support::Reply{}; }};
    int fd_ = -1;
};

TEST_F(UartModelTest, BufferRefusesOnlyWhenFullAndPollOutWaitsUntilNearlyEmpty) {
    ASSERT_EQ(put(5000), 4096 + 16);  // the buffer, the FIFO and the shift register
    EXPECT_EQ(queued(), 4096);
    std::uint8_t b = 0;
    EXPECT_EQ(uart_.write(fd_, &b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(writable());

    // The FIFO frees room sixteen bytes at a time, as the line moves.
    uart_.sleepFor(17 * ByteAt115200);
    EXPECT_EQ(queued(), 4096 - 16);
    EXPECT_FALSE(writable());
    uart_.sleepFor((4096 - 16 - 256 + 16) * ByteAt115200);
    EXPECT_LT(queued(), 256);
    EXPECT_TRUE(writable());
}

TEST_F(UartModelTest, QueueCountsTheBufferButNotTheTransmitter) {
    ASSERT_EQ(put(40), 40);
    const Nanos written = uart_.elapsed();
    EXPECT_EQ(queued(), 40 - 1 - 15);  // one byte shifting, the FIFO loaded behind it
    uart_.sleepFor(32 * ByteAt115200);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(transmitterEmpty());
    uart_.sleepFor(8 * ByteAt115200);
    EXPECT_TRUE(transmitterEmpty());
    EXPECT_EQ(uart_.sent().size(), 40u);
    EXPECT_EQ(uart_.lineTime(), 40 * ByteAt115200);
    EXPECT_EQ(uart_.emptySince(), written + 40 * ByteAt115200);
}

TEST(UartModel, StalledLineHoldsFromItsByteOn) {
    support::UartOptions options;
    options.stallFrom = 3;
    UartModel uart([](const support::Command&) { return support::Reply{}; }, options);
    const int fd = uart.open(UartModel::DevicePath, O_RDWR | O_NONBLOCK);
    const std::uint8_t bytes[10]{};
    ASSERT_EQ(uart.write(fd, bytes, sizeof bytes), 10);
    uart.sleepFor(1s);
    EXPECT_EQ(uart.sent().size(), 3u);
    ASSERT_TRUE(uart.stalledSince());
}

TEST(UartModel, FarEndAnswersAtItsSpeedAndSwitchesAfterTheSwitchReply) {
    UartModel uart;  // the default replies: OkReply, and the switch reply
    const int fd = uart.open(UartModel::DevicePath, O_RDWR | O_NONBLOCK);
    termios t{};
    uart.tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetospeed(&t, B38400);
    cfsetispeed(&t, B38400);
    uart.tcsetattr(fd, TCSANOW, &t);
    const std::uint8_t speedSwitch[2]{protocol::SpeedSwitchCommand, 0x46};
    ASSERT_EQ(uart.write(fd, speedSwitch, 2), 2);
    uart.sleepFor(10ms);
    std::uint8_t reply = 0;
    ASSERT_EQ(uart.read(fd, &reply, 1), 1);
    EXPECT_EQ(reply, protocol::SpeedSwitchReply);
    EXPECT_EQ(uart.garbled(), 0u);

    // Still at 38400 the host's next command is garbled at the far end.
    const std::uint8_t leave[2]{protocol::LeaveCommand, 0xD4};
    ASSERT_EQ(uart.write(fd, leave, 2), 2);
    uart.sleepFor(10ms);
    EXPECT_EQ(uart.garbled(), 2u + 1);  // both bytes there, its reply here
}

}  // namespace

namespace {

using Driver = support::UartOptions::Driver;

// A model of the given driver, opened raw at 115200 bit/s, with no replies.
struct OpenModel {
    explicit OpenModel(Driver driver, support::UartOptions options = {})
        : uart([](const support::Command&) { return support::Reply{}; }, (options.driver = driver, options)) {
        fd = uart.open(UartModel::DevicePath, O_RDWR | O_NONBLOCK);
        termios t{};
        uart.tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetospeed(&t, B115200);
        cfsetispeed(&t, B115200);
        uart.tcsetattr(fd, TCSANOW, &t);
    }
    int queued() {
        int n = -1;
        EXPECT_EQ(uart.ioctl(fd, TIOCOUTQ, &n), 0);
        return n;
    }
    // Filler bytes the far end frames as ParameterCommands.
    ssize_t put(std::size_t n) {
        std::vector<std::uint8_t> b(n, 0);
        for (std::size_t i = 0; i < n; i += 5) b[i] = protocol::ParameterCommand;
        return uart.write(fd, b.data(), n);
    }
    // Until the line stops carrying bytes: longer than any device buffer takes.
    void drain() {
        for (std::size_t last = SIZE_MAX; last != uart.sent().size();) {
            last = uart.sent().size();
            uart.sleepFor(1000 * ByteAt115200);
        }
    }
    // Every TIOCOUTQ value seen once a byte time, each once, until it is 0.
    std::vector<int> plateaus() {
        std::vector<int> seen{queued()};
        while (seen.back() > 0) {
            uart.sleepFor(ByteAt115200);
            if (const int q = queued(); q != seen.back()) seen.push_back(q);
        }
        return seen;
    }

    UartModel uart;
    int fd = -1;
};

// ---------------------------------------------------------------------------
// 8250 with TX DMA

struct DmaRow {
    const char* name;
    std::size_t tailAt;  // where the circular buffer's tail stands first
    std::size_t first;   // bytes written at once
    std::size_t later;   // bytes written ten byte times after, during the first transfer
    std::vector<int> plateaus;
};

void PrintTo(const DmaRow& row, std::ostream* os) { *os << row.name; }

class DmaTransferTest : public ::testing::TestWithParam<DmaRow> {};

// TIOCOUTQ counts the whole transfer until its last byte is in the FIFO,
// then drops by all of it; a transfer ends at the buffer's wrap point; the
// next transfer takes what came meanwhile.
TEST_P(DmaTransferTest, QueueDropsByWholeTransfers) {
    const DmaRow& row = GetParam();
    OpenModel m(Driver::Uart8250Dma);
    if (row.tailAt > 0) {
        ASSERT_EQ(m.put(row.tailAt), static_cast<ssize_t>(row.tailAt));
        m.drain();
    }
    ASSERT_EQ(m.put(row.first), static_cast<ssize_t>(row.first));
    if (row.later > 0) {
        m.uart.sleepFor(10 * ByteAt115200);
        ASSERT_EQ(m.put(row.later), static_cast<ssize_t>(row.later));
    }
    EXPECT_EQ(m.plateaus(), row.plateaus);
    m.drain();
    EXPECT_EQ(m.uart.sent().size(), row.tailAt + row.first + row.later);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, DmaTransferTest,
    ::testing::Values(DmaRow{"OneTransfer", 0, 1000, 0, {1000, 0}},
                      DmaRow{"WrapSplitsATransfer", 4000, 1000, 0, {1000, 904, 0}},
                      DmaRow{"NextTransferTakesWhatCameMeanwhile", 0, 100, 300, {400, 300, 0}},
                      DmaRow{"WrapAfterWhatCameMeanwhile", 3900, 100, 300, {400, 300, 204, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DmaUart, RoomIsTheCircularBufferLessOneAndFlushEndsTheTransfer) {
    OpenModel m(Driver::Uart8250Dma);
    ASSERT_EQ(m.put(5000), 4095);  // the FIFO's bytes still count in the transfer
    EXPECT_EQ(m.queued(), 4095);
    std::uint8_t b = 0;
    EXPECT_EQ(m.uart.write(m.fd, &b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    unsigned int lsr = 1;
    ASSERT_EQ(m.uart.ioctl(m.fd, TIOCSERGETLSR, &lsr), 0);
    EXPECT_EQ(lsr & TIOCSER_TEMT, 0u);

    // The FIFO and the shift register still go out; nothing more.
    ASSERT_EQ(m.uart.tcflush(m.fd, TCOFLUSH), 0);
    EXPECT_EQ(m.queued(), 0);
    m.uart.sleepFor(100 * ByteAt115200);
    EXPECT_EQ(m.uart.sent().size(), 17u);
}

// ---------------------------------------------------------------------------
// usb-serial generic adapter

TEST(UsbAdapter, QueueEmptiesWhileTheChipStillSendsAndNoIoctlTellsIt) {
    OpenModel m(Driver::UsbSerial);
    ASSERT_EQ(m.put(1000), 1000);
    // The kfifo and two URBs; the chip took two URBs and a packet of the third.
    EXPECT_EQ(m.queued(), 1000 - 2 * 256);
    while (m.queued() > 0) m.uart.sleepFor(ByteAt115200);
    EXPECT_LE(m.uart.sent().size() + 640, 1000u);
    unsigned int lsr = 0;
    EXPECT_EQ(m.uart.ioctl(m.fd, TIOCSERGETLSR, &lsr), -1);
    EXPECT_EQ(errno, ENOTTY);
    serial_struct info{};
    info.xmit_fifo_size = -1;
    ASSERT_EQ(m.uart.ioctl(m.fd, TIOCGSERIAL, &info), 0);
    EXPECT_EQ(info.xmit_fifo_size, 0);

    m.uart.sleepFor(700 * ByteAt115200);
    EXPECT_EQ(m.uart.sent().size(), 1000u);
}

TEST(UsbAdapter, WriteTakesWhatTheKfifoHoldsAndFlushLeavesTheQueue) {
    OpenModel m(Driver::UsbSerial);
    // The chip, half of a third URB it has no room for, a fourth, the kfifo.
    ASSERT_EQ(m.put(6000), 640 + 128 + 256 + 4096);
    EXPECT_EQ(m.queued(), 256 + 256 + 4096);
    std::uint8_t b = 0;
    EXPECT_EQ(m.uart.write(m.fd, &b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    const int before = m.queued();
    ASSERT_EQ(m.uart.tcflush(m.fd, TCOFLUSH), 0);
    EXPECT_EQ(m.queued(), before);
    m.drain();
    EXPECT_EQ(m.uart.sent().size(), m.uart.accepted());
}

// ---------------------------------------------------------------------------
// cdc-acm

TEST(CdcAcm, EachBusyBufferCountsItsWholeSizeAndSixteenAreAll) {
    support::UartOptions still;
    still.callCost = Nanos(0);  // the line moves only when the test sleeps
    OpenModel m(Driver::CdcAcm, still);
    serial_struct info{};
    ASSERT_EQ(m.uart.ioctl(m.fd, TIOCGSERIAL, &info), 0);
    EXPECT_EQ(info.xmit_fifo_size, 1280);
    unsigned int lsr = 0;
    EXPECT_EQ(m.uart.ioctl(m.fd, TIOCSERGETLSR, &lsr), -1);
    EXPECT_EQ(errno, ENOTTY);

    // The device takes 64 bytes behind the one shifting out.
    for (int i = 0; i < 65; ++i) ASSERT_EQ(m.put(1), 1);
    EXPECT_EQ(m.queued(), 0);
    for (int i = 1; i <= 16; ++i) {
        ASSERT_EQ(m.put(1), 1) << "write " << i;
        EXPECT_EQ(m.queued(), i * 1280);
    }
    EXPECT_EQ(m.put(1), -1);
    EXPECT_EQ(errno, EAGAIN);
    pollfd p{m.fd, POLLOUT, 0};
    EXPECT_EQ(m.uart.poll(&p, 1, Nanos(0)), 0);

    // A byte leaves the line, the device takes the oldest buffer's byte.
    m.uart.sleepFor(ByteAt115200);
    EXPECT_EQ(m.queued(), 15 * 1280);
    EXPECT_EQ(m.put(1), 1);
    m.drain();
    EXPECT_EQ(m.uart.sent().size(), 65u + 17);
}

TEST(CdcAcm, OneWriteCallFillsABufferAtATimeAndFlushDropsTheBusyOnes) {
    OpenModel m(Driver::CdcAcm);
    ASSERT_EQ(m.put(65), 65);  // one buffer, taken by the device at once
    ASSERT_EQ(m.put(3000), 3000);
    EXPECT_EQ(m.queued(), 3 * 1280);
    ASSERT_EQ(m.uart.tcflush(m.fd, TCOFLUSH), 0);
    EXPECT_EQ(m.queued(), 0);
    m.drain();
    EXPECT_EQ(m.uart.sent().size(), 65u);
}

// ---------------------------------------------------------------------------
// Close on the USB drivers: the queue's wait, cut at the limit, then the
// driver drops what it still has; the device's own buffer still goes out.

struct CloseRow {
    const char* name;
    Driver driver;
    std::size_t bytes;  // written as one call
    Nanos limit;
    bool drops;
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class UsbCloseTest : public ::testing::TestWithParam<CloseRow> {};

TEST_P(UsbCloseTest, WaitsForTheQueueUpToTheLimitThenDropsIt) {
    const CloseRow& row = GetParam();
    OpenModel m(row.driver);
    std::size_t written = 0;
    for (std::size_t i = 0; i < row.bytes; ++i) written += m.put(1) == 1;
    ASSERT_EQ(written, row.bytes);

    ASSERT_EQ(m.uart.close(m.fd, row.limit), 0);
    const std::size_t sentAtClose = m.uart.sent().size();
    const Nanos bound = row.limit.count() < 0 ? Nanos(30s) : row.limit;  // the closing wait
    if (row.drops) {
        EXPECT_GE(m.uart.closing(), bound);
        EXPECT_LE(m.uart.closing(), bound + ByteAt115200);
        EXPECT_GT(m.uart.droppedByClose(), 0u);
    } else {
        EXPECT_LT(m.uart.closing(), bound);
        EXPECT_EQ(m.uart.droppedByClose(), 0u);
    }
    EXPECT_GT(m.uart.heldAtClose(), 0u);
    m.uart.sleepFor(1000 * ByteAt115200);
    EXPECT_EQ(m.uart.sent().size(), sentAtClose + m.uart.heldAtClose());
    EXPECT_EQ(m.uart.sent().size() + m.uart.droppedByClose(), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, UsbCloseTest,
    ::testing::Values(CloseRow{"AdapterCutAtTheLimit", Driver::UsbSerial, 4000, 100ms, true},
                      CloseRow{"AdapterQueueEmptiesFirst", Driver::UsbSerial, 4000, 1s, false},
                      CloseRow{"AdapterClosingWait", Driver::UsbSerial, 4000, Nanos(-1), false},
                      CloseRow{"AcmCutAtTheLimit", Driver::CdcAcm, 81, 1ms, true},
                      CloseRow{"AcmQueueEmptiesFirst", Driver::CdcAcm, 81, 100ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
