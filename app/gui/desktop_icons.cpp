/*
 * Picks an installed icon theme when the session names none, and resolves themed icons with a
 * style fallback. When a size is requested, it adds scaled-up pictures so that icons from
 * different sources draw at the same size.
 */
#include "app/gui/desktop_icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

QString WY_UseDesktopIconTheme() {
    const QString current = QIcon::themeName();
    // "hicolor" alone counts as no theme; any other non-empty theme is kept unchanged.
    if (!current.isEmpty() && current != QLatin1String("hicolor")) return current;
    for (const char* name : {"breeze", "Adwaita", "Papirus", "elementary", "gnome", "oxygen", "Tango"}) {
        for (const QString& base : QIcon::themeSearchPaths()) {
            // A theme counts as installed when any search path holds "<name>/index.theme";
            // candidates are tried in list order and the first found wins.
            if (!QFileInfo::exists(QDir(base).filePath(QLatin1String(name) + QLatin1String("/index.theme"))))
                continue;
            QIcon::setThemeName(QLatin1String(name));
            return QIcon::themeName();
        }
    }
    return current;
}

QIcon WY_ThemeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback, int size) {
    QIcon icon;
    for (const char* name : names) {
        icon = QIcon::fromTheme(QLatin1String(name));
        if (!icon.isNull()) break;
    }
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    if (size <= 0 || icon.isNull()) return icon;
    const QSize want(size, size);
    // actualSize never exceeds the request, so a width equal to `size` means a large enough
    // picture already exists.
    if (icon.actualSize(want).width() >= size) return icon;
    // Only smaller pictures: scale the largest one up for this size.
    QSize largest;
    for (const QSize& s : icon.availableSizes())
        if (s.width() > largest.width()) largest = s;
    // An icon that lists no sizes is asked for the requested size directly.
    QPixmap source = icon.pixmap(largest.isValid() ? largest : want);
    if (source.isNull()) return icon;
    QIcon out = icon;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        QPixmap p = icon.pixmap(largest.isValid() ? largest : want, mode);
        // Each mode is scaled separately so the disabled and selected looks survive. For example,
        // a 16x16 picture with size 24 adds a 24x24 copy.
        if (!p.isNull()) out.addPixmap(p.scaled(want, Qt::KeepAspectRatio, Qt::SmoothTransformation), mode);
    }
    return out;
}
