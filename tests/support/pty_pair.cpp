/*
 * Opens a pseudo-terminal master and then a slave descriptor of its own, closing the first by hand
 * when a later step fails, since a constructor that throws gets no destructor run.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // Taken before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (master_ >= 0) ::close(master_);
        throw std::runtime_error("no pseudo-terminal: " + why);
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        throw std::runtime_error("ptsname_r failed");
    }
    slavePath_ = name;
    keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper_ < 0) {
        ::close(master_);
        throw std::runtime_error("cannot open " + slavePath_);
    }
}

PtyPair::~PtyPair() {
    closeMaster();
    if (keeper_ >= 0) ::close(keeper_);
}

void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    // Marks the master closed, so that the destructor's call cannot close a descriptor number that
    // has been reused.
    master_ = -1;
}

}  // namespace support
