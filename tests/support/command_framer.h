#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

// Splits the host's byte stream into commands by the protocol's length
// table; a block write's length is known once its count byte is in.
class CommandFramer {
public:
    // Takes bytes up to the end of the current command; returns how many.
    std::size_t take(const std::uint8_t* data, std::size_t size);
    bool between() const { return partial_.empty(); }  // no command begun
    bool complete() const;
    std::vector<std::uint8_t> pop();  // the complete command; the framer starts afresh

private:
    std::size_t needed() const;
    std::vector<std::uint8_t> partial_;
};

}  // namespace support
