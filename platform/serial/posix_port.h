#pragma once

#include <termios.h>

#include <cstdint>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "port.h"
#include "system.h"

namespace serial {

// The output speed a termios record carries, as a number (38400, 115200,
// ...); 0 for one without a standard name.
std::uint32_t baudOf(const termios& line);

// termios back-end: "COMn:" names the device in $COMn, else /dev/ttyS<n-1>.
//
// A port is held exclusively, non-blocking, raw, with software flow control
// off and hardware flow control and the modem lines as the port had them.
// Time-outs, queue sizes and the event mask have no termios counterpart; they
// are kept per handle (the read and write waits use the time-outs).
//
// A write returns once the driver has taken its byte; a read first lets
// what was written leave the line, so its time-out counts from there.
class PosixPort final : public Port {
public:
    struct QueueSizes {
        std::uint32_t in = 0;
        std::uint32_t out = 0;
        bool operator==(const QueueSizes&) const = default;
    };

    explicit PosixPort(System& system = kernel());
    ~PosixPort() override;  // releases every port still held
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    Handle open(const std::string& devicePath) override;
    bool getConfig(Handle h, LineConfig& config) override;
    bool setConfig(Handle h, const LineConfig& config) override;
    bool setTimeouts(Handle h, const Timeouts& timeouts) override;
    bool setupQueues(Handle h, std::uint32_t inSize, std::uint32_t outSize) override;
    bool setEventMask(Handle h, std::uint32_t mask) override;
    bool clearErrors(Handle h, std::uint32_t& errors) override;
    bool write(Handle h, std::uint8_t byte, std::uint32_t& written) override;
    bool read(Handle h, std::uint8_t& byte, std::uint32_t& got) override;
    bool close(Handle h) override;

    // What the port keeps for a held handle; nullopt for any other handle.
    std::optional<Timeouts> timeoutsOf(Handle h) const;
    std::optional<QueueSizes> queuesOf(Handle h) const;
    std::optional<std::uint32_t> eventMaskOf(Handle h) const;

    // The device file behind a device path such as "COM3:", or nullopt when
    // the path names no serial port.
    static std::optional<std::string> deviceFor(const std::string& devicePath);

private:
    struct Held {
        int fd = -1;
        Timeouts timeouts;
        QueueSizes queues;
        std::uint32_t eventMask = 0;
        bool unsent = false;        // written since the line last went empty
        bool ownsExclusive = false;  // the tty's exclusive flag is ours to clear
        bool stood = false;          // a write or a read found the line standing still
        std::chrono::nanoseconds byteTime{};  // at the line's present speed
        // Only a driver with a transmitter keeps a schedule of the line: when
        // the last byte written leaves it at the earliest. Nothing reports
        // what a USB adapter's chip still holds; the schedule knows.
        bool transmitter = false;
        System::Clock::time_point lineFreeAt{};
        // The FIFO and shift register behind the driver's queue, where the
        // driver gives the FIFO's size.
        std::uint32_t fifoBytes = 0;
    };

    Held* find(Handle h);
    const Held* find(Handle h) const;
    bool release(const Held& held);
    bool lineEmpty(const Held& held);
    void awaitLineEmpty(const Held& held);

    System& sys_;
    std::map<Handle, Held> held_;
};

}  // namespace serial
