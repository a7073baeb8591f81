// Whole recoveries through the real termios back-end on a model of a UART
// driver: a transmit buffer that drains at the line's speed, a FIFO behind
// it, flow control that can hold the line. A pseudo-terminal has none of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "data/commands.h"
#include "data/images.h"
#include "data/scripts.h"
#include "model_view.h"
#include "posix_port.h"
#include "recovery_link.h"
#include "uart_model.h"

namespace {

using namespace std::chrono_literals;
using support::Command;
using support::UartModel;
using Bytes = std::vector<std::uint8_t>;
using Driver = support::UartOptions::Driver;

constexpr std::size_t LoaderCommands = 140;
constexpr auto WriteTimeOut = 250ms;  // the link's: 50 x 1 + 200 ms
constexpr auto ReadTimeOut = 70ms;
// How long a full driver queue may stand still at 115200 bit/s before the
// line counts as held: what TIOCOUTQ says it holds, and a FIFO's worth
// where the driver gives one (16 and the shift register; cdc-acm gives its
// write buffer's size).
constexpr std::chrono::nanoseconds stillFor(std::size_t queued) {
    return static_cast<std::int64_t>(queued) * std::chrono::nanoseconds(10'000'000'000LL / 115200);
}
constexpr auto UartQueueStill = stillFor(4096 + 17);        // 357 ms
constexpr auto DmaQueueStill = stillFor(4095 + 17);         // 357 ms
constexpr auto UsbQueueStill = stillFor(4096 + 2 * 256);    // 400 ms
constexpr auto AcmQueueStill = stillFor(16 * 1280 + 1281);  // 1889 ms
// usb-serial cannot flush, so its close waits until the back-end cuts it.
constexpr auto UsbClosingCut = 250ms;

// The host's whole side: the link on the real back-end on the model.
struct Host {
    explicit Host(support::Responder responder = support::defaultReply, support::UartOptions options = {})
        : uart(std::move(responder), options) {
        ::setenv("COM5", UartModel::DevicePath, 1);
    }
    ~Host() { ::unsetenv("COM5"); }

    enum Stage { Open, Loader, Image, Check, Passed };
    // Runs a recovery; returns the stage it ended in (Passed when all did).
    Stage recover(int model) {
        if (!link.OpenPort("COM5", 1)) return Open;
        link.SetEventMask();
        if (!link.SendLoader()) return Loader;
        support::ModelView view(model);
        if (!link.SendImage(view)) return Image;
        if (!link.RunCheck()) return Check;
        return Passed;
    }

    UartModel uart;
    serial::PosixPort posix{uart};
    protocol::RecoveryLink link{posix};
};

// The image as the receiver got it: the payloads of the image stage's block
// writes, which must address the receiver's memory from LoadAddress up.
Bytes imageReceived(const std::vector<Command>& commands, std::size_t blocks) {
    Bytes image;
    std::size_t seen = 0;
    for (std::size_t i = LoaderCommands; i < commands.size() && seen < blocks; ++i) {
        const Bytes& c = commands[i].bytes;
        if (c[0] != protocol::BlockWriteCommand) continue;
        const std::uint32_t address = c[1] | c[2] << 8 | c[3] << 16 | static_cast<std::uint32_t>(c[4]) << 24;
        EXPECT_EQ(address, protocol::LoadAddress + image.size()) << "block " << seen;
        image.insert(image.end(), c.begin() + 6, c.end());
        ++seen;
    }
    return image;
}

double msOf(UartModel::Nanos t) { return static_cast<double>(t.count()) / 1e6; }

std::size_t blocksOf(std::size_t length) { return (length + 1023) / 1024; }

struct SpeedRow {
    const char* name;
    int model;
    bool switchReply;
    std::uint32_t imageBaud;
    Driver driver = Driver::Uart16550;
};

support::UartOptions optionsFor(Driver driver) {
    support::UartOptions options;
    options.driver = driver;
    return options;
}

void PrintTo(const SpeedRow& row, std::ostream* os) { *os << row.name; }

class WholeRecoveryTest : public ::testing::TestWithParam<SpeedRow> {};

// A write that waited for POLLOUT, which a full buffer gives only once it
// is down to 256 bytes (333 ms at 115200 bit/s, 1 s at 38400), gave up
// after its time-out and dropped bytes here: about 15 of every 16 KB chunk
// at 115200 bit/s, 45 at 38400, and the receiver got a shifted image.
TEST_P(WholeRecoveryTest, PutsEveryByteOfTheImageOnTheLineInOrder) {
    const SpeedRow& row = GetParam();
    Host host(row.switchReply ? support::defaultReply : support::withoutSpeedSwitch(), optionsFor(row.driver));
    ASSERT_EQ(host.recover(row.model), Host::Passed)
        << "ended at " << msOf(host.uart.elapsed()) << " ms with " << host.uart.sent().size() << " bytes sent, "
        << host.uart.commands().size() << " commands";

    const auto image = protocol::ModelImages(row.model);
    const auto& commands = host.uart.commands();
    const std::size_t blocks = blocksOf(image.size());
    EXPECT_EQ(imageReceived(commands, blocks), Bytes(image.begin(), image.end()));
    const std::size_t written = protocol::LoaderScript.size() + image.size() + 6 * blocks +
                                14 * ((image.size() + 16383) / 16384) + protocol::CheckScript.size();
    EXPECT_EQ(host.uart.sent().size(), written);
    EXPECT_EQ(host.uart.accepted(), written);
    EXPECT_EQ(host.uart.garbled(), 0u);
    EXPECT_EQ(commands[LoaderCommands].baud, row.imageBaud);
    EXPECT_EQ(commands.back().bytes, Bytes(protocol::LeaveSequence.begin(), protocol::LeaveSequence.end()));

    // The driver's buffer was full most of every chunk, and still the host
    // kept the line busy without spinning on it.
    EXPECT_GT(host.uart.refusedWrites(), 0u);
    EXPECT_EQ(host.uart.ranDry(), 0u);
    EXPECT_LT(host.uart.calls(), 6 * written);
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeRecoveryTest,
                         ::testing::Values(SpeedRow{"Model0Fast", 0, true, 115200},
                                           SpeedRow{"Model1Fast", 1, true, 115200},
                                           SpeedRow{"Model2Fast", 2, true, 115200},
                                           SpeedRow{"Model3Fast", 3, true, 115200},
                                           SpeedRow{"Model0NoSwitch", 0, false, 38400},
                                           SpeedRow{"DmaModel0", 0, false, 38400, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel1", 1, false, 38400, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel2", 2, false, 38400, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel3", 3, false, 38400, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel0Fast", 0, true, 115200, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel1Fast", 1, true, 115200, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel2Fast", 2, true, 115200, Driver::Uart8250Dma},
                                           SpeedRow{"DmaModel3Fast", 3, true, 115200, Driver::Uart8250Dma},
                                           SpeedRow{"UsbModel0Fast", 0, true, 115200, Driver::UsbSerial},
                                           SpeedRow{"UsbModel1Fast", 1, true, 115200, Driver::UsbSerial},
                                           SpeedRow{"UsbModel2Fast", 2, true, 115200, Driver::UsbSerial},
                                           SpeedRow{"UsbModel3Fast", 3, true, 115200, Driver::UsbSerial},
                                           SpeedRow{"UsbModel0", 0, false, 38400, Driver::UsbSerial},
                                           SpeedRow{"UsbModel1", 1, false, 38400, Driver::UsbSerial},
                                           SpeedRow{"UsbModel2", 2, false, 38400, Driver::UsbSerial},
                                           SpeedRow{"UsbModel3", 3, false, 38400, Driver::UsbSerial},
                                           SpeedRow{"CdcAcmModel0Fast", 0, true, 115200, Driver::CdcAcm},
                                           SpeedRow{"CdcAcmModel1Fast", 1, true, 115200, Driver::CdcAcm},
                                           SpeedRow{"CdcAcmModel2Fast", 2, true, 115200, Driver::CdcAcm},
                                           SpeedRow{"CdcAcmModel3Fast", 3, true, 115200, Driver::CdcAcm}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes each stage puts on the line, in a recovery of model 3 at 115200.
constexpr std::size_t LoaderBytes = protocol::LoaderScript.size();
constexpr std::size_t Model3ImageBytes = 261572 + 6 * 256 + 14 * 16;

struct StallRow {
    const char* name;
    std::size_t stallFrom;     // the first byte the line does not carry
    Host::Stage failsIn;
    std::size_t acceptedBytes;  // all the driver took: none after the stalled command or write
    std::size_t heldInFifo;     // of those, how many may be in the FIFO (where it was loaded)
    std::chrono::nanoseconds within;  // from the stall to the stage's end
    Driver driver = Driver::Uart16550;
};

void PrintTo(const StallRow& row, std::ostream* os) { *os << row.name; }

// Flow control holds the line from one byte on. The stage ends with false
// once the line has stood still for a write time-out, or for as long as a
// full driver queue takes to send, plus the reads already under way, and
// writes nothing past the command (or, in the image, the write) in which
// the stall showed.
class StalledLineTest : public ::testing::TestWithParam<StallRow> {};

TEST_P(StalledLineTest, EndsTheStagePromptlyAndWritesNoMore) {
    const StallRow& row = GetParam();
    support::UartOptions options = optionsFor(row.driver);
    options.stallFrom = row.stallFrom;
    Host host(support::defaultReply, options);
    ASSERT_EQ(host.recover(3), row.failsIn) << "ended at " << msOf(host.uart.elapsed()) << " ms with "
                                            << host.uart.sent().size() << " bytes sent";
    ASSERT_TRUE(host.uart.stalledSince());
    SCOPED_TRACE(::testing::Message() << "stalled at " << msOf(*host.uart.stalledSince()) << " ms, ended at "
                                      << msOf(host.uart.elapsed()) << " ms, " << host.uart.accepted()
                                      << " bytes taken");
    EXPECT_LE(host.uart.elapsed() - *host.uart.stalledSince(), row.within);
    EXPECT_LE(host.uart.accepted(), row.acceptedBytes);
    EXPECT_GE(host.uart.accepted() + row.heldInFifo, row.acceptedBytes);
    EXPECT_EQ(host.uart.sent().size(), row.stallFrom);

    // The next open releases the port without waiting again for a line
    // known to stand still, nor out the driver's closing wait for what it
    // could not take; dropped, it cannot reach a receiver that has been reset.
    const auto reopening = host.uart.elapsed();
    ASSERT_TRUE(host.link.OpenPort("COM5", 1));
    const auto closing = row.driver == Driver::UsbSerial ? UsbClosingCut : 100ms;
    EXPECT_LE(host.uart.elapsed() - reopening, closing + 100ms) << msOf(host.uart.elapsed() - reopening) << " ms";
    EXPECT_LE(host.uart.closing(), closing) << msOf(host.uart.closing()) << " ms in close, "
                                            << host.uart.droppedByClose() << " bytes dropped";
}

// A command's remaining bytes are already in the FIFO when the line stops,
// so the stall shows in the reply reads: the wait for the line to empty
// gives up after a write time-out, then the reads of the command run out.
// Inside a chunk, the buffer fills and the write that finds no room while
// the full queue's line time passes moves nothing. In a chunk's last block, the replies
// to the blocks before it pass the block group; the stall then shows in the
// first trailer's replies, after a second wait for the line.
INSTANTIATE_TEST_SUITE_P(
    Stages, StalledLineTest,
    ::testing::Values(
        // Byte 30 is inside command 5, which ends at byte 34; one reply read.
        StallRow{"InsideTheLoader", 30, Host::Loader, 34, 0, WriteTimeOut + ReadTimeOut + 20ms},
        // In the second chunk, thousands of bytes before its end: the write fails.
        StallRow{"InsideAChunk", LoaderBytes + 20000, Host::Image, LoaderBytes + 20000 + 4096 + 16, 15,
                 UartQueueStill + 20ms},
        // 100 bytes before the end of the first chunk (16 blocks of 1030).
        StallRow{"InTheLastBlockOfAChunk", LoaderBytes + 16 * 1030 - 100, Host::Image,
                 LoaderBytes + 16 * 1030 + 5, 0, 2 * WriteTimeOut + 6 * ReadTimeOut + 20ms},
        // The check's first command is five bytes with five reply reads.
        StallRow{"InsideTheCheck", LoaderBytes + Model3ImageBytes + 2, Host::Check,
                 LoaderBytes + Model3ImageBytes + 5, 0, WriteTimeOut + 5 * ReadTimeOut + 20ms},

        // 8250 with DMA: its 4095-byte circular buffer, the FIFO kept full
        // from the transfer (which still counts those bytes).
        StallRow{"DmaInsideTheLoader", 30, Host::Loader, 34, 0, WriteTimeOut + ReadTimeOut + 20ms,
                 Driver::Uart8250Dma},
        // The transfer under way still counts what it has sent, up to a whole
        // buffer, so the driver may have taken that much less.
        StallRow{"DmaInsideAChunk", LoaderBytes + 20000, Host::Image, LoaderBytes + 20000 + 4095 + 16, 4095 + 16,
                 DmaQueueStill + 20ms, Driver::Uart8250Dma},
        StallRow{"DmaInTheLastBlockOfAChunk", LoaderBytes + 16 * 1030 - 100, Host::Image, LoaderBytes + 16 * 1030 + 5,
                 0, 2 * WriteTimeOut + 6 * ReadTimeOut + 20ms, Driver::Uart8250Dma},
        StallRow{"DmaInsideTheCheck", LoaderBytes + Model3ImageBytes + 2, Host::Check,
                 LoaderBytes + Model3ImageBytes + 5, 0, WriteTimeOut + 5 * ReadTimeOut + 20ms, Driver::Uart8250Dma},

        // The USB adapter: the chip's 640 bytes, two URBs (partly in the
        // chip) and the 4 KB kfifo.
        StallRow{"UsbInsideTheLoader", 30, Host::Loader, 34, 0, WriteTimeOut + ReadTimeOut + 20ms, Driver::UsbSerial},
        StallRow{"UsbInsideAChunk", LoaderBytes + 20000, Host::Image, LoaderBytes + 20000 + 640 + 2 * 256 + 4096, 256,
                 UsbQueueStill + 20ms, Driver::UsbSerial},
        StallRow{"UsbInTheLastBlockOfAChunk", LoaderBytes + 16 * 1030 - 100, Host::Image, LoaderBytes + 16 * 1030 + 5,
                 0, 2 * WriteTimeOut + 6 * ReadTimeOut + 20ms, Driver::UsbSerial},
        StallRow{"UsbInsideTheCheck", LoaderBytes + Model3ImageBytes + 2, Host::Check,
                 LoaderBytes + Model3ImageBytes + 5, 0, WriteTimeOut + 5 * ReadTimeOut + 20ms, Driver::UsbSerial},

        // cdc-acm: the device's 64 bytes and 16 one-byte write buffers; the
        // last block's 100 bytes do not fit, so a write fails there.
        StallRow{"AcmInsideTheLoader", 30, Host::Loader, 34, 0, WriteTimeOut + ReadTimeOut + 20ms, Driver::CdcAcm},
        StallRow{"AcmInsideAChunk", LoaderBytes + 20000, Host::Image, LoaderBytes + 20000 + 64 + 16, 0,
                 AcmQueueStill + 20ms, Driver::CdcAcm},
        StallRow{"AcmInTheLastBlockOfAChunk", LoaderBytes + 16 * 1030 - 100, Host::Image,
                 LoaderBytes + 16 * 1030 - 100 + 64 + 16, 0, AcmQueueStill + 20ms, Driver::CdcAcm},
        StallRow{"AcmInsideTheCheck", LoaderBytes + Model3ImageBytes + 2, Host::Check,
                 LoaderBytes + Model3ImageBytes + 5, 0, WriteTimeOut + 5 * ReadTimeOut + 20ms, Driver::CdcAcm}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused block fails its chunk's block group, and the chunk's trailer
// never goes out. At 38400 bit/s behind a 640-byte chip buffer the last
// block's reply can come only 167 ms after the driver's queue is empty.
TEST(RefusedBlock, OnTheUsbAdapterEndsTheImageAtItsBlockGroup) {
    constexpr std::size_t Chunk = 3;  // 0-based: the fourth
    constexpr std::size_t LastBlock = LoaderCommands + Chunk * (16 + 2) + 15;
    const support::Responder loader = support::withoutSpeedSwitch();
    Host host(
        [&](const Command& c) {
            if (c.index == LastBlock) return support::Reply{{0x01}};
            return loader(c);
        },
        optionsFor(Driver::UsbSerial));
    ASSERT_EQ(host.recover(0), Host::Image) << "ended at " << msOf(host.uart.elapsed()) << " ms with "
                                            << host.uart.commands().size() << " commands";
    host.uart.sleepFor(1s);  // what the chip still held
    ASSERT_EQ(host.uart.commands().size(), LastBlock + 1) << "the refused block is the last command";
    EXPECT_EQ(host.uart.commands().back().bytes[0], protocol::BlockWriteCommand);
    EXPECT_EQ(host.uart.sent().size(), LoaderBytes + Chunk * (16 * 1030 + 14) + 16 * 1030);
    EXPECT_EQ(host.uart.garbled(), 0u);
}

// "Close" writes the leave sequence and releases the port at once: both
// bytes still go out.
TEST(LeaveSequence, LeavesTheLineBeforeThePortIsReleased) {
    Host host;
    ASSERT_TRUE(host.link.OpenPort("COM5", 1));
    host.link.SetEventMask();
    host.link.SendLeaveSequence();
    host.link.ReleasePort();
    EXPECT_EQ(host.uart.sent(), Bytes(protocol::LeaveSequence.begin(), protocol::LeaveSequence.end()));
    EXPECT_EQ(host.uart.garbled(), 0u);
}

}  // namespace
