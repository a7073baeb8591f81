#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The serial calls the recovery protocol makes, one virtual per system call,
// so the protocol can run against a real port, a pseudo-terminal or a fake.
namespace serial {

// A port handle. 0 and InvalidHandle both mean "no port"; a back-end never
// hands out either for an open port.
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = 0;
inline constexpr Handle InvalidHandle = -1;

inline bool holdsPort(Handle h) { return h != NoHandle && h != InvalidHandle; }

inline constexpr std::uint8_t NoParity = 0;
inline constexpr std::uint8_t OneStopBit = 0;

// The port's configuration record. The line fields are what the protocol
// sets; the flow-control flags are reported by the port and written back as
// read, so a round trip through getConfig/setConfig keeps them.
struct LineConfig {
    std::uint32_t baudRate = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = NoParity;
    std::uint8_t stopBits = OneStopBit;
    std::uint8_t xonChar = 0x11;
    std::uint8_t xoffChar = 0x13;
    bool hardwareFlow = false;  // RTS/CTS
    bool softwareFlow = false;  // XON/XOFF, both directions
    bool operator==(const LineConfig&) const = default;
};

// Time-outs in milliseconds. A one-byte read waits at most
// readTotalMultiplier + readTotalConstant for its byte.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
    bool operator==(const Timeouts&) const = default;
};

class Port {
public:
    virtual ~Port() = default;

    // Opens a device path such as "COM1:" for reading and writing, unshared.
    // Returns InvalidHandle on failure.
    virtual Handle open(const std::string& devicePath) = 0;
    virtual bool getConfig(Handle h, LineConfig& config) = 0;
    virtual bool setConfig(Handle h, const LineConfig& config) = 0;
    virtual bool setTimeouts(Handle h, const Timeouts& timeouts) = 0;
    virtual bool setupQueues(Handle h, std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual bool setEventMask(Handle h, std::uint32_t mask) = 0;
    virtual bool clearErrors(Handle h, std::uint32_t& errors) = 0;
    // Moves exactly one byte; the count (1 or 0) lands in written / got.
    // A read that times out on a silent line succeeds with got 0; a call that
    // fails also leaves the count 0 and the caller's byte as it was.
    virtual bool write(Handle h, std::uint8_t byte, std::uint32_t& written) = 0;
    virtual bool read(Handle h, std::uint8_t& byte, std::uint32_t& got) = 0;
    virtual bool close(Handle h) = 0;
};

// The back-end of this platform.
std::unique_ptr<Port> makeSystemPort();

}  // namespace serial
