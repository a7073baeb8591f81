#pragma once

#include <string>

// A pseudo-terminal pair: the host opens slavePath() as its serial port,
// the simulated receiver speaks on master().
namespace support {

class PtyPair {
public:
    PtyPair();   // throws std::runtime_error when no pty can be had
    ~PtyPair();  // closes both ends if still open
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // A slave descriptor of the test's own; bytes written to it reach the
    // master after everything the host wrote before.
    int slave() const { return keeper_; }
    // Closing the master hangs the line up under the host ("unplugged").
    void closeMaster();

private:
    int master_ = -1;
    int keeper_ = -1;  // a slave descriptor held so the master never sees "no peer" between host opens
    std::string slavePath_;
};

}  // namespace support
