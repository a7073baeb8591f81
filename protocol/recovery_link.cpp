// Placeholder until the stages land.
#include "protocol/recovery_link.h"

namespace protocol {

bool RecoveryLink::OpenPort(const std::string&, std::int16_t) { return false; }
void RecoveryLink::SwitchSpeed() {}
void RecoveryLink::SetEventMask() {}
bool RecoveryLink::SendLoader() { return false; }
bool RecoveryLink::SendImage(RecoveryView&) { return false; }
bool RecoveryLink::RunCheck() { return false; }
void RecoveryLink::SendLeaveSequence() {}
void RecoveryLink::ReleasePort() {}
void RecoveryLink::writeByte(std::uint8_t) {}
bool RecoveryLink::readByte(std::uint8_t&) { return false; }

}  // namespace protocol
