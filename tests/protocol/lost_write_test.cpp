// A write that moves nothing (the line held past the write time-out) ends
// its stage at once: a byte left out would shift every later one, and the
// receiver would take a wrong command stream or a wrong image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "data/images.h"
#include "data/scripts.h"
#include "model_view.h"
#include "recording_port.h"
#include "recovery_link.h"

namespace {

using support::RecordingPort;

enum class Stage { Loader, Image, Check };

struct LostRow {
    const char* name;
    Stage stage;
    std::size_t lostWrite;  // counted from the stage's first write
};

void PrintTo(const LostRow& row, std::ostream* os) { *os << row.name; }

class LostWriteTest : public ::testing::TestWithParam<LostRow> {};

TEST_P(LostWriteTest, EndsTheStageWithNothingMoreSentOrRead) {
    const LostRow& row = GetParam();
    RecordingPort port;
    // Enough OkReply bytes that every read of a whole recovery gets one.
    port.input.assign(2000, 0x00);
    protocol::RecoveryLink link(port);
    support::ModelView view(3);
    ASSERT_TRUE(link.OpenPort("COM1", 1));

    const auto stage = [&](Stage s) {
        switch (s) {
        case Stage::Loader: return link.SendLoader();
        case Stage::Image: return link.SendImage(view);
        case Stage::Check: return link.RunCheck();
        }
        return false;
    };
    for (Stage before = Stage::Loader; before != row.stage; before = static_cast<Stage>(static_cast<int>(before) + 1))
        ASSERT_TRUE(stage(before));

    port.loseWrite = port.writes + row.lostWrite;
    const std::size_t callsBefore = port.calls.size();
    EXPECT_FALSE(stage(row.stage));
    EXPECT_EQ(link.nWritten, 0u);
    // The lost write is the stage's last call.
    ASSERT_GT(port.calls.size(), callsBefore);
    EXPECT_EQ(port.calls.back().op, "write");
    EXPECT_EQ(std::count_if(port.calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), port.calls.end(),
                            [](const auto& c) { return c.op == "write"; }),
              static_cast<std::ptrdiff_t>(row.lostWrite + 1));
}

constexpr std::size_t FirstChunkWrites = 16 * (6 + 1024);

INSTANTIATE_TEST_SUITE_P(
    Stages, LostWriteTest,
    ::testing::Values(LostRow{"LoaderFirstByte", Stage::Loader, 0},
                      LostRow{"LoaderInsideACommand", Stage::Loader, 30},
                      LostRow{"LoaderLastByte", Stage::Loader, protocol::LoaderScript.size() - 1},
                      LostRow{"ImageBlockHeader", Stage::Image, 1030},
                      LostRow{"ImageData", Stage::Image, 5000},
                      LostRow{"ImageChunkTrailer", Stage::Image, FirstChunkWrites + 7},
                      LostRow{"CheckFirstByte", Stage::Check, 0},
                      LostRow{"CheckLeaveSequence", Stage::Check, protocol::CheckScript.size() - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// "Close" has nothing to fail: the second byte follows the first whatever
// the first gave.
TEST(LeaveSequence, SendsTheSecondByteAfterALostFirst) {
    RecordingPort port;
    protocol::RecoveryLink link(port);
    ASSERT_TRUE(link.OpenPort("COM1", 1));
    port.loseWrite = 0;
    link.SendLeaveSequence();
    EXPECT_EQ(port.output, (std::vector<std::uint8_t>{0xD4}));
}

}  // namespace
