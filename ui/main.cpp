#include <QApplication>

#include "port.h"
#include "startup.h"
#include "tjtag.h"

// The program reads no arguments of its own (QApplication takes Qt's) and
// keeps no settings. The window is not deleted on close: a recovery that
// runs when it is closed goes on to its end, and the loop ends after it.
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
