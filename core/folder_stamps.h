// CWYFolderStamps: the stored times and modes of the folder entries an
// extraction made, applied once everything is in the folders.
//
// Last, because making entries in a folder changes its time, and a folder
// closed to its owner takes no files.  A mode only takes bits away (what the
// umask took stays taken) and its owner keeps full use of the folder
// (CWYBeneath::LimitFolderMode); a stored mode with no permission bits at
// all comes from a writer that stores none, and is left alone.  Deepest
// folders first: the entries come in archive order, parents first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CWYBeneath;

class CWYFolderStamps {
public:
    // The folder entry at `rel` (below the destination), as stored.
    void Note(std::string rel, std::int64_t mtime, unsigned mode) {
        m_folders.push_back({std::move(rel), mtime, mode});
    }
    // Applies what was noted, below `out`, and forgets it.
    void Apply(CWYBeneath& out);
    void Clear() { m_folders.clear(); }

private:
    struct Folder {
        std::string rel;
        std::int64_t mtime;
        unsigned mode;
    };
    std::vector<Folder> m_folders;
};
