// The UART model keeps the driver rules the back-end's tests rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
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
