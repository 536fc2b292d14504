// Deletion with Retry/Ignore/Abort, dropped-file lists, temporary destinations.
#include "core/file_utils.h"
#include "core/shown_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/archive.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgCannotDeleteFile = 1521;
constexpr unsigned kMsgCannotDeleteFolder = 1522;
constexpr unsigned kMsgTempFilesLeft = 1523;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Gives the owner what removal needs: write access to a file's folder entry
// is the folder's business, but a folder itself must be readable, writable
// and searchable to be emptied.
void MakeRemovable(const std::string& path, const WYFileInfo& info) {
    if (info.isLink) return;  // chmod would follow the link
    if (info.isDir) {
        if ((info.mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.mode & 07777) | S_IRWXU);
    } else {
        WY_SetNormalAttributes(path);
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" or "file://localhost/a" => "/a b"; false for anything else.
bool FileUriToPath(const std::string& uri, std::string& path) {
    static const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = uri.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;  // another host
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
            HexValue(rest[i + 2]) >= 0) {
            path.push_back(static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2])));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path.find('\0') == std::string::npos;
}

}  // namespace

int WY_DelFullDirOrFile(CWYPath path, int ask, int& aborted) {
    if (path.size() > 1) path.DelEndSlash();
    if (path.empty()) return 1;
    WYFileInfo info = WY_Stat(path, false);
    if (!info.exists) return 1;

    bool innerFailed = false;
    if (info.isDir && !info.isLink) {
        MakeRemovable(path, info);
        for (const WYDirEntry& e : WY_ListDirectory(path)) {
            if (!WY_DelFullDirOrFile(path ^ e.name, ask, aborted)) innerFailed = true;
            if (aborted) return 0;
        }
    }

    for (;;) {
        MakeRemovable(path, info);
        bool removed = (info.isDir && !info.isLink) ? WY_RemoveDirectory(path) : WY_DeleteFile(path);
        if (removed || !WY_Stat(path, false).exists) return innerFailed ? 0 : 1;
        if (!ask) return 0;
        unsigned id = (info.isDir && !info.isLink) ? kMsgCannotDeleteFolder : kMsgCannotDeleteFile;
        int answer = WY_UI().MessageBox(nullptr, WY_FormatString(id, {path}), "Corvane",
                                        WY_MB_ABORTRETRYIGNORE | WY_MB_ICONEXCLAMATION);
        if (answer == WY_IDRETRY) continue;
        if (answer != WY_IDIGNORE) aborted = 1;
        return 0;
    }
}

int WY_DelFilesAndDirs(const std::vector<std::string>& paths, CWYPath base, int ask) {
    CWYPath root = base;
    while (root.size() > 1 && IsSep(root.back())) root.pop_back();
    int result = 1;
    int aborted = 0;
    for (const std::string& entry : paths) {
        // Only entries below the base folder: anything else would make us
        // delete a stranger's file, and an entry naming the base itself
        // would take the whole folder.
        if (entry.size() <= root.size() || entry.compare(0, root.size(), root) != 0) continue;
        if (!IsSep(entry[root.size()]) && !IsSep(root.back())) continue;
        std::string rest = entry.substr(root.size());
        while (!rest.empty() && IsSep(rest.front())) rest.erase(0, 1);
        std::size_t sep = rest.find_first_of("/\\");
        std::string top = rest.substr(0, sep);
        if (top.empty() || top == "." || top == "..") continue;
        if (!WY_DelFullDirOrFile(root ^ top, ask, aborted)) result = 0;
        if (aborted) break;
    }
    if (ask && !result)
        WY_UI().MessageBox(nullptr, WY_FormatString(kMsgTempFilesLeft, {base}), "Corvane",
                           WY_MB_OK | WY_MB_ICONEXCLAMATION);
    return result;
}

int WY_GetDragFileList(const std::vector<std::string>& dropped, std::vector<std::string>& out) {
    for (const std::string& raw : dropped) {
        std::string name = raw;
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
        if (!name.empty() && name[0] == '#') continue;  // uri-list comment
        if (name.find("://") != std::string::npos) {
            std::string local;
            if (!FileUriToPath(name, local)) return 0;
            name = local;
        }
        if (name.empty()) return 0;
        // A drive root ("C:", "C:\") is never a file to add.
        if (name.size() <= 3 && name.size() >= 2 && name[1] == ':') continue;
        CWYPath path(name);
        if (WY_IsDirectory(path)) path.AppendSlash();
        out.push_back(path);
    }
    return 1;
}

void WY_GetTempDestFileList(const std::vector<std::string>& extraPaths,
                            const std::vector<unsigned long>& itemIndexes, int withFolders,
                            CWYArchive* archive, std::vector<std::string>& out) {
    CWYPath temp;
    temp.GetTempDir();
    if (archive) {
        for (unsigned long index : itemIndexes) {
            if (index >= archive->GetFileCount()) continue;
            const CWYItem* item = archive->GetFile(index);
            CWYPath rel = withFolders ? CWYPath(item->path ^ item->name) : item->name;
            WY_NormalizePath(rel);
            rel = WY_DiskName(rel);
            rel.DelHeadSlash();
            out.push_back(temp ^ rel);
        }
    }
    if (withFolders) {
        for (const std::string& extra : extraPaths) {
            CWYPath rel(extra);
            WY_NormalizePath(rel);
            out.push_back(temp ^ rel);
        }
    }
}
