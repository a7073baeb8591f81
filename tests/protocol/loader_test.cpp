// The loader stage against the simulated receiver over a real pty.
#include <algorithm>

#include "data/scripts.h"
#include "link_fixture.h"

namespace {

using namespace support;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t SpeedCommand = 13;

using LoaderTest = LinkOnPty;

TEST_F(LoaderTest, PlaysTheWholeScriptAndSwitchesAfterTheSpeedCommand) {
    start();
    EXPECT_TRUE(link.SendLoader());
    const auto commands = settle();

    EXPECT_EQ(hostBytes, Bytes(protocol::LoaderScript.begin(), protocol::LoaderScript.end()));
    ASSERT_EQ(commands.size(), 140u);
    for (const auto& c : commands) {
        EXPECT_EQ(c.baud, c.index <= SpeedCommand ? 38400u : 115200u) << "command " << c.index;
        // Raw 8-bit line with the XON/XOFF characters set but no flow control.
        EXPECT_EQ(c.line.c_cc[VSTART], 0x11);
        EXPECT_EQ(c.line.c_cc[VSTOP], 0x13);
        EXPECT_EQ(c.line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(c.line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(c.line.c_oflag & OPOST, 0u);
    }
    EXPECT_EQ(port.writes, 1078);
    EXPECT_EQ(port.reads, 328);
}

struct OutcomeRow {
    const char* name;
    Responder responder;
    bool passes;
    std::size_t commandsSent;      // how far the host got
    bool switched;                 // the last command went at 115200
};

class LoaderOutcomeTest : public LinkOnPty, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(LoaderOutcomeTest, EndsAsTheLastReplyByteSays) {
    const auto& row = GetParam();
    start(row.responder);
    EXPECT_EQ(link.SendLoader(), row.passes);
    const auto commands = settle();
    ASSERT_EQ(commands.size(), row.commandsSent);
    EXPECT_EQ(commands.back().baud, row.switched ? 115200u : 38400u);
    // Nothing gathered: the bytes seen are the script's, up to where it stopped.
    EXPECT_TRUE(std::equal(hostBytes.begin(), hostBytes.end(), protocol::LoaderScript.begin()));
}

Responder lastByteAt(std::size_t index, std::uint8_t last) {
    return [=](const Command& c) {
        Reply r = defaultReply(c);
        if (c.index == index) r.bytes.back() = last;
        return r;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LoaderOutcomeTest,
    ::testing::Values(
        OutcomeRow{"SwitchReplyGivesFastSpeed", defaultReply, true, 140, true},
        OutcomeRow{"SpeedCommandAnsweredOk", replyAt(SpeedCommand, {{0x00}}), true, 140, false},
        OutcomeRow{"SpeedCommandUnanswered", replyAt(SpeedCommand, {}), true, 140, false},
        OutcomeRow{"SpeedCommandAnsweredOtherwise", replyAt(SpeedCommand, {{0x01}}), false, 14, false},
        OutcomeRow{"SwitchReplyToACountedCommand", lastByteAt(5, 0xFC), false, 6, false},
        OutcomeRow{"OtherLastByte", lastByteAt(40, 0x7F), false, 41, true},
        OutcomeRow{"EarlierBytesOfAGroupDoNotCount", replyAt(1, {{0xFC, 0x01, 0xFF, 0x80, 0x00}}), true, 140, true},
        OutcomeRow{"SilentReceiver", silentFrom(0), false, 1, false},
        OutcomeRow{"FallsSilent", silentFrom(60), false, 61, true},
        OutcomeRow{"PartialReply", replyAt(0, {{0x00, 0x00, 0x00}}), false, 1, false},
        // A switch reply after its read gave up is taken as the next command's reply.
        OutcomeRow{"LateSwitchReply", replyAt(SpeedCommand, {{0xFC}, std::chrono::milliseconds(200)}), false, 15,
                   false},
        OutcomeRow{"BadReplyToTheLastCommand", lastByteAt(139, 0x01), false, 140, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, PartialReplyStopsWithoutTheRemainingReads) {
    start(replyAt(0, {{0x00, 0x00, 0x00}}));
    EXPECT_FALSE(link.SendLoader());
    EXPECT_EQ(port.writes, 5);
    EXPECT_EQ(port.reads, 4);  // three bytes, then the read that got nothing
}

TEST_F(LoaderTest, UnpluggedLineFailsAtOnceAndTheProcessLivesOn) {
    start(hangUpAt(30));
    EXPECT_FALSE(link.SendLoader());
    EXPECT_EQ(port.writes, 208);  // through command 30, nothing after
    EXPECT_EQ(port.reads, 95);    // the replies of commands 0 to 29, then one that got nothing
}

TEST_F(LoaderTest, ASecondRunOnAFreshOpenPlaysTheScriptAgain) {
    start();
    ASSERT_TRUE(link.SendLoader());
    ASSERT_TRUE(link.OpenPort("COM1", 1));
    EXPECT_TRUE(link.SendLoader());
    const auto commands = settle();
    ASSERT_EQ(commands.size(), 280u);
    EXPECT_EQ(commands[140].bytes, (Bytes{0x06, 0x04, 0, 0, 0}));
    EXPECT_EQ(commands[140].baud, 38400u);
    EXPECT_EQ(commands[154].baud, 115200u);
}

}  // namespace
