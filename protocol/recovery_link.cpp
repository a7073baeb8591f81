#include "recovery_link.h"

#include <algorithm>
#include <span>

#include "data/commands.h"
#include "data/frames.h"
#include "data/images.h"
#include "data/scripts.h"

namespace protocol {

namespace {

constexpr std::size_t ChunkSize = 16384;  // image bytes between two reply groups
constexpr std::size_t BlockSize = 1024;   // image bytes behind one header
static_assert(ChunkSize % BlockSize == 0, "every chunk must start a block");

// Sent after every chunk, as the loader script does after its block writes.
constexpr std::array<std::uint8_t, 5> ChunkTrailer1{ParameterCommand, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 9> ChunkTrailer2{IndexWriteCommand2, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
static_assert(CommandLengths(ChunkTrailer1[0]).send == std::ssize(ChunkTrailer1));
static_assert(CommandLengths(ChunkTrailer2[0]).send == std::ssize(ChunkTrailer2));

// Kind, address and word count of a BlockWriteCommand carrying words words.
std::array<std::uint8_t, 6> BlockHeader(std::uint32_t address, std::size_t words) {
    FrameWriter<6> header;
    header.byte(BlockWriteCommand);
    header.u32(address);
    header.byte(static_cast<std::uint8_t>(words - 1));
    return header.done();
}

// Both the open and the speed switch put the line to 8 data bits, no
// parity, one stop bit at the given speed.
void setLine(serial::LineConfig& config, std::uint32_t baud) {
    config.baudRate = baud;
    config.byteSize = 8;
    config.parity = serial::NoParity;
    config.stopBits = serial::OneStopBit;
}

// A one-byte read waits at most 50 x 1 + 20 ms. A write gives up once the
// line has not moved for 50 x 1 + 200 ms: a USB adapter frees room a whole
// packet at a time (512 bytes take 133 ms at 38400 bit/s), and a line that
// flow control holds must not freeze a stage for longer.
constexpr serial::Timeouts LinkTimeouts{.readInterval = 50,
                                        .readTotalMultiplier = 50,
                                        .readTotalConstant = 20,
                                        .writeTotalMultiplier = 50,
                                        .writeTotalConstant = 200};

std::uint32_t speedOf(std::int16_t speedCode) {
    switch (speedCode) {
    case 0: return 1200;
    case 1: return StartSpeed;
    default: return FastSpeed;
    }
}

}  // namespace

bool RecoveryLink::OpenPort(const std::string& portName, std::int16_t speedCode) {
    ReleasePort();
    hPort = port_.open(portName + ":");
    if (!serial::holdsPort(hPort)) return false;

    // A record that could not be read is not written back: that would
    // configure the port from garbage.
    serial::LineConfig config;
    if (!port_.getConfig(hPort, config)) {
        ReleasePort();
        return false;
    }
    setLine(config, speedOf(speedCode));
    config.xonChar = 0x11;
    config.xoffChar = 0x13;
    if (!port_.setConfig(hPort, config) || !port_.setTimeouts(hPort, LinkTimeouts) ||
        !port_.setupQueues(hPort, 256, 256)) {
        ReleasePort();
        return false;
    }
    std::uint32_t errors = 0;
    port_.clearErrors(hPort, errors);
    return true;
}

void RecoveryLink::SwitchSpeed() {
    serial::LineConfig config;
    if (port_.getConfig(hPort, config)) {
        setLine(config, FastSpeed);
        port_.setConfig(hPort, config);
    }
    port_.setupQueues(hPort, 1200, 1200);
}

void RecoveryLink::SetEventMask() {
    if (serial::holdsPort(hPort)) port_.setEventMask(hPort, PortEventMask);
}

void RecoveryLink::ReleasePort() {
    if (serial::holdsPort(hPort)) port_.close(hPort);
    hPort = serial::NoHandle;
}

void RecoveryLink::SendLeaveSequence() {
    // The second byte follows the first whatever the first gave.
    for (std::uint8_t b : LeaveSequence) writeByte(b);
}

bool RecoveryLink::writeByte(std::uint8_t byte) {
    nWritten = 0;
    if (serial::holdsPort(hPort) && !port_.write(hPort, byte, nWritten)) nWritten = 0;
    return nWritten == 1;
}

bool RecoveryLink::readByte(std::uint8_t& reply) {
    nRead = 0;
    std::uint8_t byte = 0;
    if (serial::holdsPort(hPort) && !port_.read(hPort, byte, nRead)) nRead = 0;
    if (nRead != 1) return false;
    reply = byte;
    return true;
}

// A byte that did not go out would shift every later one: the receiver
// would take a wrong command stream, or a wrong image. So the first write
// that moves nothing ends the stage.
bool RecoveryLink::writeBytes(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [this](std::uint8_t b) { return writeByte(b); });
}

int RecoveryLink::readReplies(int count, std::uint8_t& reply, bool stopAtSilence) {
    int arrived = 0;
    for (int i = 0; i < count; ++i) {
        if (readByte(reply)) {
            ++arrived;
        } else if (stopAtSilence) {
            break;
        }
    }
    return arrived;
}

template <typename ReplyRule>
bool RecoveryLink::playScript(std::span<const std::uint8_t> script, ReplyRule passes) {
    for (std::size_t pos = 0; pos < script.size();) {
        const std::uint8_t kind = script[pos];
        const auto [replyCount, sendCount] = CommandLengths(kind);
        if (!writeBytes(script.subspan(pos, static_cast<std::size_t>(sendCount)))) return false;
        pos += static_cast<std::size_t>(sendCount);
        if (!passes(kind, replyCount)) return false;
    }
    return true;
}

bool RecoveryLink::SendLoader() {
    std::uint8_t reply = OkReply;
    return playScript(LoaderScript, [&](std::uint8_t, int replyCount) {
        if (replyCount == 0) {
            // The switch reply is optional: silence leaves the previous
            // command's OkReply in place and the line stays as it is.
            readByte(reply);
            if (reply == SpeedSwitchReply) {
                SwitchSpeed();
                return true;
            }
        } else if (readReplies(replyCount, reply, true) < replyCount) {
            return false;
        }
        return reply == OkReply;
    });
}

bool RecoveryLink::SendImage(RecoveryView& view) {
    const std::span<const std::uint8_t> image = ModelImages(view.modelIndex());
    std::uint8_t reply = OkReply;
    // A group none of whose replies came is a failure, not a pass on the
    // strength of an earlier group's byte.
    const auto groupPassed = [&](int count) {
        return readReplies(count, reply, false) > 0 && reply == OkReply;
    };

    for (std::size_t chunkStart = 0; chunkStart < image.size(); chunkStart += ChunkSize) {
        view.setStageText(view.stageText() + ".");
        view.processPendingMessages();

        const std::size_t chunkEnd = std::min(image.size(), chunkStart + ChunkSize);
        int blocks = 0;
        for (std::size_t blockStart = chunkStart; blockStart < chunkEnd; blockStart += BlockSize) {
            const std::size_t blockEnd = std::min(chunkEnd, blockStart + BlockSize);
            if (!writeBytes(BlockHeader(LoadAddress + static_cast<std::uint32_t>(blockStart),
                                        (blockEnd - blockStart) / 4)) ||
                !writeBytes(image.subspan(blockStart, blockEnd - blockStart)))
                return false;
            ++blocks;
        }
        if (!groupPassed(blocks) || !writeBytes(ChunkTrailer1) || !groupPassed(5) ||
            !writeBytes(ChunkTrailer2) || !groupPassed(1))
            return false;
    }
    return true;
}

bool RecoveryLink::RunCheck() {
    std::uint8_t reply = OkReply;
    return playScript(CheckScript, [&](std::uint8_t kind, int replyCount) {
        const int arrived = readReplies(replyCount, reply, false);
        // Silence fails a command, except the leave sequence: the receiver
        // may leave its loader before it answers.
        if (arrived == 0 && replyCount > 0 && kind != LeaveCommand) return false;
        return reply == OkReply;
    });
}

}  // namespace protocol
