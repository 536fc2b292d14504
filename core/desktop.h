// Ties the program to the desktop: the file associations, the desktop's
// show-hidden preference, the colour depth and the build number.
//
// Associations.  The program is described to the desktop by a desktop entry
// "corvane.desktop" in $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) that names the program, its icon and every
// archive MIME type it opens.  An extension counts as associated when
// `xdg-mime query default` names corvane.desktop for each of its MIME types,
// and is associated with `xdg-mime default corvane.desktop TYPES...`.
// xdg-mime runs with a time limit; when it is missing, fails or hangs (no
// desktop session) the extension counts as not associated and the write is
// simply not checked.
//
// The settings switches of section "Associations" (default 1) decide which
// extensions are claimed, walked in this order:
//   .Zip Zip   .Cab Cab   .Rar Rar   .Ace Ace   .Arj Arj   .Lzh Lzh
//   .Tar Tar   .Jar Jar   .Ha Ha     .Gz Gz     .Tgz Gz    .Z Gz
// With `ask`, the user is asked once, before the first change; No stops the
// walk before any extension is touched.
#pragma once
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kVODesktopEntry = "corvane.desktop";

struct VO_ASSOC_EXT {
    const char* extension;           // ".Zip"
    const char* settingsSwitch;      // "Zip"
    std::vector<std::string> mimeTypes;
};
// The walk above, in order.
const std::vector<VO_ASSOC_EXT>& VO_AssociationTable();

// Registers the desktop entry and claims every enabled, unclaimed extension.
// Returns the number of extensions changed.
int VO_Associate(int ask);

// The desktop entry's text for a program path (exposed for tests).
std::string VO_DesktopEntryText(const std::string& programPath);
// Where VO_Associate writes the desktop entry.
std::string VO_DesktopEntryPath();

// Runs the MIME tool: argv without the program name ("query", "default",
// TYPE), standard output in `out`; returns its exit status, -1 when it could
// not run or timed out.  Tests replace it; null restores xdg-mime.
using VOMimeTool = std::function<int(const std::vector<std::string>& args, std::string& out)>;
void VO_SetMimeTool(VOMimeTool tool);

// True when the desktop's file dialogs show hidden files: KDE's
// "Show hidden files" in kdeglobals on a KDE desktop, otherwise GTK's
// org.gtk.Settings.FileChooser show-hidden; false when neither can be read.
int VO_ShowHidden();

// True when the screen shows more than 256 colours.  The GUI installs the
// real question; without one every modern display qualifies.
int VO_IsHiColor();
void VO_SetHiColorQuery(int (*query)());

unsigned VO_GetBuildCountNumber();       // 3712
std::string VO_GetBuildCountString();    // "3712"
