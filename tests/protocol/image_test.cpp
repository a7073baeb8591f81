// The image transfer against the simulated receiver over a real pty.
#include <algorithm>

#include "data/images.h"
#include "link_fixture.h"

namespace {

using namespace support;
using Bytes = std::vector<std::uint8_t>;

// Reads four bytes, lowest first: 00 44 14 00 gives 0x00144400. The top byte is cast before its
// shift because 0x80 or more shifted by 24 would not fit a signed int. The caller must make sure
// that at + 3 is inside the buffer.
std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Sixteen blocks and two trailers, so chunk 1 starts at command 18. Only the last chunk can be
// shorter.
constexpr std::size_t CommandsPerFullChunk = 16 + 2;
const Bytes Trailer1{0x06, 0, 0, 0, 0};
const Bytes Trailer2{0x02, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

struct ModelRow {
    int model;
    std::size_t chunks;
    std::size_t blocks;
    std::size_t blocksInLastChunk;
    std::size_t lastBlockBytes;
    // The data length in four-byte words, less one: 956 bytes are 239 words, sent as 0xEE. A full
    // block of 1024 bytes gives 0xFF.
    std::uint8_t lastCount;
    std::uint32_t lastAddress;
    // Data plus framing. Model 0 has 280508 data bytes, 274 block headers of 6 bytes and 18
    // trailer pairs of 14, which makes 282404.
    std::size_t bytesWritten;
    // One byte per block, five for the first trailer and one for the second: 274 + 18 * 6 = 382
    // for model 0.
    std::size_t repliesRead;
};

// LinkOnPty is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ImageTransferTest : public LinkOnPty, public ::testing::WithParamInterface<ModelRow> {};

TEST_P(ImageTransferTest, SendsTheFamilysImageInAddressedBlocksAndChunks) {
    const auto& row = GetParam();
    start();
    FakeView view(row.model, port);
    ASSERT_TRUE(link.SendImage(view));
    const auto commands = settle();

    // The wire: per chunk its blocks, then the two trailers.
    std::vector<Command> blocks;
    std::size_t chunks = 0, blocksInChunk = 0, lastChunkBlocks = 0;
    // Splits the command stream back into chunks. A command starting with 0x08 is a block, and
    // anything else has to be the first trailer with the second right behind it.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Bytes& b = commands[i].bytes;
        if (b[0] == 0x08) {
            blocks.push_back(commands[i]);
            ++blocksInChunk;
            continue;
        }
        ASSERT_EQ(b, Trailer1) << "command " << i;
        ASSERT_GT(blocksInChunk, 0u);
        // Must come before the ++i below, which would otherwise index past the end when the stream
        // stops after a first trailer.
        ASSERT_LT(i + 1, commands.size());
        ASSERT_EQ(commands[++i].bytes, Trailer2);
        ++chunks;
        // Saved before the counter is reset, so after the loop it holds the size of the final
        // chunk.
        lastChunkBlocks = blocksInChunk;
        blocksInChunk = 0;
    }
    EXPECT_EQ(chunks, row.chunks);
    EXPECT_EQ(blocks.size(), row.blocks);
    EXPECT_EQ(lastChunkBlocks, row.blocksInLastChunk);

    Bytes payload;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const Bytes& b = blocks[k].bytes;
        // Addresses run on across chunk borders in steps of 1024 from 0x00100000. Block 273, the
        // last of model 0, is therefore at 0x00144400.
        EXPECT_EQ(u32At(b, 1), 0x00100000u + 1024 * k) << "block " << k;
        if (k + 1 < blocks.size()) {
            EXPECT_EQ(b[5], 0xFF) << "block " << k;
        }
        payload.insert(payload.end(), b.begin() + 6, b.end());
    }
    EXPECT_EQ(blocks.back().bytes.size() - 6, row.lastBlockBytes);
    EXPECT_EQ(blocks.back().bytes[5], row.lastCount);
    EXPECT_EQ(u32At(blocks.back().bytes, 1), row.lastAddress);
    const auto image = protocol::ModelImages(row.model);
    // The form with both end iterators also compares lengths, so a truncated or overlong payload
    // fails.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin(), image.end()));

    EXPECT_EQ(hostBytes.size(), row.bytesWritten);
    EXPECT_EQ(static_cast<std::size_t>(port.writes), row.bytesWritten);
    EXPECT_EQ(static_cast<std::size_t>(port.reads), row.repliesRead);
    // What the receiver sent equals what the port read, so no reply byte is left over to be taken
    // for a later one.
    EXPECT_EQ(sim->replyBytesSent(), row.repliesRead);

    // One mark per chunk, each shown before the chunk's first byte.
    EXPECT_EQ(view.text, "Sending data " + std::string(row.chunks, '.'));
    ASSERT_EQ(view.writesAtRepaint.size(), row.chunks);
    // Every chunk before a mark is a full one, so the short last chunk never enters the sum: mark
    // 1 comes after 16494 writes, mark 2 after 32988.
    for (std::size_t k = 0; k < row.chunks; ++k)
        EXPECT_EQ(static_cast<std::size_t>(view.writesAtRepaint[k]), k * (16384 + 16 * 6 + 14));
}

// Model 7 expects the same figures as model 3.
INSTANTIATE_TEST_SUITE_P(
    Models, ImageTransferTest,
    ::testing::Values(ModelRow{0, 18, 274, 2, 956, 0xEE, 0x00144400, 282404, 382},
                      ModelRow{1, 18, 285, 13, 1000, 0xF9, 0x00147000, 293778, 393},
                      ModelRow{2, 17, 257, 1, 800, 0xC7, 0x00140000, 264724, 359},
                      ModelRow{3, 16, 256, 16, 452, 0x70, 0x0013FC00, 263332, 352},
                      ModelRow{7, 16, 256, 16, 452, 0x70, 0x0013FC00, 263332, 352}),
    [](const auto& info) { return "Model" + std::to_string(info.param.model); });

using ImageTest = LinkOnPty;

TEST_F(ImageTest, KeepsTheFamilyChosenWhenItStarted) {
    start();
    FakeView view(2, port);
    // The first repaint comes before any byte is written, so the model changes as early as it can
    // and the transfer must already have picked its image.
    view.onRepaint = [](FakeView& v) { v.setModel(0); };
    ASSERT_TRUE(link.SendImage(view));
    settle();
    EXPECT_EQ(port.writes, 264724);  // model 2's figure, not model 0's
}

// Commands of a transfer of model 0, counted from 0: chunk c's blocks are
// 18c to 18c + 15, then its two trailers.
std::size_t trailer1Of(std::size_t chunk) { return CommandsPerFullChunk * chunk + 16; }

struct ReplyRow {
    const char* name;
    Responder responder;
    bool passes;
    // A chunk's mark appears before its data, so a failing chunk is counted too: trouble in chunk
    // 4, counted from 0, shows five marks.
    std::size_t marks;
    std::size_t commandsSent;
};

class ImageReplyTest : public LinkOnPty, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(ImageReplyTest, TestsTheLastByteOfEachGroup) {
    const auto& row = GetParam();
    start(row.responder);
    FakeView view(0, port);
    EXPECT_EQ(link.SendImage(view), row.passes);
    EXPECT_EQ(view.text, "Sending data " + std::string(row.marks, '.'));
    EXPECT_EQ(settle().size(), row.commandsSent);
}

constexpr std::size_t LastChunk = 17;  // two blocks: 274 and 275
// 274 blocks and two trailers for each of the 18 chunks: 310.
constexpr std::size_t AllCommands = 274 + 2 * 18;

// Gives two neighbouring commands chosen replies and leaves the rest to the default. The captures
// are copies because the responder outlives this call.
Responder blockReplies(std::size_t first, std::uint8_t a, std::uint8_t b) {
    return [=](const Command& c) {
        if (c.index == first) return Reply{{a}};
        if (c.index == first + 1) return Reply{{b}};
        return defaultReply(c);
    };
}

// A group is a chunk's blocks, or one trailer. All blocks of a group go out before its replies are
// judged, so silence from command 0 still shows 16 commands sent. In the last chunk, commands 306
// and 307 are the two blocks; a bad reply to 307 stops the transfer at 308 commands.
INSTANTIATE_TEST_SUITE_P(
    Groups, ImageReplyTest,
    ::testing::Values(
        ReplyRow{"OnlyTheLastBlockReplyCounts", blockReplies(CommandsPerFullChunk * LastChunk, 0x01, 0x00), true,
                 18, AllCommands},
        ReplyRow{"LastBlockReplyFails", blockReplies(CommandsPerFullChunk * LastChunk, 0x00, 0x01), false, 18,
                 CommandsPerFullChunk * LastChunk + 2},
        ReplyRow{"OnlyTheFifthTrailerReplyCounts", replyAt(trailer1Of(0), {{0x05, 0, 0, 0, 0}}), true, 18,
                 AllCommands},
        // A failed block group sends no trailer; a failure in chunk k leaves k marks.
        ReplyRow{"FailedBlockGroupSendsNoTrailer", replyAt(CommandsPerFullChunk * 2 + 15, {{0x01}}), false, 3,
                 CommandsPerFullChunk * 2 + 16},
        ReplyRow{"FirstTrailerFails", replyAt(trailer1Of(1), {{0, 0, 0, 0, 0xFC}}), false, 2, trailer1Of(1) + 1},
        ReplyRow{"SecondTrailerFails", replyAt(trailer1Of(4) + 1, {{0x02}}), false, 5, trailer1Of(4) + 2},
        // Silence is a failure, not a pass on an earlier group's byte.
        ReplyRow{"SilentFromTheFirstBlock", silentFrom(0), false, 1, 16},
        ReplyRow{"SilentAtAFirstTrailer", silentFrom(trailer1Of(2)), false, 3, trailer1Of(2) + 1},
        ReplyRow{"SilentAtASecondTrailer", silentFrom(trailer1Of(5) + 1), false, 6, trailer1Of(5) + 2},
        // A group answered in part is judged by the byte that came.
        ReplyRow{"PartlyAnsweredBlockGroup", [](const Command& c) {
                     // Block 3 stays unanswered, but the other blocks of its group are, and the
                     // last byte to arrive is a good one.
                     return c.index == 3 ? Reply{} : defaultReply(c);
                 }, true, 18, AllCommands}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, UnpluggedLineFailsTheTransfer) {
    // Command 70 is the first trailer of chunk 3, whose mark is already showing, hence four dots.
    start(hangUpAt(trailer1Of(3)));
    FakeView view(0, port);
    EXPECT_FALSE(link.SendImage(view));
    EXPECT_EQ(view.text, "Sending data ....");
}

}  // namespace
