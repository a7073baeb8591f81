// vort-sim-receiver: a receiver boot loader on a pseudo-terminal, to run the
// utility against without hardware. Prints the port's path and serves until
// SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "pty_pair.h"
#include "sim_receiver.h"

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: vort-sim-receiver [--link PATH]\n"
        "Serves a simulated receiver on a new pseudo-terminal and prints its\n"
        "path on one line. Runs until SIGINT or SIGTERM.\n"
        "  --link PATH  also make PATH a symbolic link to it, removed at exit\n"
        "  --help       show this text\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
            continue;
        }
        usage(stderr);
        return 2;
    }

    // Blocked before the receiver's thread starts, so it inherits the mask
    // and only sigwait below takes the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        support::PtyPair pty;
        support::SimReceiver receiver(pty);
        if (!link.empty() && ::symlink(pty.slavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "vort-sim-receiver: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            return 1;
        }
        std::printf("%s\n", pty.slavePath().c_str());
        std::fflush(stdout);

        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (!link.empty()) ::unlink(link.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vort-sim-receiver: %s\n", e.what());
        return 1;
    }
    return 0;
}
