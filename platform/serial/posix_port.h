#pragma once

#include "platform/serial/port.h"

namespace serial {

// termios back-end: "COMn:" names the device in $COMn, else /dev/ttyS<n-1>.
class PosixPort final : public Port {
public:
    PosixPort();
    ~PosixPort() override;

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
};

}  // namespace serial
