#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "data/commands.h"

namespace protocol {

// Lays commands end to end into a fixed-size byte table. Used at compile
// time, where writing past the end or stopping short fails the build.
template <std::size_t N>
class FrameWriter {
public:
    constexpr void byte(std::uint8_t b) { out_.at(pos_++) = b; }
    constexpr void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(v >> shift));
    }
    template <std::size_t M>
    constexpr void bytes(const std::array<std::uint8_t, M>& b) {
        for (auto x : b) byte(x);
    }

    constexpr void wordWrite(std::uint32_t address, std::uint32_t word) {
        byte(WordWriteCommand); u32(address); u32(word);
    }
    constexpr void indexWrite1(std::uint32_t index, std::uint32_t value) {
        byte(IndexWriteCommand1); u32(index); u32(value);
    }
    constexpr void indexWrite2(std::uint32_t index, std::uint32_t value) {
        byte(IndexWriteCommand2); u32(index); u32(value);
    }
    constexpr void wordRead(std::uint32_t address) { byte(WordReadCommand); u32(address); }
    constexpr void parameter(std::uint32_t value) { byte(ParameterCommand); u32(value); }
    // The one-word form; the image transfer sends whole blocks itself.
    constexpr void blockWrite(std::uint32_t address, std::uint32_t word) {
        byte(BlockWriteCommand); u32(address); byte(0); u32(word);
    }
    constexpr void speedSwitch(std::uint8_t value) { byte(SpeedSwitchCommand); byte(value); }

    constexpr std::array<std::uint8_t, N> done() const {
        if (pos_ != N) throw std::logic_error("table stops short of its size");
        return out_;
    }

private:
    std::array<std::uint8_t, N> out_{};
    std::size_t pos_ = 0;
};

// True when walking the table by CommandLengths ends exactly on its last byte.
template <std::size_t N>
constexpr bool endsOnCommandBoundary(const std::array<std::uint8_t, N>& script) {
    std::size_t pos = 0;
    while (pos < N) pos += static_cast<std::size_t>(CommandLengths(script[pos]).send);
    return pos == N;
}

}  // namespace protocol
