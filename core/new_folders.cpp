/*
 * Records which folders under a destination an extraction would create, then removes them again
 * from the bottom up once a skipped entry leaves them empty. Note, NoteItem and NoteItems fill
 * three sets before the run: folders found missing on disk, folders that are entries themselves,
 * and every path already probed. RemoveEmpty later reads the first two sets and erases what it
 * removes from the missing set. Clear resets all of them and the file-run shortcut.
 */
#include "core/new_folders.h"

#include <system_error>

#include "core/item.h"
#include "core/shown_name.h"

namespace fs = std::filesystem;

std::vector<std::string> CWYNewFolders::Parts(const std::string& entryPath) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        // A ".." part empties the whole result, so Note and RemoveEmpty do nothing for that entry.
        if (part == "..") return false;
        // Empty and "." parts are dropped: "a//./b" gives two parts, each passed through
        // WY_DiskName.
        if (!part.empty() && part != ".") parts.push_back(WY_DiskName(part));
        part.clear();
        return true;
    };
    for (char c : entryPath) {
        if (c == '/' || c == '\\') {
            if (!flush()) return {};
        } else {
            part += c;
        }
    }
    if (!flush()) return {};
    return parts;
}

void CWYNewFolders::Note(const fs::path& destination, const std::string& entryPath, bool isFolder, bool kept) {
    const std::vector<std::string> parts = Parts(entryPath);
    if (parts.empty()) return;
    fs::path at = destination;
    // For a file, the last part is its own name, not a folder.
    const std::size_t folders = isFolder ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
        at /= parts[i];
        // Only the entry's own folder is marked, and before the probed test, so a folder already
        // seen as a parent is still marked.
        if (isFolder && kept && m_keepEntries && i + 1 == folders) m_entries.insert(at);
        // Each path is probed once per Clear; symlink_status makes a link count as existing even
        // when its target is gone.
        if (!m_checked.insert(at).second) continue;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(at, ec))) m_new.insert(at);
    }
}

void CWYNewFolders::NoteItems(const fs::path& destination, const std::vector<std::unique_ptr<CWYItem>>& items) {
    // Resets the run shortcut so the first file of this listing is never skipped.
    m_haveLastFolder = false;
    for (const auto& item : items)
        if (item) NoteItem(destination, *item);
}

void CWYNewFolders::NoteItem(const fs::path& destination, const CWYItem& item) {
    // Files come in runs of one folder: a file in the folder of the file
    // before it adds nothing, which keeps a listing of many entries cheap.
    if (!item.isFolder && m_haveLastFolder && m_lastFolder == item.path) return;
    Note(destination, CWYPath(item.path) ^ item.name, item.isFolder != 0, !item.encrypted);
    if (!item.isFolder) {
        m_lastFolder = item.path;
        m_haveLastFolder = true;
    }
}

int CWYNewFolders::RemoveEmpty(const fs::path& destination, const std::string& entryPath, bool isFolder) {
    std::vector<std::string> parts = Parts(entryPath);
    // A file needs at least one folder above it to have anything to remove.
    if (parts.size() < (isFolder ? 1u : 2u)) return 0;
    if (!isFolder) parts.pop_back();
    fs::path at = destination;
    for (const std::string& p : parts) at /= p;
    int removed = 0;
    // Climbs from the deepest folder toward the destination, stopping at the first one that was
    // there before, is an entry, is not an empty real folder, or cannot be removed; the
    // destination itself is never reached.
    for (std::size_t left = parts.size(); left > 0; --left, at = at.parent_path()) {
        if (!m_new.count(at) || m_entries.count(at)) break;
        std::error_code ec;
        // A real folder (not a link to one) with nothing in it.
        if (!fs::is_directory(fs::symlink_status(at, ec)) || !fs::is_empty(at, ec) || ec) break;
        if (!fs::remove(at, ec) || ec) break;
        m_new.erase(at);
        ++removed;
    }
    return removed;
}

void CWYNewFolders::Clear() {
    m_new.clear();
    m_entries.clear();
    m_checked.clear();
    m_lastFolder.clear();
    m_haveLastFolder = false;
}
