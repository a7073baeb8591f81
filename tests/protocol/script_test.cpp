// The built-in scripts and images, checked against figures taken
// independently of how the tables are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "data/images.h"
#include "data/scripts.h"
#include "script_listing.h"

namespace {

using protocol::CommandLengths;

// send counts all bytes of a command, its kind byte included; reply counts the bytes expected
// back.
struct LengthRow {
    std::uint8_t kind;
    std::int16_t reply;
    std::int16_t send;
};

class CommandLengthsTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(CommandLengthsTest, GivesBothCounts) {
    const auto row = GetParam();
    const auto lengths = CommandLengths(row.kind);
    EXPECT_EQ(lengths.reply, row.reply);
    EXPECT_EQ(lengths.send, row.send);
}

// Kinds 0x03, 0xFC and 0xFF occur in neither script, so only these rows cover them. 0x83 counts no
// reply, yet loader_test.cpp sees 328 reads against the 327 reply bytes summed below: the speed
// command's answer is read outside this count.
INSTANTIATE_TEST_SUITE_P(Kinds, CommandLengthsTest,
                         ::testing::Values(LengthRow{0x00, 1, 9}, LengthRow{0x01, 1, 9},
                                           LengthRow{0x02, 1, 9}, LengthRow{0x03, 5, 5},
                                           LengthRow{0x04, 5, 5}, LengthRow{0x06, 5, 5},
                                           LengthRow{0x08, 1, 10}, LengthRow{0x43, 1, 2},
                                           LengthRow{0x83, 0, 2}, LengthRow{0xFC, 5, 5},
                                           LengthRow{0xFF, 5, 5}));

// After a walk, end equals the script's size only if the last command is whole; a larger value
// means that it ran past the end.
struct Walk {
    std::vector<std::size_t> offsets;
    std::map<std::uint8_t, int> kinds;
    int replyBytes = 0;
    std::size_t end = 0;
};

// Steps from one kind byte to the next by the send count. A 0x06 at offset 0 sends 5 bytes, so the
// next kind is read at offset 5. One wrong length makes later data bytes pass for kinds, which
// upsets the offsets and the tallies. A send count of zero would keep the loop from ending.
template <std::size_t N>
Walk walk(const std::array<std::uint8_t, N>& script) {
    Walk w;
    while (w.end < N) {
        const auto lengths = CommandLengths(script[w.end]);
        w.offsets.push_back(w.end);
        ++w.kinds[script[w.end]];
        w.replyBytes += lengths.reply;
        w.end += static_cast<std::size_t>(lengths.send);
    }
    return w;
}

// Copies the bytes out because a span has no equality operator, while a vector can be compared
// with a literal list. The range must lie inside the script: subspan does not promise a check.
std::vector<std::uint8_t> bytesAt(std::span<const std::uint8_t> script, std::size_t offset, std::size_t n) {
    auto part = script.subspan(offset, n);
    return {part.begin(), part.end()};
}

// The figures confirm each other: 79 commands of 9 bytes, 47 of 5, 13 of 10 and one of 2 make 711
// + 235 + 130 + 2 = 1078 bytes.
TEST(LoaderScript, WalksAsOneHundredFortyWholeCommands) {
    const Walk w = walk(protocol::LoaderScript);
    EXPECT_EQ(w.offsets.size(), 140u);
    EXPECT_EQ(w.end, 1078u);
    EXPECT_EQ(w.replyBytes, 327);
    const std::map<std::uint8_t, int> expected{{0x00, 12}, {0x01, 33}, {0x02, 34}, {0x04, 22},
                                               {0x06, 25}, {0x08, 13}, {0x83, 1}};
    EXPECT_EQ(w.kinds, expected);
}

TEST(LoaderScript, CommandsStartWhereTheListingSays) {
    const Walk w = walk(protocol::LoaderScript);
    // Maps command index to byte offset. Command 13, the speed command, starts at 81 and command
    // 14 at 83, since kind 0x83 is two bytes long.
    const std::map<std::size_t, std::size_t> listing{
        {0, 0},     {1, 5},     {5, 25},    {9, 61},    {13, 81},   {14, 83},   {18, 119},
        {22, 139},  {26, 175},  {27, 184},  {28, 189},  {30, 199},  {31, 208},  {40, 280},
        {43, 295},  {49, 343},  {73, 535},  {74, 544},  {102, 740}, {103, 749}, {104, 758},
        {105, 763}, {138, 1060}, {139, 1069}};
    // at() throws on a missing index, so a walk that came out short fails the test instead of
    // reading past the vector.
    for (const auto& [command, offset] : listing) EXPECT_EQ(w.offsets.at(command), offset) << command;
}

TEST(LoaderScript, HoldsTheCommandsAsLaidOnTheWire) {
    const std::span<const std::uint8_t> s = protocol::LoaderScript;
    using B = std::vector<std::uint8_t>;
    EXPECT_EQ(bytesAt(s, 0, 5), (B{0x06, 0x04, 0, 0, 0}));
    // Numbers go low byte first: address 0x00100000, then the value 0xDEADBEEF.
    EXPECT_EQ(bytesAt(s, 25, 9), (B{0x00, 0x00, 0x00, 0x10, 0x00, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(bytesAt(s, 81, 2), (B{0x83, 0x46}));
    EXPECT_EQ(bytesAt(s, 208, 10), (B{0x08, 0x08, 0x00, 0x06, 0x0A, 0x00, 0x28, 0x31, 0x03, 0x55}));
    // Covers two neighbouring commands, 5 bytes of kind 0x06 and 9 of kind 0x02, so the boundary
    // between them is checked too.
    EXPECT_EQ(bytesAt(s, 218, 14), (B{0x06, 0, 0, 0, 0, 0x02, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytesAt(s, 295, 10), (B{0x08, 0x04, 0x00, 0x04, 0x0A, 0x00, 0xFF, 0x0F, 0x00, 0x00}));
    EXPECT_EQ(bytesAt(s, 544 + 5, 9), (B{0x02, 0, 0, 0, 0, 0x00, 0x00, 0x04, 0x02}));
    EXPECT_EQ(bytesAt(s, 1051, 9), (B{0x01, 60, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(s, 1069, 9), (B{0x02, 0x03, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LoaderScript, CarriesTheFirstSixteenBytesOfEveryImage) {
    std::vector<std::uint8_t> carried;
    for (std::size_t k = 0; k < 4; ++k) {
        // 139 is where command 22 starts, and each of the four commands is 9 bytes long, up to
        // command 26 at 175. With k = 3 the command is at 166 and its address is 0x0010000C.
        const std::size_t at = 139 + 9 * k;
        EXPECT_EQ(bytesAt(protocol::LoaderScript, at, 5),
                  (std::vector<std::uint8_t>{0x00, static_cast<std::uint8_t>(4 * k), 0x00, 0x10, 0x00}));
        for (std::size_t i = 5; i < 9; ++i) carried.push_back(protocol::LoaderScript[at + i]);
    }
    // One set of 16 bytes in the script serves every model, so all images must begin alike; an
    // image that differed there would not match what the loader has already written.
    for (int model = 0; model < protocol::ModelCount; ++model) {
        const auto image = protocol::ModelImages(model);
        EXPECT_TRUE(std::equal(carried.begin(), carried.end(), image.begin())) << model;
    }
}

TEST(CheckScript, WalksAsFiftyThreeCommandsEndingWithTheLeaveSequence) {
    const Walk w = walk(protocol::CheckScript);
    EXPECT_EQ(w.offsets.size(), 53u);
    EXPECT_EQ(w.end, 430u);
    EXPECT_EQ(w.replyBytes, 93);
    const std::map<std::uint8_t, int> expected{{0x01, 33}, {0x02, 9}, {0x06, 10}, {0x43, 1}};
    EXPECT_EQ(w.kinds, expected);
    // Commands 2 to 34 are 33 commands of 9 bytes: 14 + 33 x 9 = 311, the offset of command 35.
    EXPECT_EQ(w.offsets[2], 14u);
    EXPECT_EQ(w.offsets[35], 311u);
    EXPECT_EQ(w.offsets[39], 343u);
    EXPECT_EQ(w.offsets[47], 399u);
    EXPECT_EQ(w.offsets[52], 428u);
    EXPECT_EQ(protocol::CheckScript[428], 0x43);
    EXPECT_EQ(protocol::CheckScript[429], 0xD4);
}

// The widths in bytes of a kind's fields, in line order.
std::vector<int> fieldWidths(std::uint8_t kind) {
    using namespace protocol;
    switch (kind) {
    case WordWriteCommand:
    case IndexWriteCommand1:
    case IndexWriteCommand2: return {4, 4};
    case WordReadCommand:
    case ParameterCommand: return {4};
    case BlockWriteCommand: return {4, 1, 4};  // address, count, one word
    case LeaveCommand:
    case SpeedSwitchCommand: return {1};
    }
    ADD_FAILURE() << "no such kind in a script: " << int(kind);
    return {};
}

std::vector<std::uint8_t> encode(const listing::ListedCommand& command) {
    const std::vector<int> widths = fieldWidths(command.kind);
    EXPECT_EQ(command.fields.size(), widths.size()) << "fields of kind " << int(command.kind);
    std::vector<std::uint8_t> bytes{command.kind};
    for (std::size_t i = 0; i < std::min(widths.size(), command.fields.size()); ++i) {
        if (widths[i] == 1) {
            EXPECT_LE(command.fields[i], 0xFFu) << "an 8-bit field of kind " << int(command.kind);
        }
        for (int b = 0; b < widths[i]; ++b) bytes.push_back(static_cast<std::uint8_t>(command.fields[i] >> (8 * b)));
    }
    return bytes;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, " %02X", b);
        text += digits;
    }
    return text;
}

// Lays the listing out command by command against the script and names the
// first command whose bytes differ.
::testing::AssertionResult matchesListing(std::span<const std::uint8_t> script,
                                          const std::vector<listing::ListedCommand>& commands) {
    std::size_t offset = 0;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        const std::vector<std::uint8_t> expected = encode(commands[n]);
        const auto actual = script.subspan(offset, std::min(expected.size(), script.size() - offset));
        if (!std::equal(actual.begin(), actual.end(), expected.begin(), expected.end()))
            return ::testing::AssertionFailure() << "command " << n << " (offset " << offset << ") is" << hex(actual)
                                                 << ", the listing says" << hex(expected);
        offset += expected.size();
    }
    if (offset != script.size())
        return ::testing::AssertionFailure() << "the script goes on past the listing's " << commands.size()
                                             << " commands:" << hex(script.subspan(offset));
    return ::testing::AssertionSuccess();
}

TEST(Scripts, AreTheListingCommandForCommand) {
    ASSERT_EQ(listing::LoaderListing.size(), 140u);
    ASSERT_EQ(listing::CheckListing.size(), 53u);
    EXPECT_TRUE(matchesListing(protocol::LoaderScript, listing::LoaderListing)) << "LoaderScript";
    EXPECT_TRUE(matchesListing(protocol::CheckScript, listing::CheckListing)) << "CheckScript";
}

// Indexes outside 0 to 3, negative ones included, fall back to model 3. ImageLength must follow
// the same rule as ModelImages, or a length would be paired with another image. The last
// comparison skips the 16 shared bytes and stays in range because model 2's image is the longer
// one.
TEST(ModelImages, HaveTheirLengthsAndOtherIndexesGiveTheLastFamily) {
    const std::vector<std::pair<int, std::size_t>> rows{
        {0, 280508}, {1, 291816}, {2, 262944}, {3, 261572}, {-1, 261572}, {4, 261572}, {0x7FFF, 261572}};
    for (const auto& [index, length] : rows) {
        EXPECT_EQ(protocol::ModelImages(index).size(), length) << index;
        EXPECT_EQ(protocol::ImageLength(index), length) << index;
    }
    // Equal pointers show that the fallback is the same table and not a copy.
    EXPECT_EQ(protocol::ModelImages(7).data(), protocol::ModelImages(3).data());
    // Distinct images, so a transfer of the wrong family shows.
    EXPECT_FALSE(std::equal(protocol::ModelImages(3).begin() + 16, protocol::ModelImages(3).end(),
                            protocol::ModelImages(2).begin() + 16));
}

}  // namespace
