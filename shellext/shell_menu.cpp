#include "shellext/shell_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "core/path.h"
#include "formats/zip_file.h"
#include "platform/profile.h"
#include "shellext/shell_strings.h"

namespace shellext {
namespace {

bool IsFolder(const std::string& path) {
    if (!path.empty() && path.back() == '/') return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ExtensionOf(const std::string& path) {
    CWYPath p(WithoutSlash(path));
    p.CutPath();
    p.GetExt();
    return Lower(p);
}

// The path without its extension: "/a/b.tar.gz" => "/a/b.tar".
std::string WithoutExtension(const std::string& path) {
    CWYPath p(WithoutSlash(path));
    CWYPath name = p;
    name.CutPath();
    if (name.find('.') == std::string::npos || name.front() == '.') return p;
    p.CutExt();
    return p;
}

// The folder that holds `path`: "/a/b.zip" => "/a", "/a/dir/" => "/a".
std::string FolderOf(const std::string& path) {
    CWYPath p(WithoutSlash(path));
    p.CutFile();
    return p.empty() ? std::string("/") : std::string(p);
}

const CWYArchiveManager& Registry() {
    static CWYArchiveManager* manager = [] {
        auto* m = new CWYArchiveManager;
        WY_RegisterAllTypes(*m);
        return m;
    }();
    return *manager;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

}  // namespace

MenuOptions MenuOptions::FromSettings() {
    MenuOptions o;
    o.integration = WY_GetProfileInt("ShellExt", "Integration", 1) != 0;
    o.cascaded = WY_GetProfileInt("ShellExt", "CascadedMenus", 0) != 0;
    o.zipAndMail = WY_GetProfileInt("ShellExt", "ZipAndEmail", 1) != 0;
    o.compress = WY_GetProfileInt("ShellExt", "Compress", 1) != 0;
    o.extract = WY_GetProfileInt("ShellExt", "Extract", 1) != 0;
    o.showIcons = WY_GetProfileInt("ShellExt", "ShowIcons", 1) != 0;
    return o;
}

bool IsArchive(const std::string& path) {
    if (IsFolder(path)) return false;
    const std::string ext = ExtensionOf(path);
    if (ext == "exe") return Registry().IsArchive(CWYPath(path)) && CWYZipFile::IsZipFile(CWYPath(path));
    if (Registry().IsArchive(CWYPath(path))) return true;
    // A self-extracting program made here carries no extension.
    return ext.empty() && IsExecutableFile(path) && CWYZipFile::IsZipFile(CWYPath(path));
}

std::string ItemBaseName(const std::string& path) {
    CWYPath name(WithoutExtension(path));
    name.CutPath();
    return name;
}

std::string SelectionZipName(const std::vector<std::string>& paths) {
    if (paths.empty()) return ShellString(kStrDrive) + ".zip";
    CWYPath folder(FolderOf(paths.front()));
    CWYPath last = folder;
    last.DelEndSlash();
    last.CutPath();
    // Items at the root of the file system: there is no folder name to take.
    if (last.empty()) return ShellString(kStrDrive) + "_root.zip";
    return std::string(last) + ".zip";
}

Menu BuildMenu(const std::vector<std::string>& paths, const MenuOptions& o) {
    Menu menu;
    if (paths.empty() || !o.integration) return menu;
    menu.cascaded = o.cascaded;

    std::vector<ItemKind> kinds;
    bool selfExtractor = false;
    if (paths.size() == 1) {
        const std::string& p = paths.front();
        if (IsArchive(p)) {
            const std::string ext = ExtensionOf(p);
            selfExtractor = ext == "exe" || (ext.empty() && IsExecutableFile(p));
            kinds = {kUnzipHere, kUnzipToFolder, kUnzipAsk, kSplitCab};
            if (selfExtractor) kinds.push_back(kOpen);
        } else {
            kinds = {kZipAndMail, kZipNamed, kZipAsk};
            if (!IsFolder(p)) kinds.push_back(kSplitCab);
        }
    } else {
        bool all = true;
        for (const std::string& p : paths)
            if (!IsArchive(p)) {
                all = false;
                break;
            }
        if (all) kinds = {kUnzipHere, kUnzipAsk, kZipAsk};
        else kinds = {kZipAndMailMany, kZipAsk};
    }

    const std::string name = ItemBaseName(paths.front());
    for (ItemKind k : kinds) {
        MenuItem item{k, {}, {}, {}};
        switch (k) {
        case kZipAndMail:
        case kZipAndMailMany:
            if (!o.zipAndMail) continue;
            item.label = ShellString(kStrZipAndMail) + " (" +
                         (k == kZipAndMail ? name + ".zip" : SelectionZipName(paths)) + ")";
            item.icon = "corvane-mail";
            item.id = k == kZipAndMail ? "Corvane::ZipAndMail" : "Corvane::ZipAndMailMany";
            break;
        case kZipAsk:
            if (!o.compress) continue;
            item.label = ShellString(kStrZip) + "...";
            item.icon = "corvane";
            item.id = "Corvane::Zip";
            break;
        case kZipNamed:
            if (!o.compress) continue;
            item.label = ShellString(kStrZip) + " (create " + name + ".zip)";
            item.icon = "corvane";
            item.id = "Corvane::ZipNamed";
            break;
        case kUnzipHere:
            if (!o.extract) continue;
            item.label = ShellString(kStrUnzip);
            item.icon = "corvane-unzip";
            item.id = "Corvane::UnzipHere";
            break;
        case kUnzipAsk:
            if (!o.extract) continue;
            item.label = ShellString(kStrUnzipTo);
            item.icon = "corvane-unzip";
            item.id = "Corvane::UnzipTo";
            break;
        case kUnzipToFolder:
            if (!o.extract) continue;
            item.label = ShellFormat(kStrUnzipToFolder, {name});
            item.icon = "corvane-unzip";
            item.id = "Corvane::UnzipToFolder";
            break;
        case kSplitCab:
            if (!o.compress) continue;
            item.label = ShellString(kStrSplit) + "...";
            item.icon = "corvane";
            item.id = "Corvane::Split";
            break;
        case kOpen:
            item.label = ShellString(kStrOpen) + "...";
            item.icon = "corvane";
            item.id = "Corvane::Open";
            break;
        }
        if (!o.showIcons) item.icon.clear();
        menu.items.push_back(std::move(item));
    }
    return menu;
}

std::vector<std::string> CommandFor(ItemKind kind, const std::vector<std::string>& paths,
                                    const std::string& program) {
    std::vector<std::string> argv{program};
    std::vector<std::string> items;
    for (const std::string& p : paths) items.push_back(WithoutSlash(p));
    switch (kind) {
    case kUnzipHere: argv.push_back("--unzip-here"); break;
    case kUnzipToFolder: argv.push_back("--unzip-to-folder"); break;
    case kUnzipAsk: argv.push_back("--unzip-to"); break;
    case kZipAsk: argv.push_back("--zip"); break;
    case kZipNamed: argv.push_back("--zip-here"); break;
    case kSplitCab: argv.push_back("--split-cab"); break;
    case kZipAndMail:
    case kZipAndMailMany: argv.push_back("--zip-and-email"); break;
    case kOpen: break;
    }
    // "--" keeps a file named like an option from being read as one.
    if (kind != kOpen) argv.push_back("--");
    argv.insert(argv.end(), items.begin(), items.end());
    return argv;
}

bool IsShellCommand(const std::string& arg) {
    for (const char* c : {"--unzip-here", "--unzip-to-folder", "--unzip-to", "--zip", "--zip-here", "--split-cab",
                          "--zip-and-email"})
        if (arg == c) return true;
    return false;
}

std::string ProgramPath() {
    if (const char* p = std::getenv("CORVANE_PROGRAM"); p && *p) return p;
    CWYPath dir;
    dir.GetExeDir();
    for (const std::string& candidate : {std::string(dir) + "/../../bin/corvane", std::string(dir) + "/corvane"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return "corvane";
}

}  // namespace shellext
