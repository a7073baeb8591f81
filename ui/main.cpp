#include <QApplication>

#include "port.h"
#include "startup.h"
#include "tjtag.h"

// The program reads no arguments of its own (QApplication takes Qt's) and
// keeps no settings. The loop ends when the window closes; asked for during
// a recovery, the close waits for the recovery's end.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    vort::prepareApplication();
    Tjtag jtag(serial::makeSystemPort());
    jtag.show();
    // A window manager activates a new window itself; a bare X server does not.
    jtag.activateWindow();
    app.exec();
    return 0;
}
