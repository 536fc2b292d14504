// Deleting temporary files and folders with the user's help, reading the
// names of dropped files, and where selected items land in the temporary
// folder.
//
// The deletion routines talk to the user themselves (message boxes through
// the UI services, not the feedback chain), so they also work outside an
// archive operation.  They never follow symbolic links: a link is removed
// as the link, never the folder it points to.
#pragma once
#include <string>
#include <vector>

#include "core/path.h"

class CWYArchive;

// Deletes a file, or a folder with everything in it.  A path that does not
// exist is a success.  With `ask`, a failure asks Retry / Ignore / Abort
// (Abort sets `aborted`, which also stops a deletion in progress).
// Returns 1 on success, 0 on failure.
int WY_DelFullDirOrFile(CWYPath path, int ask, int& aborted);

// Cleans up after extracting to the temporary folder: for every entry of
// `paths` that lies below `base`, deletes the top-level entry of `base` it
// leads to ("base/a/b/c.txt" => "base/a").  Entries outside `base`, and
// entries naming `base` itself, are left alone.  With `ask`, a failure ends
// with a message naming `base`.  Returns 1 on success, 0 on failure.
int WY_DelFilesAndDirs(const std::vector<std::string>& paths, CWYPath base, int ask);

// Appends the dropped names to `out`, folders with a trailing '/'.  Entries
// are paths, or file:// URIs as in a text/uri-list (percent-decoded; empty
// lines and '#' comments skipped).  Returns 0 at the first entry that is not
// a local path (an empty name or another URI scheme), 1 otherwise.
//   "/home/u/a.zip"           => "/home/u/a.zip"
//   "file:///home/u/My%20Dir" => "/home/u/My Dir/"  (a folder)
int WY_GetDragFileList(const std::vector<std::string>& dropped, std::vector<std::string>& out);

// The paths in the temporary folder (CWYPath::GetTempDir) where the items
// `itemIndexes` of `archive` land when extracted there with (`withFolders`)
// or without folder names; then, with folder names, the temporary folder
// joined with each of `extraPaths`.  Item names are cleaned the way
// extraction cleans them, so the list never names anything outside the
// temporary folder; indexes past the end of the item list are skipped.
void WY_GetTempDestFileList(const std::vector<std::string>& extraPaths,
                            const std::vector<unsigned long>& itemIndexes, int withFolders,
                            CWYArchive* archive, std::vector<std::string>& out);
