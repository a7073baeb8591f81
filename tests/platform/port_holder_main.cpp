// port-holder: holds "COM1" (the device in $COM1) as the window does between
// button presses, until a signal ends it.
//   port-holder hold     opens the port, prints "holding", waits
//   port-holder recover  also runs a whole recovery, then prints "done"
//                        (or "failed") and waits
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "model_view.h"
#include "port.h"
#include "recovery_link.h"

int main(int argc, char** argv) {
    const bool recover = argc == 2 && std::strcmp(argv[1], "recover") == 0;
    if (argc != 2 || (!recover && std::strcmp(argv[1], "hold") != 0)) {
        std::fputs("usage: port-holder hold|recover\n", stderr);
        return 2;
    }
    auto port = serial::makeSystemPort();
    protocol::RecoveryLink link(*port);
    if (!link.OpenPort("COM1", 1)) {
        std::puts("ERROR opening port");
        return 1;
    }
    std::puts("holding");
    std::fflush(stdout);

    if (recover) {
        link.SetEventMask();
        support::ModelView view(0);
        const bool ok = link.SendLoader() && link.SendImage(view) && link.RunCheck();
        std::puts(ok ? "done" : "failed");
        std::fflush(stdout);
    }
    for (;;) ::pause();
}
