#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace protocol {

inline constexpr int ModelCount = 4;
// By model index: "C3, M3, X3, M2", "M5, M6", "M2 Plus", "X3 New".
inline constexpr std::array<std::size_t, ModelCount> ImageLengths{280508, 291816, 262944, 261572};

// Any index but 0, 1 and 2 selects the last family's image.
constexpr int imageSlot(int modelIndex) {
    return modelIndex >= 0 && modelIndex < ModelCount - 1 ? modelIndex : ModelCount - 1;
}
constexpr std::size_t ImageLength(int modelIndex) { return ImageLengths[imageSlot(modelIndex)]; }

// The built-in image of a model family, ImageLength(modelIndex) bytes.
std::span<const std::uint8_t> ModelImages(int modelIndex);

}  // namespace protocol
