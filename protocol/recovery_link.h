#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "port.h"
#include "recovery_view.h"

namespace protocol {

inline constexpr std::uint32_t PortEventMask = 0x45;  // received char, transmit empty, break
inline constexpr std::uint32_t StartSpeed = 38400;
inline constexpr std::uint32_t FastSpeed = 115200;

// The serial link to the receiver and the three stages of a recovery.
// It holds the port between the button presses; every byte moves by a
// one-byte call of its own.
class RecoveryLink {
public:
    explicit RecoveryLink(serial::Port& port) : port_(port) {}
    RecoveryLink(const RecoveryLink&) = delete;
    RecoveryLink& operator=(const RecoveryLink&) = delete;

    // Releases any port still held, then opens "<portName>:" at the speed of
    // the speed code (0: 1200, 1: 38400, else 115200). False: no port held.
    bool OpenPort(const std::string& portName, std::int16_t speedCode);
    void SwitchSpeed();
    void SetEventMask();

    bool SendLoader();
    bool SendImage(RecoveryView& view);
    bool RunCheck();

    // What "Close" does on an open port: the leave sequence, nothing read.
    void SendLeaveSequence();
    void ReleasePort();

    serial::Handle hPort = serial::NoHandle;
    std::uint32_t nWritten = 0;
    std::uint32_t nRead = 0;

private:
    // True when the byte went out.
    bool writeByte(std::uint8_t byte);
    // Stops at the first byte that did not go out; true when all did.
    bool writeBytes(std::span<const std::uint8_t> bytes);
    // Delivers into reply when a byte comes; true when one did.
    bool readByte(std::uint8_t& reply);
    // Reads a reply group of count bytes into reply, one read each; only the
    // last byte that arrives stays. Returns how many arrived.
    int readReplies(int count, std::uint8_t& reply, bool stopAtSilence);
    // Sends the script command by command; after each, passes(kind, reply
    // count) reads and judges the replies. Ends at the first failure.
    template <typename ReplyRule>
    bool playScript(std::span<const std::uint8_t> script, ReplyRule passes);

    serial::Port& port_;
};

}  // namespace protocol
