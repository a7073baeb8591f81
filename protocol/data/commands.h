#pragma once

#include <array>
#include <cstdint>

// The receiver boot loader's command format: a kind byte, its fields
// (32-bit fields least significant byte first), then a fixed number of
// reply bytes of which only the last one carries the verdict.
namespace protocol {

inline constexpr std::uint8_t WordWriteCommand = 0x00;    // address, word
inline constexpr std::uint8_t IndexWriteCommand1 = 0x01;  // index, value
inline constexpr std::uint8_t IndexWriteCommand2 = 0x02;  // index, value
inline constexpr std::uint8_t WordReadCommand = 0x04;     // address
inline constexpr std::uint8_t ParameterCommand = 0x06;    // parameter
inline constexpr std::uint8_t BlockWriteCommand = 0x08;   // address, count, count + 1 words
inline constexpr std::uint8_t LeaveCommand = 0x43;        // parameter (8 bits)
inline constexpr std::uint8_t SpeedSwitchCommand = 0x83;  // parameter (8 bits)

inline constexpr std::uint8_t OkReply = 0x00;
inline constexpr std::uint8_t SpeedSwitchReply = 0xFC;

inline constexpr std::array<std::uint8_t, 2> LeaveSequence{LeaveCommand, 0xD4};

inline constexpr std::uint32_t LoadAddress = 0x00100000;

struct CommandLength {
    std::int16_t reply;  // reply bytes that answer the command
    std::int16_t send;   // bytes of the command, kind included
};

// Lengths by command kind; every byte value has a row. BlockWriteCommand's
// 10 is its one-word form, the only form the scripts hold.
constexpr CommandLength CommandLengths(std::uint8_t kind) {
    switch (kind) {
    case SpeedSwitchCommand: return {0, 2};
    case WordWriteCommand:
    case IndexWriteCommand1:
    case IndexWriteCommand2: return {1, 9};
    case BlockWriteCommand: return {1, 10};
    case LeaveCommand: return {1, 2};
    default: return {5, 5};  // WordReadCommand, ParameterCommand and the rest
    }
}

}  // namespace protocol
