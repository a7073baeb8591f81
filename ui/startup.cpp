#include "startup.h"

#include <QApplication>
#include <QStyleFactory>

#include "fonts.h"

namespace vort {

void prepareApplication() {
    QApplication::setApplicationName(QStringLiteral("vort-recovery"));
    QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationVersion(QStringLiteral(VORT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vort-recovery"));
    // The skin's style sheet draws over Fusion; the desktop's own style
    // would make the window look different from one desktop to the next.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    skin::installFonts();
}

}  // namespace vort
