#pragma once

// Both built-in scripts written out command by command, each command's
// fields in the order they go on the line. Typed from the protocol's
// listing, not taken from the built tables, so a mistyped value in either
// shows up as a difference.

#include <cstdint>
#include <vector>

#include "data/commands.h"

namespace listing {

using namespace protocol;

struct ListedCommand {
    std::uint8_t kind;
    std::vector<std::uint32_t> fields;
};

inline const std::vector<ListedCommand> LoaderListing{
    // 0
    {ParameterCommand, {4}},
    // 1 to 4
    {WordReadCommand, {0x00100000}},
    {WordReadCommand, {0x00100004}},
    {WordReadCommand, {0x00100008}},
    {WordReadCommand, {0x0010000C}},
    // 5 to 8
    {WordWriteCommand, {0x00100000, 0xDEADBEEF}},
    {WordWriteCommand, {0x00100004, 0xBEAFFACE}},
    {WordWriteCommand, {0x00100008, 0x55555555}},
    {WordWriteCommand, {0x0010000C, 0x66666666}},
    // 9 to 12
    {WordReadCommand, {0x00100000}},
    {WordReadCommand, {0x00100004}},
    {WordReadCommand, {0x00100008}},
    {WordReadCommand, {0x0010000C}},
    // 13
    {SpeedSwitchCommand, {0x46}},
    // 14 to 17
    {WordWriteCommand, {0x00100000, 0xDEADBEEF}},
    {WordWriteCommand, {0x00100004, 0xBEAFFACE}},
    {WordWriteCommand, {0x00100008, 0x55555555}},
    {WordWriteCommand, {0x0010000C, 0x66666666}},
    // 18 to 21
    {WordReadCommand, {0x00100000}},
    {WordReadCommand, {0x00100004}},
    {WordReadCommand, {0x00100008}},
    {WordReadCommand, {0x0010000C}},
    // 22 to 25: the image's first sixteen bytes, 18 F0 9F E5 four times
    {WordWriteCommand, {0x00100000, 0xE59FF018}},
    {WordWriteCommand, {0x00100004, 0xE59FF018}},
    {WordWriteCommand, {0x00100008, 0xE59FF018}},
    {WordWriteCommand, {0x0010000C, 0xE59FF018}},
    // 26
    {IndexWriteCommand2, {5, 2}},
    // 27
    {ParameterCommand, {5}},
    // 28, 29
    {ParameterCommand, {0}},
    {ParameterCommand, {0}},
    // 30
    {IndexWriteCommand2, {16, 1}},
    // 31 to 39
    {BlockWriteCommand, {0x0A060008, 0, 0x55033128}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x0A06000C, 0, 0x001F089A}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x0A060018, 0, 0x00000001}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    // 40 to 42
    {WordReadCommand, {0x0A060008}},
    {WordReadCommand, {0x0A06000C}},
    {WordReadCommand, {0x0A060018}},
    // 43 to 48
    {BlockWriteCommand, {0x0A040004, 0, 0x00000FFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x0A040004, 0, 0x00001FFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    // 49 to 72
    {BlockWriteCommand, {0x00100000, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x00100004, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x00100008, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x0010000C, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x00100010, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x00100014, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x00100018, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    {BlockWriteCommand, {0x0010001C, 0, 0x7FFFFFFF}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {16, 0xFFFFFFFF}},
    // 73
    {IndexWriteCommand2, {16, 1}},
    // 74 to 101
    {WordReadCommand, {0x00100000}},
    {IndexWriteCommand2, {0, 0x02040000}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x00100004}},
    {IndexWriteCommand2, {0, 0x02040001}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x00100008}},
    {IndexWriteCommand2, {0, 0x02040002}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x0010000C}},
    {IndexWriteCommand2, {0, 0x02040003}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x00100010}},
    {IndexWriteCommand2, {0, 0x02040004}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x00100014}},
    {IndexWriteCommand2, {0, 0x02040005}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {WordReadCommand, {0x00100018}},
    {IndexWriteCommand2, {0, 0x02040006}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    // 102
    {IndexWriteCommand2, {16, 1}},
    // 103
    {IndexWriteCommand2, {5, 2}},
    // 104
    {ParameterCommand, {5}},
    // 105 to 137
    {IndexWriteCommand1, {0, 0}},
    {IndexWriteCommand1, {1, 0}},
    {IndexWriteCommand1, {2, 0}},
    {IndexWriteCommand1, {3, 0}},
    {IndexWriteCommand1, {4, 0}},
    {IndexWriteCommand1, {5, 0}},
    {IndexWriteCommand1, {6, 0}},
    {IndexWriteCommand1, {7, 0}},
    {IndexWriteCommand1, {8, 0}},
    {IndexWriteCommand1, {9, 0}},
    {IndexWriteCommand1, {10, 0}},
    {IndexWriteCommand1, {11, 0}},
    {IndexWriteCommand1, {12, 0}},
    {IndexWriteCommand1, {13, 0}},
    {IndexWriteCommand1, {14, 0}},
    {IndexWriteCommand1, {15, 0}},
    {IndexWriteCommand1, {16, 0}},
    {IndexWriteCommand1, {17, 0}},
    {IndexWriteCommand1, {18, 0}},
    {IndexWriteCommand1, {19, 0}},
    {IndexWriteCommand1, {20, 0}},
    {IndexWriteCommand1, {21, 0}},
    {IndexWriteCommand1, {22, 0}},
    {IndexWriteCommand1, {23, 0}},
    {IndexWriteCommand1, {24, 0}},
    {IndexWriteCommand1, {25, 0}},
    {IndexWriteCommand1, {26, 0}},
    {IndexWriteCommand1, {27, 0}},
    {IndexWriteCommand1, {28, 0}},
    {IndexWriteCommand1, {29, 0}},
    {IndexWriteCommand1, {30, 0}},
    {IndexWriteCommand1, {31, 0}},
    {IndexWriteCommand1, {60, 0}},
    // 138
    {IndexWriteCommand2, {2, 0}},
    // 139
    {IndexWriteCommand2, {3, 0}},
};

inline const std::vector<ListedCommand> CheckListing{
    // 0
    {ParameterCommand, {0}},
    // 1
    {IndexWriteCommand2, {16, 1}},
    // 2 to 34
    {IndexWriteCommand1, {0, 0}},
    {IndexWriteCommand1, {1, 0}},
    {IndexWriteCommand1, {2, 0}},
    {IndexWriteCommand1, {3, 0}},
    {IndexWriteCommand1, {4, 0}},
    {IndexWriteCommand1, {5, 0}},
    {IndexWriteCommand1, {6, 0}},
    {IndexWriteCommand1, {7, 0}},
    {IndexWriteCommand1, {8, 0}},
    {IndexWriteCommand1, {9, 0}},
    {IndexWriteCommand1, {10, 0}},
    {IndexWriteCommand1, {11, 0}},
    {IndexWriteCommand1, {12, 0}},
    {IndexWriteCommand1, {13, 0}},
    {IndexWriteCommand1, {14, 0}},
    {IndexWriteCommand1, {15, 0}},
    {IndexWriteCommand1, {16, 0}},
    {IndexWriteCommand1, {17, 0}},
    {IndexWriteCommand1, {18, 0}},
    {IndexWriteCommand1, {19, 0}},
    {IndexWriteCommand1, {20, 0}},
    {IndexWriteCommand1, {21, 0}},
    {IndexWriteCommand1, {22, 0}},
    {IndexWriteCommand1, {23, 0}},
    {IndexWriteCommand1, {24, 0}},
    {IndexWriteCommand1, {25, 0}},
    {IndexWriteCommand1, {26, 0}},
    {IndexWriteCommand1, {27, 0}},
    {IndexWriteCommand1, {28, 0}},
    {IndexWriteCommand1, {29, 0}},
    {IndexWriteCommand1, {30, 0}},
    {IndexWriteCommand1, {31, 0}},
    {IndexWriteCommand1, {60, 0}},
    // 35
    {IndexWriteCommand2, {2, 0}},
    // 36
    {IndexWriteCommand2, {3, 0}},
    // 37
    {IndexWriteCommand2, {0, 0x02040000}},
    // 38
    {ParameterCommand, {0}},
    // 39 to 46
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    {IndexWriteCommand2, {5, 0x00000801}},
    {ParameterCommand, {0}},
    // 47
    {IndexWriteCommand2, {0, 0x00040004}},
    // 48 to 51
    {ParameterCommand, {0}},
    {ParameterCommand, {0}},
    {ParameterCommand, {0}},
    {ParameterCommand, {0}},
    // 52: the leave sequence
    {LeaveCommand, {0xD4}},
};

}  // namespace listing
