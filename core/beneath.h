// Folders and files made below an extraction's destination without ever
// following a symbolic link below it.
//
// Every handler that writes what it extracts goes through one CWYBeneath
// opened on the destination.  The destination itself is opened as the user
// named it (links in its own path are the user's choice); below it, no
// component of a path may be a link: a folder on the way that is a link,
// whether an earlier entry made it, an earlier run left it, or someone put it
// there, ends the call with ELOOP, and a link at the leaf is replaced, never
// written through.  A ".." component is refused (EXDEV) before anything is
// looked at.
//
// How: openat2() with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS resolves a whole
// folder path in one call where the kernel has it; otherwise (or for folders
// still to be made) the path is walked one component at a time with
// openat(O_PATH | O_DIRECTORY | O_NOFOLLOW) and mkdirat().  The folders used
// last stay open (a few of them, the least recently used let go first), so
// extracting many files into one folder costs one openat() per file, as a
// plain open() would, and a new folder is looked up from its nearest open
// parent rather than from the root.
//
// An open folder is reached by its descriptor, not by its name again: what
// is kept must stay what the name means.  Nothing here ever turns a folder
// into something else (a link or file is never put where a folder is, and
// folders are never removed or moved), so within one extraction a kept
// folder still is the folder at its name; whatever replaces, removes or
// moves an entry forgets the kept folders at and below its name all the
// same.  Each extraction opens the destination afresh, so nothing kept
// outlives a run, when the disk may change.
//
// Paths: the `rel` arguments are '/'-separated and relative to the root
// ("a/b/file"); Relative() turns a full path as the handlers build it
// (destination joined with the entry's name) into one.
//
//   Relative("/d/a/b")    with root "/d" => "a/b"
//   Relative("/d")        with root "/d" => ""
//   Relative("/d/../x")   with root "/d" => false (climbs)
//   Relative("/e/x")      with root "/d" => false (not below)
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

class CWYBeneath {
public:
    CWYBeneath() = default;
    ~CWYBeneath();
    CWYBeneath(const CWYBeneath&) = delete;
    CWYBeneath& operator=(const CWYBeneath&) = delete;

    // Opens `root`, first making it with its parents when `create`.  False
    // with errno set.  Opening again closes what was open.
    [[nodiscard]] bool Open(const std::string& root, bool create = true);
    void Close();
    bool IsOpen() const { return m_root >= 0; }
    const std::string& Root() const { return m_rootPath; }

    // Whether openat2() is tried at all (it is by default, and given up by
    // itself when the kernel lacks it); false makes every call walk the
    // components, as on older kernels.
    static void UseKernelResolve(bool use);

    // `path` below the root, as a relative path; false when `path` does not
    // lie below the root or has a ".." component.
    [[nodiscard]] bool Relative(std::string_view path, std::string& rel) const;

    // The folder `relDir` ("" is the root) as a descriptor owned by this
    // object (valid until the next call), made with its parents when
    // `create`.  -1 with errno: ELOOP a link on the way, ENOTDIR a file on
    // the way, ENOENT missing, EXDEV a ".." component.
    int Folder(std::string_view relDir, bool create);
    // The folders of `rel`: all but the leaf, or all with `includeLast`.
    [[nodiscard]] bool MakeFolders(std::string_view rel, bool includeLast = false);
    // Opens `rel` for writing after making its folders: created with `mode`
    // or truncated; a link at `rel` is removed first.  With `exclusive` an
    // existing entry is EEXIST.  A descriptor, or -1 with errno.
    [[nodiscard]] int CreateFile(std::string_view rel, mode_t mode, bool exclusive = false);
    // Opens the file `rel` for reading; a link at `rel` or on the way is ELOOP.
    [[nodiscard]] int OpenRead(std::string_view rel);
    // lstat() of `rel`, reached without following a link; false with errno.
    [[nodiscard]] bool Stat(std::string_view rel, struct stat& st);
    // Sets the modification (and access) time of what is at `rel`, a link
    // itself rather than what it leads to; false with errno.
    [[nodiscard]] bool SetTime(std::string_view rel, std::int64_t mtime);
    // Takes from the folder `rel` the permission bits that `allowed` lacks,
    // as a stored folder mode is applied: never more than it has (what the
    // umask took stays taken), and its owner keeps reading, writing and
    // entering it.  A link at `rel` is ELOOP.  False with errno.
    [[nodiscard]] bool LimitFolderMode(std::string_view rel, mode_t allowed);
    // Removes the file or link at `rel` (not a folder); a missing one is fine.
    [[nodiscard]] bool Remove(std::string_view rel);
    // Makes `rel` a symbolic link holding `target` (not checked here); an
    // existing file or link there is replaced, a folder is EISDIR.
    [[nodiscard]] bool Symlink(std::string_view rel, const std::string& target);
    // Makes `rel` a hard link to the file `existingRel`; a file or link at
    // `rel` is replaced.
    [[nodiscard]] bool HardLink(std::string_view rel, std::string_view existingRel);
    // Moves the file `fromRel` below `from`'s root to `rel` here (both on one
    // file system); what was at `rel` is replaced unless it is a folder.
    [[nodiscard]] bool MoveFrom(CWYBeneath& from, std::string_view fromRel, std::string_view rel);

private:
    // The folder of `rel` (made when `create`) and its last component.
    int Parent(std::string_view rel, bool create, std::string& leaf);
    // Folder() for a path already cleaned.
    int CleanFolder(const std::string& rel, bool create);
    // The components of `rest` one by one from the folder `base` (the root
    // or a kept folder, which stays open), made when missing and `create`.
    int Walk(int base, std::string_view rest, std::string_view relBase, bool create);
    // A kept folder's descriptor, or -1.
    int Kept(std::string_view rel);
    // Keeps `fd` as the folder `rel` (the least recently used one is closed
    // when all places are taken).
    void Keep(std::string_view rel, int fd);
    // Lets go of the kept folders at `rel` and below it.
    void Forget(std::string_view rel);

    struct KeptFolder {
        std::string rel;
        int fd = -1;
        unsigned long used = 0;
    };
    static constexpr int kKept = 8;

    int m_root = -1;
    std::string m_rootPath;
    KeptFolder m_kept[kKept];
    unsigned long m_clock = 0;
};
