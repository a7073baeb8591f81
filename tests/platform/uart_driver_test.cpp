// The termios back-end on a model of a UART driver, where a pseudo-terminal
// cannot show what it must get right: a transmit buffer that drains at the
// line's speed, POLLOUT that comes only once the buffer is nearly empty, a
// FIFO that TIOCOUTQ does not count, and flow control holding the line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/ioctl.h>

#include <chrono>
#include <string>

#include "posix_port.h"
#include "uart_model.h"

namespace {

using namespace std::chrono_literals;
using serial::Handle;
using support::Command;
using support::Reply;
using support::UartModel;
using Nanos = std::chrono::nanoseconds;

constexpr serial::Timeouts LinkTimeouts{50, 50, 20, 50, 200};
constexpr auto ReadTimeOut = 70ms;
constexpr auto WriteTimeOut = 250ms;

Nanos byteTimeAt(std::uint32_t baud) { return Nanos(10'000'000'000LL / baud); }

class UartPort {
public:
    explicit UartPort(support::Responder responder, support::UartOptions options = {}, std::uint32_t baud = 38400)
        : uart(std::move(responder), options) {
        ::setenv("COM6", UartModel::DevicePath, 1);
        h = port.open("COM6:");
        serial::LineConfig c;
        if (!serial::holdsPort(h) || !port.getConfig(h, c)) return;
        c.baudRate = baud;
        c.byteSize = 8;
        c.parity = serial::NoParity;
        c.stopBits = serial::OneStopBit;
        opened = port.setConfig(h, c) && port.setTimeouts(h, LinkTimeouts);
    }
    ~UartPort() {
        if (serial::holdsPort(h)) port.close(h);
        ::unsetenv("COM6");
    }

    int fd() const { return static_cast<int>(h - 1); }  // the back-end's handle is its descriptor + 1

    bool write(std::uint8_t b) {
        std::uint32_t n = 0;
        return port.write(h, b, n) && n == 1;
    }

    // A whole block command of 256 words, 1030 bytes.
    void writeBlock() {
        for (std::uint8_t b : {0x08, 0x00, 0x00, 0x10, 0x00, 0xFF}) ASSERT_TRUE(write(b));
        for (int i = 0; i < 1024; ++i) ASSERT_TRUE(write(std::uint8_t(i)));
    }

    UartModel uart;
    serial::PosixPort port{uart};
    Handle h = serial::InvalidHandle;
    bool opened = false;
};

Reply silence(const Command&) { return {}; }

// ---------------------------------------------------------------------------
// When a read's time-out starts

struct FifoRow {
    const char* name;
    bool reportsLsr;
    int reportedFifoSize;
    std::chrono::milliseconds replyDelay;  // after the command's last byte arrived; 0: no reply
};

void PrintTo(const FifoRow& row, std::ostream* os) { *os << row.name; }

class ReadAfterWriteTest : public ::testing::TestWithParam<FifoRow> {};

// Ten five-byte commands; the host is busy until the driver's queue has
// just run empty, with the last sixteen bytes loaded into the FIFO. A read
// that started its 70 ms there would end before a reply of 68 ms came.
TEST_P(ReadAfterWriteTest, TimeOutCountsFromTheLastByteOnTheLine) {
    const FifoRow& row = GetParam();
    support::UartOptions options;
    options.reportsLsr = row.reportsLsr;
    options.reportedFifoSize = row.reportedFifoSize;
    constexpr std::size_t Commands = 10;
    UartPort line(
        [&](const Command& c) {
            if (c.index + 1 < Commands || row.replyDelay == 0ms) return Reply{};
            return Reply{{0x5A}, row.replyDelay};
        },
        options);
    ASSERT_TRUE(line.opened);
    for (std::size_t i = 0; i < Commands * 5; ++i) ASSERT_TRUE(line.write(i % 5 == 0 ? 0x06 : 0x00));
    int queued = 1;
    while (line.uart.ioctl(line.fd(), TIOCOUTQ, &queued) == 0 && queued > 0) line.uart.sleepFor(10us);
    ASSERT_LT(line.uart.sent().size() + 16, Commands * 5);

    std::uint8_t b = 0;
    std::uint32_t got = 9;
    ASSERT_TRUE(line.port.read(line.h, b, got));
    EXPECT_EQ(line.uart.sent().size(), Commands * 5);
    if (row.replyDelay == 0ms) {
        EXPECT_EQ(got, 0u);
        EXPECT_GE(line.uart.elapsed() - line.uart.emptySince(), ReadTimeOut);
    } else {
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(b, 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ReadAfterWriteTest,
    ::testing::Values(FifoRow{"TransmitterEmptyReported", true, 16, 0ms},
                      FifoRow{"TransmitterEmptyReportedLateReply", true, 16, 68ms},
                      FifoRow{"OnlyFifoSizeReported", false, 16, 0ms},
                      FifoRow{"OnlyFifoSizeReportedLateReply", false, 16, 68ms},
                      FifoRow{"NothingReported", false, 0, 0ms},
                      FifoRow{"NothingReportedLateReply", false, 0, 68ms}),
    [](const auto& info) { return std::string(info.param.name); });

struct GroupRow {
    const char* name;
    std::size_t fifoSize;
    bool reportsLsr;
    int reportedFifoSize;
    std::uint32_t baud;
};

void PrintTo(const GroupRow& row, std::ostream* os) { *os << row.name; }

class ReplyGroupTest : public ::testing::TestWithParam<GroupRow> {};

// Four blocks back to back, each answered as it arrives, the last one with
// a refusal. The first replies wait already when the reads start; the last
// comes only once the last block has left the line, which a transmitter
// that nothing reports (a USB adapter's chip) still holds when the driver's
// queue is empty. Every read, not only the first, counts its time-out from
// there, so the refusal is read by its own read.
TEST_P(ReplyGroupTest, EveryReadCountsItsTimeOutFromTheLastByteOnTheLine) {
    const GroupRow& row = GetParam();
    support::UartOptions options;
    options.fifoSize = row.fifoSize;
    options.reportsLsr = row.reportsLsr;
    options.reportedFifoSize = row.reportedFifoSize;
    constexpr std::size_t Blocks = 4;
    UartPort line([](const Command& c) { return Reply{{std::uint8_t(c.index + 1 == Blocks ? 0x01 : 0x00)}}; },
                  options, row.baud);
    ASSERT_TRUE(line.opened);
    for (std::size_t k = 0; k < Blocks; ++k) ASSERT_NO_FATAL_FAILURE(line.writeBlock());

    std::vector<std::uint8_t> replies;
    for (std::size_t k = 0; k < Blocks; ++k) {
        std::uint8_t b = 0xEE;
        std::uint32_t got = 0;
        ASSERT_TRUE(line.port.read(line.h, b, got));
        if (got == 1) replies.push_back(b);
    }
    EXPECT_EQ(replies, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01}));
}

INSTANTIATE_TEST_SUITE_P(
    Transmitters, ReplyGroupTest,
    ::testing::Values(GroupRow{"UartReportingTransmitterEmpty", 16, true, 16, 38400},
                      GroupRow{"UartReportingFifoSize", 16, false, 16, 38400},
                      GroupRow{"UnreportedBlockSizedBufferAt38400", 1030, false, 0, 38400},
                      GroupRow{"UnreportedBlockSizedBufferAt115200", 1030, false, 0, 115200}),
    [](const auto& info) { return std::string(info.param.name); });

struct DriverRow {
    const char* name;
    support::UartOptions::Driver driver;
};

void PrintTo(const DriverRow& row, std::ostream* os) { *os << row.name; }

class HealthyReplyTest : public ::testing::TestWithParam<DriverRow> {};

// A reply is taken as it comes, whatever the driver says it still holds:
// cdc-acm counts each one-byte write buffer in flight as 1280 bytes, 16 of
// them 1.8 s of line time at 115200 bit/s, where 80 bytes wait.
TEST_P(HealthyReplyTest, ReadTakesTheReplyAsItComes) {
    support::UartOptions options;
    options.driver = GetParam().driver;
    UartPort line(support::defaultReply, options, 115200);
    ASSERT_TRUE(line.opened);
    ASSERT_NO_FATAL_FAILURE(line.writeBlock());
    const Nanos written = line.uart.elapsed();
    const std::size_t toGo = 1030 - line.uart.sent().size();

    std::uint8_t b = 0xEE;
    std::uint32_t got = 0;
    ASSERT_TRUE(line.port.read(line.h, b, got));
    EXPECT_EQ(got, 1u);
    // What was still to go, and the reply byte back.
    EXPECT_LE(line.uart.elapsed() - written, static_cast<std::int64_t>(toGo + 1) * byteTimeAt(115200) + 1ms);
}

INSTANTIATE_TEST_SUITE_P(Drivers, HealthyReplyTest,
                         ::testing::Values(DriverRow{"Uart16550", support::UartOptions::Driver::Uart16550},
                                           DriverRow{"Uart8250Dma", support::UartOptions::Driver::Uart8250Dma},
                                           DriverRow{"UsbSerial", support::UartOptions::Driver::UsbSerial},
                                           DriverRow{"CdcAcm", support::UartOptions::Driver::CdcAcm}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Writes into a full buffer

class FullBufferTest : public ::testing::TestWithParam<std::uint32_t> {};

// POLLOUT would come only once 3840 bytes had drained: 333 ms at 115200
// bit/s, past the write time-out. The UART frees room a FIFO load at a
// time; the byte is taken as soon as there is room, and the buffer never
// runs dry while bytes wait.
TEST_P(FullBufferTest, EachWriteTakesItsByteAsSoonAsTheLineFreesRoom) {
    const std::uint32_t baud = GetParam();
    UartPort line(silence, {}, baud);
    ASSERT_TRUE(line.opened);
    while (line.uart.refusedWrites() == 0) ASSERT_TRUE(line.write(0x55));

    Nanos longest{0};
    for (int i = 0; i < 8192; ++i) {
        const Nanos start = line.uart.elapsed();
        ASSERT_TRUE(line.write(0xAA)) << "byte " << i;
        longest = std::max(longest, line.uart.elapsed() - start);
    }
    // At most a FIFO load for room, a retry pace, and the calls around it.
    EXPECT_LE(longest, 17 * byteTimeAt(baud) + 50us);
    EXPECT_EQ(line.uart.ranDry(), 0u);
    EXPECT_LT(line.uart.refusedWrites(), 3u * 8192);
}

INSTANTIATE_TEST_SUITE_P(Speeds, FullBufferTest, ::testing::Values(38400u, 115200u),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

struct StallRow {
    const char* name;
    std::uint32_t baud;
    std::size_t bufferSize;
    Nanos givesUpAfter;  // the queue's line time and the FIFO's, or the write time-out
};

void PrintTo(const StallRow& row, std::ostream* os) { *os << row.name; }

class StalledLineTest : public ::testing::TestWithParam<StallRow> {};

// The line stands still for as long as the driver's queue takes to send,
// and a FIFO's worth, before it counts as held: a DMA transmitter reports
// nothing until its whole transfer has gone. Never less than the write
// time-out.
TEST_P(StalledLineTest, WriteGivesUpOnceTheLineHasStoodStillForLongerThanItsQueueTakes) {
    const StallRow& row = GetParam();
    support::UartOptions options;
    options.stallFrom = 100;
    options.bufferSize = row.bufferSize;
    UartPort line(silence, options, row.baud);
    ASSERT_TRUE(line.opened);
    std::size_t taken = 0;
    while (taken < 100000 && line.write(0x33)) ++taken;
    // The line took 100, the FIFO holds the stalled byte and up to 15 more,
    // the driver's buffer is full.
    EXPECT_GE(taken, 100u + 1 + row.bufferSize);
    EXPECT_LE(taken, 100u + 16 + row.bufferSize);

    // The refused write waited for the whole bound, from its own start.
    std::uint32_t written = 1;
    const Nanos start = line.uart.elapsed();
    EXPECT_TRUE(line.port.write(line.h, 0x33, written));
    EXPECT_EQ(written, 0u);
    EXPECT_GE(line.uart.elapsed() - start, row.givesUpAfter);
    EXPECT_LE(line.uart.elapsed() - start, row.givesUpAfter + 2ms);
    EXPECT_EQ(line.uart.sent().size(), 100u);
}

// The FIFO's worth: its 16 bytes and the shift register.
INSTANTIATE_TEST_SUITE_P(
    Queues, StalledLineTest,
    ::testing::Values(StallRow{"FullQueueAt38400", 38400, 4096, (4096 + 17) * byteTimeAt(38400)},
                      StallRow{"FullQueueAt115200", 115200, 4096, (4096 + 17) * byteTimeAt(115200)},
                      StallRow{"ShortQueueAt115200", 115200, 256, WriteTimeOut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
