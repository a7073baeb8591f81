/*
 * Builds the two fixed command scripts at compile time, so a byte count that does not fit fails
 * the build. Each builder lays commands into a FrameWriter of the exact final size through shared
 * helpers for the repeated groups, and done() hands back the table. RecoveryLink plays
 * LoaderScript before the image and CheckScript after it, walking both by CommandLengths. Adding
 * or removing a command therefore means changing the array size, and the offset 81 check if it
 * comes before the speed switch.
 */
#pragma once

#include <array>
#include <cstdint>

#include "data/commands.h"
#include "data/frames.h"
#include "data/image_prefix.h"

namespace protocol {

namespace detail {

// Both scripts end every block write with these two, as the image transfer
// ends every chunk.
template <std::size_t N>
constexpr void blockWriteAndSettle(FrameWriter<N>& w, std::uint32_t address, std::uint32_t word) {
    w.blockWrite(address, word);
    w.parameter(0);
    w.indexWrite2(16, 0xFFFFFFFF);
}

template <std::size_t N>
constexpr void clearIndexRegisters(FrameWriter<N>& w) {
    // 33 commands of 9 bytes: 297 bytes in either script.
    for (std::uint32_t n = 0; n < 32; ++n) w.indexWrite1(n, 0);
    w.indexWrite1(60, 0);
}

template <std::size_t N>
constexpr void writeTestWords(FrameWriter<N>& w) {
    w.wordWrite(LoadAddress + 0, 0xDEADBEEF);
    w.wordWrite(LoadAddress + 4, 0xBEAFFACE);
    w.wordWrite(LoadAddress + 8, 0x55555555);
    w.wordWrite(LoadAddress + 12, 0x66666666);
}

template <std::size_t N>
constexpr void readTestWords(FrameWriter<N>& w) {
    for (std::uint32_t k = 0; k < 4; ++k) w.wordRead(LoadAddress + 4 * k);
}

constexpr std::array<std::uint8_t, 1078> buildLoaderScript() {
    FrameWriter<1078> w;
    w.parameter(4);
    readTestWords(w);
    writeTestWords(w);
    readTestWords(w);
    // Offset 81: one parameter command (5), four reads (20), four word writes (36) and four reads
    // again (20). The same test words are then written and read once more after the switch.
    w.speedSwitch(0x46);
    writeTestWords(w);
    readTestWords(w);
    for (std::size_t k = 0; k < 4; ++k) {  // the image's first four words, byte for byte
        w.byte(WordWriteCommand);
        w.u32(LoadAddress + 4 * static_cast<std::uint32_t>(k));
        // Copies the prefix bytes in stored order instead of going through u32; k = 1 puts
        // ImagePrefix[4] to [7] at LoadAddress + 4.
        for (std::size_t i = 0; i < 4; ++i) w.byte(ImagePrefix[4 * k + i]);
    }
    w.indexWrite2(5, 2);
    w.parameter(5);
    w.parameter(0);
    w.parameter(0);
    w.indexWrite2(16, 1);
    blockWriteAndSettle(w, 0x0A060008, 0x55033128);
    blockWriteAndSettle(w, 0x0A06000C, 0x001F089A);
    blockWriteAndSettle(w, 0x0A060018, 0x00000001);
    w.wordRead(0x0A060008);
    w.wordRead(0x0A06000C);
    w.wordRead(0x0A060018);
    blockWriteAndSettle(w, 0x0A040004, 0x00000FFF);
    blockWriteAndSettle(w, 0x0A040004, 0x00001FFF);
    // Covers LoadAddress to LoadAddress + 31, so the prefix words written above are overwritten
    // until the image goes out.
    for (std::uint32_t k = 0; k < 8; ++k) blockWriteAndSettle(w, LoadAddress + 4 * k, 0x7FFFFFFF);
    w.indexWrite2(16, 1);
    for (std::uint32_t k = 0; k < 7; ++k) {
        w.wordRead(LoadAddress + 4 * k);
        w.indexWrite2(0, 0x02040000 + k);
        w.indexWrite2(5, 0x801);
        w.parameter(0);
    }
    w.indexWrite2(16, 1);
    w.indexWrite2(5, 2);
    w.parameter(5);
    clearIndexRegisters(w);
    w.indexWrite2(2, 0);
    w.indexWrite2(3, 0);
    return w.done();
}

constexpr std::array<std::uint8_t, 430> buildCheckScript() {
    FrameWriter<430> w;
    w.parameter(0);
    w.indexWrite2(16, 1);
    clearIndexRegisters(w);
    w.indexWrite2(2, 0);
    w.indexWrite2(3, 0);
    w.indexWrite2(0, 0x02040000);
    w.parameter(0);
    for (int i = 0; i < 4; ++i) {
        w.indexWrite2(5, 0x801);
        w.parameter(0);
    }
    w.indexWrite2(0, 0x00040004);
    for (int i = 0; i < 4; ++i) w.parameter(0);
    w.bytes(LeaveSequence);
    return w.done();
}

}  // namespace detail

// Brings the boot loader up; its speed command is at offset 81.
inline constexpr std::array<std::uint8_t, 1078> LoaderScript = detail::buildLoaderScript();
// Played after the image; ends with the leave sequence.
inline constexpr std::array<std::uint8_t, 430> CheckScript = detail::buildCheckScript();

static_assert(endsOnCommandBoundary(LoaderScript));
static_assert(endsOnCommandBoundary(CheckScript));
static_assert(LoaderScript[81] == SpeedSwitchCommand);

}  // namespace protocol
