#include "fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace skin {

namespace {

// fonts-wine keeps its fonts out of fontconfig's sight.
const char* const WineFontFolder = "/usr/share/wine/fonts/";

bool hasFamily(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QString nearestSans(const QString& family) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    return QFontInfo(font).family();
}

void substituteIfMissing(const QString& family, const QString& substitute) {
    if (!hasFamily(family))
        QFont::insertSubstitution(family, substitute);
}

}  // namespace

void installFonts() {
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf"}) {
        const QString path = QLatin1String(WineFontFolder) + QLatin1String(file);
        if (QFile::exists(path))
            QFontDatabase::addApplicationFont(path);
    }
    const QString tahoma = QStringLiteral("Tahoma");
    substituteIfMissing(tahoma, nearestSans(tahoma));
    // The MS Sans Serif of fonts-wine is a bitmap font with 13, 16 and 20
    // pixel sizes only: it can give neither the 11-pixel window font nor the
    // 32-pixel credit line, so it is not loaded. Tahoma, drawn as its
    // scalable successor, has nearly the same widths at 11 pixels.
    const QString msSansSerif = QStringLiteral("MS Sans Serif");
    substituteIfMissing(msSansSerif, hasFamily(tahoma) ? tahoma : nearestSans(msSansSerif));
}

}  // namespace skin
