// File-system work the archive base does for its handlers: extraction
// targets, the overwrite decision, folder creation, wiping a disk, and
// deleting moved files.
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdio>

#include "core/archive.h"
#include "core/shown_name.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

void CWYArchive::GetFullExtPath(unsigned long n, CWYPath& out) {
    CWYItem* item = items[extractIds[n]].get();
    CWYPath dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    CWYPath relative = GetNumber(WYV_USE_FOLDERS)
                           ? (item->path.empty() ? CWYPath(item->name) : item->path ^ item->name)
                           : CWYPath(item->name);
    WY_NormalizePath(relative);
    // A stored tab, newline or escape never reaches a name on disk.
    relative = WY_DiskName(relative);
    // The normalised path has no "." or ".." component and at most one
    // leading separator, which operator^ drops: the result stays inside dest.
    out = dest ^ relative;
    if (item->isFolder) out.AppendSlash();
}

CWYBeneath& CWYArchive::Output() {
    std::string dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    if (!m_output.IsOpen() || m_output.Root() != dest) (void)m_output.Open(dest);
    return m_output;
}

int CWYArchive::CreateOutputFile(const CWYPath& target, mode_t mode) {
    CWYBeneath& out = Output();
    std::string rel;
    if (!out.IsOpen()) return -1;
    if (!out.Relative(target, rel)) {
        errno = EXDEV;
        return -1;
    }
    return out.CreateFile(rel, mode);
}

bool CWYArchive::MakeOutputFolders(const CWYPath& target, bool includeLast) {
    CWYBeneath& out = Output();
    std::string rel;
    if (!out.IsOpen()) return false;
    if (!out.Relative(target, rel)) {
        errno = EXDEV;
        return false;
    }
    return out.MakeFolders(rel, includeLast);
}

int CWYArchive::ManualOverWrite(CWYPath target, unsigned long n, bool removeExisting) {
    CWYPath file = target;
    file.CutPath();
    if (file.empty()) return 0;
    // Looked at, and removed, without following a link on the way: a link
    // there makes the creation fail later, with its own message.
    CWYBeneath& out = Output();
    std::string rel;
    struct stat st {};
    if (!out.IsOpen() || !out.Relative(target, rel)) return 0;
    if (!out.Stat(rel, st)) return 1;
    if (!feedback) return 0;
    CWYItem* item = items[extractIds[n]].get();
    const char* fmt = "%B %d %Y %H:%M";
    std::string existingDate = WY_FormatLocalTime(static_cast<std::int64_t>(st.st_mtime), fmt);
    std::string itemDate = item->time.Format(fmt);
    int r = feedback->OnOverWrite(target, target, existingDate, itemDate, static_cast<std::uint64_t>(st.st_size),
                                  item->size);
    if (r == 0 || !removeExisting) return r;
    for (;;) {
        if (!S_ISDIR(st.st_mode) && out.Remove(rel)) return r;
        if (S_ISDIR(st.st_mode)) errno = EISDIR;
        unsigned answer = feedback->OnQuestion(WY_FormatString(437, {target}),
                                               WY_MB_ABORTRETRYIGNORE | WY_MB_ICONQUESTION, 0);
        if (answer == WY_IDRETRY) continue;
        if (answer != WY_IDIGNORE) abortFlag = 1;
        return 0;
    }
}

int CWYArchive::CreateDirStruct(CWYPath target) {
    CWYPath folder = target;
    folder.CutFile();
    folder.ToForwSlash();
    if (folder.empty()) return 1;
    // Below the destination no folder on the way may be a link.
    CWYBeneath& out = Output();
    std::string rel;
    if (out.IsOpen() && out.Relative(folder, rel) && out.MakeFolders(rel, true)) return 1;
    // A batch run names the folder and goes on with the next entry.
    if (int go = feedback ? feedback->OnEntryFailed(CWYPath(folder), WY_ENTRY_CANNOT_CREATE) : -1; go >= 0) {
        errorFlag = 1;
        if (!go) abortFlag = 1;
    } else if (feedback) {
        unsigned answer = feedback->OnQuestion(WY_FormatString(430, {folder}), WY_MB_YESNO | WY_MB_ICONQUESTION, 0);
        if (answer != WY_IDYES) abortFlag = 1;
    }
    return 0;
}

int CWYArchive::WipeDisk() {
    if (feedback) feedback->OnWipe_Begin();
    CWYPath folder = fileName;
    folder.CutFile();
    if (folder.empty()) folder = ".";
    int r = WipeFolder(folder, 1);
    if (feedback) feedback->OnWipe_End();
    return r;
}

int CWYArchive::WipeFolder(CWYPath folder, int top) {
    auto askRetry = [&](const std::string& path) -> int {  // 1 retry, 0 ignore, -1 abort
        unsigned a = Feedback()->OnQuestion(WY_FormatString(1518, {path}),
                                            WY_MB_ABORTRETRYIGNORE | WY_MB_ICONEXCLAMATION, 0);
        if (a == WY_IDRETRY) return 1;
        if (a == WY_IDIGNORE) return 0;
        return -1;
    };
    for (const WYDirEntry& e : WY_ListDirectory(folder)) {
        CWYPath full = folder ^ e.name;
        if (e.isDir) {
            if (!WipeFolder(full, 0)) return 0;
            continue;
        }
        for (;;) {
            if (!e.isLink) WY_SetNormalAttributes(full);
            if (WY_DeleteFile(full)) break;
            int a = askRetry(full);
            if (a == 1) continue;
            if (a == 0) break;
            return 0;
        }
    }
    if (!top) {
        for (;;) {
            if (WY_RemoveDirectory(folder)) break;
            int a = askRetry(folder);
            if (a == 1) continue;
            if (a == 0) break;
            return 0;
        }
    }
    return 1;
}

void CWYArchive::KeepSource(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        m_keptSources.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

void CWYArchive::DeleteAddedFiles() {
    for (const std::string& f : addFiles) {
        struct stat st {};
        if (!m_keptSources.empty() && ::stat(f.c_str(), &st) == 0 &&
            m_keptSources.count({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            continue;  // not in the archive: moving it would lose it
        for (;;) {
            WY_SetNormalAttributes(f);
            if (WY_DeleteFile(f)) break;
            int a = WY_UI().MessageBox(nullptr, WY_FormatString(1524, {f}), "Corvane",
                                       WY_MB_ABORTRETRYIGNORE | WY_MB_ICONQUESTION);
            if (a == WY_IDRETRY) continue;
            if (a == WY_IDIGNORE) break;
            return;
        }
    }
}

int CWYArchive::IsOnFloppy() {
    // The archive's mount is a removable block device: find the mount point's
    // device through /proc/self/mountinfo and read /sys/block/<dev>/removable.
    CWYPath probe = fileName;
    bool created = false;
    if (!probe.Exists()) {
        FILE* f = std::fopen(probe.c_str(), "wb");
        if (f) { std::fclose(f); created = true; }
    }
    std::string full = WY_FullPathName(probe);
    struct stat st{};
    bool ok = !full.empty() && ::stat(full.c_str(), &st) == 0;
    if (created) WY_DeleteFile(probe);
    if (!ok) throw CWYException(402);
    unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    // /sys/dev/block/MAJ:MIN points at the partition or disk; the disk holds "removable".
    std::string base = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    for (const char* rel : {"/removable", "/../removable"}) {
        FILE* f = std::fopen((base + rel).c_str(), "r");
        if (!f) continue;
        int c = std::fgetc(f);
        std::fclose(f);
        return c == '1' ? 1 : 0;
    }
    return 0;
}
