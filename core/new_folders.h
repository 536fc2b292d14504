// CWYNewFolders: the folders an extraction is about to make, so that the
// ones left empty by entries that were skipped can be taken away again.
//
// Noted before the run from the archive's entries: every folder on an
// entry's way under the destination that does not exist yet.  Afterwards,
// for each skipped entry, its folders are removed from the deepest up while
// they are noted, empty and not an entry of the archive themselves.  A
// folder that was there before the run is never touched, and nothing that
// holds a file is removed.
//
//   destination /out (empty), entries "a/b/x.bin" (skipped) and "a/y.txt":
//   /out/a/b is removed, /out/a stays (it holds y.txt).
//
// An encrypted folder entry holds nothing of its own that a password could
// unlock: like the program that wrote it, which refuses it without the
// password, it is kept only when something in it was extracted.
//
// The window's extraction and the batch's both use it.
#pragma once
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CWYItem;

class CWYNewFolders {
public:
    // One entry of the archive ('/' or '\' between its parts).
    // `kept`: a folder entry that stays even when it is left empty.
    void Note(const std::filesystem::path& destination, const std::string& entryPath, bool isFolder,
              bool kept = true);
    // Every item of an archive's listing.
    void NoteItems(const std::filesystem::path& destination, const std::vector<std::unique_ptr<CWYItem>>& items);
    // The next item of a listing, for items met one at a time.
    void NoteItem(const std::filesystem::path& destination, const CWYItem& item);
    // Removes what the skipped `entryPath` left empty (a folder entry's own
    // folder too, with `isFolder`); the number removed.
    int RemoveEmpty(const std::filesystem::path& destination, const std::string& entryPath, bool isFolder = false);
    std::size_t Count() const { return m_new.size(); }
    // Whether folder entries of the archive stay when left empty (they do,
    // unless everything the run made is to go again).
    void KeepFolderEntries(bool keep) { m_keepEntries = keep; }
    void Clear();

    // The parts of an entry's path as they are written to disk; empty when
    // a part would climb out of the destination.
    static std::vector<std::string> Parts(const std::string& entryPath);

private:
    std::set<std::filesystem::path> m_new;      // did not exist before the run
    std::set<std::filesystem::path> m_entries;  // folders the archive holds as entries
    std::set<std::filesystem::path> m_checked;  // looked at already
    std::string m_lastFolder;                   // of the last file noted
    bool m_haveLastFolder = false;
    bool m_keepEntries = true;
};
