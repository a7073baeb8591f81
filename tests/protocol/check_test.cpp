// The check stage against the simulated receiver over a real pty.
#include "data/scripts.h"
#include "link_fixture.h"

namespace {

using namespace support;
using Bytes = std::vector<std::uint8_t>;

// The script is 53 commands long, so the leave sequence, sent last, has index 52 counted from 0.
constexpr std::size_t LeaveCommandIndex = 52;

using CheckTest = LinkOnPty;

TEST_F(CheckTest, PlaysTheScriptEndingWithTheLeaveSequence) {
    start();
    EXPECT_TRUE(link.RunCheck());
    const auto commands = settle();
    EXPECT_EQ(hostBytes, Bytes(protocol::CheckScript.begin(), protocol::CheckScript.end()));
    ASSERT_EQ(commands.size(), 53u);
    EXPECT_EQ(commands.back().bytes, (Bytes{0x43, 0xD4}));
    EXPECT_EQ(port.writes, 430);
    EXPECT_EQ(port.reads, 93);
}

struct CheckRow {
    const char* name;
    Responder responder;
    bool passes;
    // Includes the failing command itself: a bad reply at index 10 gives 11, and nothing may be
    // sent after it.
    std::size_t commandsSent;
};

class CheckOutcomeTest : public LinkOnPty, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(CheckOutcomeTest, PassesOnlyOnOkReplies) {
    const auto& row = GetParam();
    start(row.responder);
    EXPECT_EQ(link.RunCheck(), row.passes);
    EXPECT_EQ(settle().size(), row.commandsSent);
}

// A command is judged by the last byte of its reply, so the first row passes because 0x00 follows
// the non-zero bytes. The run stops at the first failure, so trouble at index n leaves n + 1
// commands sent. Only the leave sequence may go unanswered, but a wrong byte there still fails.
INSTANTIATE_TEST_SUITE_P(
    Replies, CheckOutcomeTest,
    ::testing::Values(
        CheckRow{"OnlyTheFifthParameterReplyCounts", replyAt(0, {{0x05, 0xFC, 0x01, 0x02, 0x00}}), true, 53},
        CheckRow{"SwitchReplyFails", replyAt(10, {{0xFC}}), false, 11},
        CheckRow{"FirstCommandFails", replyAt(0, {{0, 0, 0, 0, 0x01}}), false, 1},
        CheckRow{"BadReplyToTheLeaveSequence", replyAt(LeaveCommandIndex, {{0x01}}), false, 53},
        // The receiver may leave its loader before it answers.
        CheckRow{"NoReplyToTheLeaveSequence", replyAt(LeaveCommandIndex, {}), true, 53},
        // Silence anywhere else is a failure, not a pass on an earlier byte.
        CheckRow{"SilentReceiver", silentFrom(0), false, 1},
        CheckRow{"FallsSilent", silentFrom(20), false, 21},
        CheckRow{"OneCommandUnanswered", replyAt(51, {}), false, 52}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, FirstCommandFailingSendsItsFiveBytesOnly) {
    start(replyAt(0, {{0, 0, 0, 0, 0x01}}));
    EXPECT_FALSE(link.RunCheck());
    // Five writes for five bytes: each byte is a port write of its own. All five reply bytes are
    // read before the last one, 0x01, decides.
    EXPECT_EQ(port.writes, 5);
    EXPECT_EQ(port.reads, 5);
}

TEST_F(CheckTest, UnpluggedLineFails) {
    // Index 30 is well before the leave sequence, where a missing reply would be accepted.
    start(hangUpAt(30));
    EXPECT_FALSE(link.RunCheck());
}

TEST_F(CheckTest, AWholeRecoveryOfEveryFamilyPasses) {
    start();
    // The four runs share one link and one simulated receiver, so anything a finished recovery
    // leaves behind would disturb the next.
    for (int model = 0; model < 4; ++model) {
        ASSERT_TRUE(link.OpenPort("COM1", 1));
        FakeView view(model, port);
        EXPECT_TRUE(link.SendLoader()) << model;
        EXPECT_TRUE(link.SendImage(view)) << model;
        EXPECT_TRUE(link.RunCheck()) << model;
    }
}

}  // namespace
