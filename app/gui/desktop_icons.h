// Icons from the desktop's icon theme, with the style's own as fallback.
//
// Outside a desktop session (a bare X server, a window manager alone) Qt
// knows no icon theme and every themed lookup fails; WY_UseDesktopIconTheme
// then picks an installed theme so that type and tool-bar icons still look
// like the rest of the system.
#pragma once
#include <initializer_list>

#include <QIcon>
#include <QStyle>

// Keeps the desktop's theme; when there is none, the first installed of a
// few common full-colour themes.  Returns the theme in use ("" for none).
QString WY_UseDesktopIconTheme();

// The first of `names` the theme has, else the style's `fallback`.  With
// `size` > 0 the icon is made available at that size too, scaled up from
// its largest picture when it has only smaller ones, so that buttons built
// from different sources are drawn alike.
QIcon WY_ThemeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback, int size = 0);
