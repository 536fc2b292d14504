// The file manager's context-menu commands, without any toolkit: which items
// a selection gets, their texts, and the corvane command line each one runs.
// The Nautilus module (nautilus_module.cpp) and the tests both use this.
//
// Selection kinds: A one archive, B one other item, C several archives,
// D several items of which one or more is not an archive.  Items by kind,
// in this order:
//   A: unzip here, unzip to folder NAME/, unzip to..., split into cab...,
//      and "Open in Corvane..." for a self-extracting program
//   B: zip and e-mail (NAME.zip), zip (create NAME.zip), zip..., and split
//      unless the item is a folder
//   C: unzip here, unzip to..., zip...
//   D: zip and e-mail (FOLDER.zip, after the folder holding the first
//      item), zip...
// Each item shows only while its "ShellExt" option is on ("ZipAndEmail",
// "Compress", "Extract"; "Open in Corvane" always), and nothing shows when
// "Integration" is off.  The options are read again for every menu, so a
// change in the Settings dialog needs no restart of the file manager.
//
// An archive is whatever the registry recognises by its extension (the
// program's ten types in their order, then the others); a ".exe" is an
// archive only when it is also a zip, i.e. a self-extracting program.  On
// Linux self-extractors usually have no extension: an executable file that
// is a zip counts as one too.
#pragma once
#include <string>
#include <vector>

namespace shellext {

enum ItemKind : int {
    kZipAndMail = 1,       // one item
    kZipAndMailMany = 2,   // several items
    kZipAsk = 3,           // compression wizard
    kZipNamed = 4,         // zip into NAME.zip beside the item
    kUnzipHere = 5,
    kUnzipAsk = 6,         // extraction wizard asks for the folder
    kUnzipToFolder = 7,    // into a folder named after the archive
    kSplitCab = 8,         // multi-part cab
    kOpen = 9,             // open a self-extracting program in Corvane
};

struct MenuOptions {
    bool integration = true;
    bool cascaded = false;
    bool zipAndMail = true;
    bool compress = true;
    bool extract = true;
    bool showIcons = true;
    // The "ShellExt" section of the settings file, read now.
    static MenuOptions FromSettings();
};

struct MenuItem {
    ItemKind kind;
    std::string id;     // stable identifier ("Corvane::UnzipHere")
    std::string label;  // the text the user sees
    std::string icon;   // icon theme name, empty when icons are off
};

struct Menu {
    bool cascaded = false;          // items go under one "Corvane" entry
    std::vector<MenuItem> items;
};

// True when `path` is an archive Corvane opens, by the rules above.
bool IsArchive(const std::string& path);

// The menu for the selected paths (folders may end with '/').
Menu BuildMenu(const std::vector<std::string>& paths, const MenuOptions& options);

// The argument vector that runs `kind` on the selection; the first element
// is `program` (the corvane program).
std::vector<std::string> CommandFor(ItemKind kind, const std::vector<std::string>& paths,
                                    const std::string& program);

// True for the corvane options that run these commands ("--unzip-here"...).
bool IsShellCommand(const std::string& arg);

// The corvane program to start: $CORVANE_PROGRAM when set (tests), else the
// one installed beside the core library (lib/corvane/../../bin/corvane, or
// the same folder in a build tree), else "corvane" on PATH.
std::string ProgramPath();

// Names used in the texts: "/a/b/report.txt" gives "report" and, for
// several items, the folder holding the first one gives "b".
std::string ItemBaseName(const std::string& path);
std::string SelectionZipName(const std::vector<std::string>& paths);

}  // namespace shellext
