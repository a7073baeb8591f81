/*
 * Cuts a byte stream into whole commands by working out anew, after each helping of bytes, how
 * long the command begun so far must be. take() stops at a command's end, so the caller has to
 * pop() it before more bytes go in.
 */
#include "command_framer.h"

#include <algorithm>
#include <utility>

#include "data/commands.h"

namespace support {
namespace {

constexpr std::size_t BlockHeaderSize = 6;  // kind, 32-bit address, count

}  // namespace

std::size_t CommandFramer::needed() const {
    if (partial_.empty()) return 1;
    const std::uint8_t kind = partial_[0];
    if (kind == protocol::BlockWriteCommand) {
        if (partial_.size() < BlockHeaderSize) return BlockHeaderSize;
        // The count byte holds words minus one: 0 gives 6 + 4 = 10 bytes, 255 gives 6 + 1024 =
        // 1030.
        return BlockHeaderSize + 4 * (std::size_t{partial_[5]} + 1);
    }
    return static_cast<std::size_t>(protocol::CommandLengths(kind).send);
}

std::size_t CommandFramer::take(const std::uint8_t* data, std::size_t size) {
    std::size_t taken = 0;
    // A block's length shows only with its header, so take in steps.
    while (taken < size && !complete()) {
        const std::size_t n = std::min(needed() - partial_.size(), size - taken);
        partial_.insert(partial_.end(), data + taken, data + taken + n);
        taken += n;
    }
    return taken;
}

bool CommandFramer::complete() const { return !partial_.empty() && partial_.size() == needed(); }

std::vector<std::uint8_t> CommandFramer::pop() { return std::exchange(partial_, {}); }

}  // namespace support
