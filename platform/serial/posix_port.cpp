// Placeholder until the termios back-end lands.
#include "platform/serial/posix_port.h"

namespace serial {

PosixPort::PosixPort() = default;
PosixPort::~PosixPort() = default;
Handle PosixPort::open(const std::string&) { return InvalidHandle; }
bool PosixPort::getConfig(Handle, LineConfig&) { return false; }
bool PosixPort::setConfig(Handle, const LineConfig&) { return false; }
bool PosixPort::setTimeouts(Handle, const Timeouts&) { return false; }
bool PosixPort::setupQueues(Handle, std::uint32_t, std::uint32_t) { return false; }
bool PosixPort::setEventMask(Handle, std::uint32_t) { return false; }
bool PosixPort::clearErrors(Handle, std::uint32_t&) { return false; }
bool PosixPort::write(Handle, std::uint8_t, std::uint32_t& written) { written = 0; return false; }
bool PosixPort::read(Handle, std::uint8_t&, std::uint32_t& got) { got = 0; return false; }
bool PosixPort::close(Handle) { return false; }

std::unique_ptr<Port> makeSystemPort() { return std::make_unique<PosixPort>(); }

}  // namespace serial
