/*
 * Runs SimReceiver on a real pseudo-terminal, with the host's end worked by hand. A test starts
 * the receiver on the fixture's pty, opens the slave, writes commands and reads the replies, then
 * waits for the log before comparing it, because a command is logged only after its reply has gone
 * out. Two tables feed the parameterised suites for whole and for split commands; the single tests
 * cover line speeds, delayed replies, stopping and hang-ups.
 */
#include "sim_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/commands.h"
#include "pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Only a guard against a hung receiver; every wait ends on an event first.
constexpr auto Guard = 10s;

// The host's end, driven by hand: raw like the real port.
class Slave {
public:
    explicit Slave(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        setSpeed(B38400);
    }
    ~Slave() { ::close(fd_); }

    void setSpeed(speed_t speed) {
        termios t{};
        ::tcgetattr(fd_, &t);
        // Without raw mode the line discipline would echo replies back to the master as if the
        // host had sent them, and hold input back until a newline.
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
    }

    void write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // One write() may take only part of a long stream, so the loop goes on from done.
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("slave write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Up to n bytes; fewer only when the guard runs out.
    Bytes read(std::size_t n) {
        Bytes got;
        std::uint8_t buffer[256];
        while (got.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            // The guard starts afresh with each poll, so a reply that trickles in may take longer
            // than Guard in all.
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(Guard).count())) <= 0) break;
            // Asks for no more than is still missing, so bytes of a later reply stay queued for
            // the next read().
            const ssize_t r = ::read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0) break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

    // poll() reports POLLHUP without being asked for it. Unread data also ends the poll, and
    // without a hang-up that gives false, so read the replies first.
    bool waitForHangUp() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(Guard).count())) == 1 &&
               (p.revents & POLLHUP) != 0;
    }

private:
    int fd_ = -1;
};

void put32(Bytes& out, std::uint32_t v) {
    // Lowest byte first: 0x00100000 goes out as 00 00 10 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Fields that run through every byte value, kind bytes included, so a
// receiver that resyncs on a kind byte inside a command gets caught.
Bytes fill(Bytes command, std::size_t size) {
    while (command.size() < size) command.push_back(static_cast<std::uint8_t>(command.size() * 7 + 3));
    return command;
}

// The kind byte, then fill()'s pattern of 7 * position + 3 (10, 17, 24 and so on) up to the length
// in the table. Block writes need block() instead, as their length hangs on the count byte.
Bytes script(std::uint8_t kind) {
    return fill({kind}, static_cast<std::size_t>(protocol::CommandLengths(kind).send));
}

Bytes block(std::uint32_t address, std::size_t words) {
    Bytes b{protocol::BlockWriteCommand};
    put32(b, address);
    // Holds words - 1, so words must be 1 to 256: 256 goes out as 0xFF and makes a command of 6 +
    // 1024 = 1030 bytes.
    b.push_back(static_cast<std::uint8_t>(words - 1));
    return fill(std::move(b), 6 + 4 * words);
}

// Written out in full rather than built by script(), so that their 5 and 9 bytes hold the length
// table to fixed sizes.
const Bytes ChunkTrailer1{0x06, 0x00, 0x00, 0x00, 0x00};
const Bytes ChunkTrailer2{0x02, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes zeros(std::size_t n) { return Bytes(n, 0x00); }

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class SimReceiverTest : public ::testing::Test {
protected:
    // As a fixture member it is destroyed after the receiver that each test body creates, which
    // keeps the rule that the pty outlives it.
    support::PtyPair pty;
};

// --- Framing and default replies -------------------------------------------

struct FramingCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits or underscores.
    const char* name;
    std::vector<Bytes> commands;  // written back to back in one write
    Bytes replies;                // what the default responder sends for them, in order
};
// GoogleTest finds this by argument-dependent lookup; without it a case would be printed as raw
// bytes.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

std::vector<Bytes> fullChunk() {
    std::vector<Bytes> c;
    // Sixteen blocks of 1024 data bytes at consecutive addresses; with the trailers the stream is
    // 16 * 1030 + 5 + 9 = 16494 bytes.
    for (std::uint32_t k = 0; k < 16; ++k) c.push_back(block(protocol::LoadAddress + 1024 * k, 256));
    c.push_back(ChunkTrailer1);
    c.push_back(ChunkTrailer2);
    return c;
}

// Built at start-up from the constants above, so it has to stay below them. Neighbouring replies
// are merged into one run of zeros: in EveryScriptKind the first zeros(3) answers kinds 0x00, 0x01
// and 0x02 with one byte each, and the ten commands get 26 bytes in all.
const FramingCase FramingCases[] = {
    {"FullBlock", {block(0x00100000, 256)}, {0x00}},
    {"OneWordBlock", {block(0x0A060008, 1)}, {0x00}},
    {"ShortLastBlock", {block(0x0013FC00, 113)}, {0x00}},
    {"EveryScriptKind",
     {script(0x00), script(0x01), script(0x02), script(0x04), script(0x06), block(0x00100000, 1), script(0x43),
      script(0x83), script(0x03), script(0xFF)},
     concat({zeros(3), zeros(5), zeros(5), zeros(2), {protocol::SpeedSwitchReply}, zeros(5), zeros(5)})},
    // 16.5 KB in one go: commands straddle the receiver's reads.
    {"ChunkWithTrailers", fullChunk(), concat({zeros(16), zeros(5), zeros(1)})},
};

class Framing : public SimReceiverTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, SplitsByKindAndAnswersWithTheReplyCount) {
    const FramingCase& c = GetParam();
    support::SimReceiver receiver(pty);
    Slave host(pty.slavePath());
    const Bytes stream = concat(c.commands);

    host.write(stream);
    EXPECT_EQ(host.read(c.replies.size()), c.replies);
    // The last reply can reach the host before its command is logged, so the log is read only
    // after this wait.
    ASSERT_TRUE(receiver.waitForCommands(c.commands.size(), Guard));

    const auto got = receiver.commands();
    ASSERT_EQ(got.size(), c.commands.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, i);
        EXPECT_EQ(got[i].bytes, c.commands[i]) << "command " << i;
    }
    EXPECT_EQ(receiver.received(), stream);
    // Catches surplus reply bytes, which the read above would leave unseen because it stops at the
    // expected count.
    EXPECT_EQ(receiver.replyBytesSent(), c.replies.size());
}

INSTANTIATE_TEST_SUITE_P(Commands, Framing, ::testing::ValuesIn(FramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A command cut in two is served once, whole ----------------------------

struct SplitCase {
    const char* name;
    Bytes command;
    // At least 1 and less than the command's size, so that both parts hold something.
    std::size_t firstPart;  // bytes sent before the rest
    Bytes reply;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Cuts of the 1030-byte block: 5 stops just before the count byte, while the length is still
// unknown, and 6 just after it; 517 is 6 + 511, in the middle of a data word; 1029 leaves one byte
// to come.
const SplitCase SplitCases[] = {
    {"BlockAfterKind", block(0x00100000, 256), 1, {0x00}},
    {"BlockBeforeCount", block(0x00100000, 256), 5, {0x00}},
    {"BlockAfterHeader", block(0x00100000, 256), 6, {0x00}},
    {"BlockInData", block(0x00100000, 256), 517, {0x00}},
    {"BlockLastByteMissing", block(0x00100000, 256), 1029, {0x00}},
    {"WordWriteAfterKind", script(0x00), 1, {0x00}},
    {"WordWriteLastByteMissing", script(0x00), 8, {0x00}},
    {"SpeedSwitchAfterKind", script(0x83), 1, {protocol::SpeedSwitchReply}},
};

class PartialCommand : public SimReceiverTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(PartialCommand, WaitsForTheRest) {
    const SplitCase& c = GetParam();
    support::SimReceiver receiver(pty);
    Slave host(pty.slavePath());
    const Bytes head(c.command.begin(), c.command.begin() + static_cast<std::ptrdiff_t>(c.firstPart));
    const Bytes tail(c.command.begin() + static_cast<std::ptrdiff_t>(c.firstPart), c.command.end());

    // A whole command in front: its reply shows the receiver has read that far.
    host.write(concat({ChunkTrailer1, head}));
    ASSERT_EQ(host.read(5), zeros(5));
    // The head came with the command in front unless the pty split the
    // write; only then is its kind byte's speed known to be the old one.
    const bool headTakenIn = receiver.received().size() == ChunkTrailer1.size() + head.size();
    // Changed between the two parts: a receiver that noted the line at the command's end would
    // record 115200 here.
    host.setSpeed(B115200);
    host.write(tail);
    EXPECT_EQ(host.read(c.reply.size()), c.reply);
    ASSERT_TRUE(receiver.waitForCommands(2, Guard));

    const auto got = receiver.commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, ChunkTrailer1);
    EXPECT_EQ(got[1].bytes, c.command);
    if (headTakenIn) {
        EXPECT_EQ(got[1].baud, 38400u) << "the line of the read that brought the kind byte";
    }
    EXPECT_EQ(receiver.replyBytesSent(), 5 + c.reply.size());
}

INSTANTIATE_TEST_SUITE_P(Splits, PartialCommand, ::testing::ValuesIn(SplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Line settings per command ----------------------------------------------

TEST_F(SimReceiverTest, RecordsTheSpeedTheHostSetForEachCommand) {
    struct Step {
        speed_t speed;
        std::uint32_t baud;
        Bytes command;
        Bytes reply;
    };
    // The loader's switch: the host changes speed only after the switch reply.
    const Step steps[] = {
        {B38400, 38400, script(0x06), zeros(5)},
        {B38400, 38400, script(0x83), {protocol::SpeedSwitchReply}},
        {B115200, 115200, script(0x00), zeros(1)},
        {B115200, 115200, block(0x00100000, 256), zeros(1)},
        {B9600, 9600, script(0x43), zeros(1)},
    };
    support::SimReceiver receiver(pty);
    Slave host(pty.slavePath());
    for (const Step& s : steps) {
        host.setSpeed(s.speed);
        host.write(s.command);
        // Waiting for the whole reply ties each command to its speed; a change made while the
        // command was still unread could be recorded for it.
        ASSERT_EQ(host.read(s.reply.size()), s.reply);
    }
    ASSERT_TRUE(receiver.waitForCommands(std::size(steps), Guard));

    const auto got = receiver.commands();
    ASSERT_EQ(got.size(), std::size(steps));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].baud, steps[i].baud) << "command " << i;
        EXPECT_EQ(cfgetospeed(&got[i].line), steps[i].speed) << "command " << i;
        EXPECT_EQ(got[i].line.c_lflag & (ICANON | ECHO), 0u) << "the slave's raw mode, command " << i;
    }
}

// --- Scripted replies ---------------------------------------------------------

TEST_F(SimReceiverTest, DelayedReplyComesNoEarlierThanItsDelay) {
    constexpr auto Delay = 50ms;
    support::SimReceiver receiver(pty, [&](const support::Command& c) {
        support::Reply r = support::defaultReply(c);
        r.delay = Delay;
        return r;
    });
    Slave host(pty.slavePath());

    const auto sent = std::chrono::steady_clock::now();
    host.write(script(0x83));
    ASSERT_EQ(host.read(1), Bytes{protocol::SpeedSwitchReply});
    // A lower bound only: it cannot fail on a slow machine.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, Delay);
}

TEST_F(SimReceiverTest, StopCutsAReplyDelayShort) {
    // Declared before the receiver, so it outlives the thread that sets it. set_value() throws on
    // a second call, so the test sends a single command.
    std::promise<void> waiting;
    support::SimReceiver receiver(pty, [&](const support::Command& c) {
        waiting.set_value();
        support::Reply r = support::defaultReply(c);
        r.delay = std::chrono::hours(1);
        return r;
    });
    Slave host(pty.slavePath());
    host.write(script(0x00));
    // Ready only once the responder has run, so the stop below cannot come before the command has
    // been taken in.
    ASSERT_EQ(waiting.get_future().wait_for(Guard), std::future_status::ready);

    receiver.stop();  // hangs here if the delay is not cut short
    // A command whose delay was cut short is still logged, but its reply is never written.
    EXPECT_EQ(receiver.commands().size(), 1u);
    EXPECT_EQ(receiver.replyBytesSent(), 0u);
    receiver.stop();  // idempotent
}

TEST_F(SimReceiverTest, HangUpClosesTheMasterAndEndsServing) {
    support::SimReceiver receiver(pty, [](const support::Command& c) {
        support::Reply r = support::defaultReply(c);
        // The first command is answered as usual and the second unplugs the line.
        r.hangUp = c.index == 1;
        return r;
    });
    Slave host(pty.slavePath());
    host.write(script(0x00));
    ASSERT_EQ(host.read(1), zeros(1));

    host.write(script(0x02));
    EXPECT_TRUE(host.waitForHangUp());
    // Has to come before the counts below: the host can see the hang-up before the command is
    // logged, while this wait ends early only after serve() has left its loop.
    EXPECT_FALSE(receiver.waitForCommands(3, Guard));  // false at once: serving has ended
    EXPECT_EQ(receiver.commands().size(), 2u);
    EXPECT_EQ(receiver.replyBytesSent(), 1u);
    EXPECT_EQ(pty.master(), -1);
}

}  // namespace
