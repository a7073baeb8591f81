#pragma once

#include <array>
#include <cstdint>

namespace protocol {

// The sixteen bytes every model image begins with; the loader script writes
// them at the load address before the image goes out.
inline constexpr std::array<std::uint8_t, 16> ImagePrefix{
    0x18, 0xF0, 0x9F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5,
    0x18, 0xF0, 0x9F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5,
};

}  // namespace protocol
