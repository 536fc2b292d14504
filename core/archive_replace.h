// Replacing an archive file with a new version of it.
//
// A writer that changes (or re-creates) an archive builds the new archive in
// a temporary file and renames it over the old one only when it is complete,
// so that a failure, an abort or a crash leaves the old archive whole.
//
// The name the user gave may be a symbolic link, or a chain of links with
// relative targets.  The archive is the file at the end of the chain: the
// temporary file is made beside that file and the rename replaces that file,
// so the links go on naming the changed archive.  The new file gets the
// owner, group and mode of the old one (the owner where the system lets us
// set it; the group where we belong to it).
//
//   archive.zip -> store/real.zip     => store/.real.zip.cvz-XXXXXXXXXXXX,
//                                        renamed to store/real.zip
//   a.zip -> b.zip -> ../x/c.zip      => x/c.zip (each target is taken
//                                        relative to its link's folder)
//   new.zip (no such file)            => created in the real folder of new.zip
//
// A file with several hard links cannot be replaced for all of its names by
// a rename.  Updating it in place would leave a half-written archive after a
// crash, so the name being changed gets the new archive and the other names
// keep the old content; OtherNames() says how many there are so that the
// writer can tell the user (WY_ReportOtherNames).
//
// Temporary files are named ".NAME.cvz-" plus twelve hex digits and hold an
// exclusive flock for as long as their writer has them open.  A writer that
// was killed leaves one behind unlocked (the system drops the lock with the
// process); RemoveStale() removes those of the archive's own name that
// belong to the current user and that nobody holds, and says how many.
//
// Links are followed with the rule the system applies to links in sticky,
// world-writable folders such as /tmp: such a link is followed only when it
// belongs to us or to the folder's owner, so that another user cannot point
// our archive at a file of ours.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class CWYCompFeedback;

class CWYArchiveReplacement {
public:
    CWYArchiveReplacement() = default;
    // Removes a temporary file that was not committed.
    ~CWYArchiveReplacement();
    CWYArchiveReplacement(const CWYArchiveReplacement&) = delete;
    CWYArchiveReplacement& operator=(const CWYArchiveReplacement&) = delete;

    // Finds the file `path` stands for and opens its folder.  0, or an errno
    // value: ELOOP (too many links), EACCES (a link we may not follow, or a
    // folder we cannot open), ENOENT (the folder does not exist), ENOTDIR.
    [[nodiscard]] int Resolve(const std::string& path);

    // The archive's real path: absolute, without links.
    const std::string& RealPath() const { return m_real; }
    // True when a file (of any kind) is at the real path already.
    bool Exists() const { return m_exists; }
    // Its status (valid when Exists()).
    const struct stat& Original() const { return m_original; }
    // Hard links of the archive besides the one being replaced.
    unsigned long OtherNames() const;

    // Removes the unlocked temporary files that earlier runs on this archive
    // left behind and that belong to the current user; returns how many.
    unsigned RemoveStale();

    // Creates the locked temporary file beside the real path, with the
    // owner, group and mode of the existing archive (a new archive gets the
    // mode of any new file).  Returns its descriptor (read-write, close-on-
    // exec; owned by this object), or -1 with errno set.
    [[nodiscard]] int Create();
    int Fd() const { return m_fd; }
    const std::string& TempPath() const { return m_tempPath; }

    // Closes the descriptor early, for a writer that keeps many finished
    // files waiting for one Commit each (the parts of a set): the file stays
    // for Commit but is no longer locked.
    void CloseFile();

    // Puts the temporary file in the archive's place: flushes it to disk,
    // renames it over the real path and makes the rename durable.  0, or an
    // errno value (the temporary file is then removed).
    [[nodiscard]] int Commit();
    // Removes the temporary file (nothing when there is none).
    void Discard();

private:
    std::string m_real;        // absolute, links resolved
    std::string m_name;        // last component of m_real
    int m_dirFd = -1;          // the real folder
    bool m_exists = false;
    struct stat m_original {};
    int m_fd = -1;             // the temporary file, locked
    std::string m_tempName;    // its name in the folder
    std::string m_tempPath;    // and its full path
};

// Resolves the links of `path` as CWYArchiveReplacement does; empty with
// errno set on failure.
std::string WY_RealArchivePath(const std::string& path);

// Notes for the user, through the feedback chain, after a replacement:
// the other names of a hard-linked archive keep the old content, and stale
// temporary files were removed.  Nothing is said for a count of 0.
void WY_ReportOtherNames(CWYCompFeedback* feedback, const std::string& archive, unsigned long otherNames);
void WY_ReportStaleRemoved(CWYCompFeedback* feedback, const std::string& archive, unsigned removed);
