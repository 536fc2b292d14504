// Links and files written inside an extraction's destination folder.
//
// Archives carry symbolic and hard links.  A symbolic link is made only when
// its target, read from the folder the link sits in, stays inside the
// destination (the rule the zip reader follows: no absolute target, no ".."
// climbing above the destination), and here also only when the ".."
// components lead the target ("../x" yes, "d/../x" no: "d" may itself be a
// link, so the text alone does not say where "d/.." lands).  A hard link
// names an entry already extracted inside the destination; it is made with
// link(), or as a copy where the file system refuses.
//
// Nothing is ever written through a link, whatever put it there (an
// earlier entry, or the user before the extraction): the folders between the
// destination and the leaf are reached through CWYBeneath (beneath.h), which
// refuses any of them that is a link, and a link at the leaf itself is
// replaced, never written through.
//
// Paths are '/'-separated; `path` arguments are the destination joined with
// the entry's relative name, as the handlers build them with GetFullExtPath.
//
//   WY_LinkTargetInside("", "file")          => true
//   WY_LinkTargetInside("dir2", "../file1")  => true
//   WY_LinkTargetInside("", "../x")          => false   (above the destination)
//   WY_LinkTargetInside("a", "/etc/passwd")  => false   (absolute)
//   WY_LinkTargetInside("a", "b/../../x")    => false   (".." after a name)
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/beneath.h"

// Whether a symbolic link in folder `linkDir` (relative to the destination)
// pointing at `target` stays inside the destination, by the text alone.
[[nodiscard]] bool WY_LinkTargetInside(std::string_view linkDir, std::string_view target);

// Whether every folder of `path` between `root` and the leaf is a real
// folder (not a link); folders that do not exist yet are fine.  False when
// `path` does not lie below `root`.
[[nodiscard]] bool WY_PathStaysInside(const std::string& root, const std::string& path);

// Makes the folders of `path` below `root` (and `path` itself with
// `includeLast`), never through a link.
[[nodiscard]] bool WY_MakeFoldersInside(const std::string& root, const std::string& path,
                                        bool includeLast = false);

// Opens `path` for writing (created or truncated, mode `mode`) after making
// its folders; a link at `path` is removed first.  -1 with errno set on
// failure (ELOOP when a folder on the way is a link).
[[nodiscard]] int WY_CreateFileInside(const std::string& root, const std::string& path, mode_t mode);

enum class WYLinkResult {
    Created,  // the link (or, for a hard link, a copy) is on disk
    Outside,  // refused: it would lead outside the destination; warn and go on
    Failed,   // the file system refused (errno set)
};

// Makes `path` a symbolic link to `target` when the target stays inside
// `root`, textually and as resolved on disk now; an existing file or link at
// `path` is replaced (a folder is not).
[[nodiscard]] WYLinkResult WY_MakeSymlinkInside(const std::string& root, const std::string& path,
                                                const std::string& target);

// Makes `path` a hard link to `existing` (an earlier entry's full path below
// `root`), or a copy of it where link() is refused.  Outside when `existing`
// is not a file reached without leaving `root`.
[[nodiscard]] WYLinkResult WY_MakeHardLinkInside(const std::string& root, const std::string& path,
                                                 const std::string& existing);

// The same with the destination already open in `out` (cheaper when many
// entries are written); `path` is a full path below out.Root().
[[nodiscard]] WYLinkResult WY_MakeSymlinkInside(CWYBeneath& out, const std::string& path,
                                                const std::string& target);
[[nodiscard]] WYLinkResult WY_MakeHardLinkInside(CWYBeneath& out, const std::string& path,
                                                 const std::string& existing);
