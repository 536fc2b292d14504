// Expansion of queued requests on the worker: extraction and deletion by
// pattern or folder become item indexes; add requests for folders and
// wildcards become file paths.
#include "core/archive.h"
#include "platform/file_util.h"

namespace {
// One leading and one trailing separator removed, native separators.
std::string NormalFolder(CWYPath folder) {
    folder.DelHeadSlash();
    folder.DelEndSlash();
    folder.ToBackSlash();
    return folder;
}
}  // namespace

void CWYArchive::ExpandWildcard(const CWYPath& pattern, int deleteList) {
    auto& ids = deleteList ? deleteIds : extractIds;
    for (unsigned long i = 0; i < items.size() && !abortFlag; ++i) {
        CWYItem* item = items[i].get();
        CWYPath full = item->path.empty() ? CWYPath(item->name) : item->path ^ item->name;
        if (!full.Match(pattern, 1)) continue;
        if (IdExists(i, deleteList)) continue;
        if (feedback) feedback->OnSearch_File(item->name);
        ids.push_back(i);
    }
}

void CWYArchive::ExpandFolder(const CWYPath& folder, int deleteList) {
    const std::string want = NormalFolder(folder);
    auto& ids = deleteList ? deleteIds : extractIds;
    for (unsigned long i = 0; i < items.size() && !abortFlag; ++i) {
        CWYItem* item = items[i].get();
        CWYPath own = item->isFolder ? (item->path.empty() ? CWYPath(item->name) : item->path ^ item->name)
                                     : item->path;
        std::string f = NormalFolder(own);
        bool hit = false;
        for (;;) {
            if (f == want) { hit = true; break; }
            std::size_t s = f.find_last_of('/');
            if (s == std::string::npos) {
                if (f.empty()) break;
                f.clear();
            } else {
                f.erase(s);
            }
        }
        if (!hit || IdExists(i, deleteList)) continue;
        if (feedback) feedback->OnSearch_File(item->name);
        ids.push_back(i);
    }
}

void CWYArchive::AddWildcard(const CWYPath& pattern) {
    CWYPath folder = pattern;
    folder.CutFile();
    folder.AppendSlash();
    CWYPath mask = pattern;
    mask.CutPath();
    if (feedback) feedback->OnSearch_File(folder);
    if (GetNumber(WYV_ADD_FOLDER_ENTRY)) addFiles.push_back(folder);
    std::vector<WYDirEntry> entries = WY_ListDirectory(folder);
    if (GetNumber(WYV_RECURSE)) {
        for (const WYDirEntry& e : entries) {
            if (abortFlag) return;
            if (e.isDir) AddWildcard(folder ^ e.name ^ mask);
        }
    }
    for (const WYDirEntry& e : entries) {
        if (abortFlag) return;
        if (e.isDir) continue;
        // The file-system search matches like the system would: the mask
        // against the plain file name, ignoring case.
        if (!CWYPath(e.name).Match(mask, 0)) continue;
        if (feedback) feedback->OnSearch_File(pattern);
        addFiles.push_back(folder ^ e.name);
    }
}

void CWYArchive::AddFolder(const CWYPath& folderIn) {
    CWYPath folder = folderIn;
    folder.AppendSlash();
    if (feedback) feedback->OnSearch_File(folder);
    if (GetNumber(WYV_ADD_FOLDER_ENTRY)) addFiles.push_back(folder);
    for (const WYDirEntry& e : WY_ListDirectory(folder)) {
        if (abortFlag) return;
        CWYPath full = folder ^ e.name;
        if (e.isDir) {
            if (GetNumber(WYV_INC_SUBDIRS)) AddFolder(full);
        } else {
            if (feedback) feedback->OnSearch_File(full);
            addFiles.push_back(full);
        }
    }
}
