// The View menu's choice of code page for names the open archive does not
// store as Unicode: the detector's guess first, then every offered code page.
// Choosing one lists the archive again with its names read that way.
#pragma once

class CCorvaneDoc;
class QMenu;
class QWidget;

// The menu (object name "menuCodePage"); it fills itself each time it opens.
QMenu* WY_CreateCodePageMenu(CCorvaneDoc* doc, QWidget* parent);
