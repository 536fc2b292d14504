// File associations through a desktop entry and xdg-mime; desktop settings.
#include "core/desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/path.h"
#include "core/sync_exec.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgAskAssociate = 1557;
constexpr unsigned kBuildNumber = 3712;
constexpr int kToolTimeoutMs = 5000;

std::mutex g_hookMutex;
VOMimeTool g_mimeTool;
int (*g_hiColorQuery)() = nullptr;

int RunMimeTool(const std::vector<std::string>& args, std::string& out) {
    VOMimeTool tool;
    {
        std::lock_guard lock(g_hookMutex);
        tool = g_mimeTool;
    }
    if (tool) return tool(args, out);
    std::vector<std::string> argv{"xdg-mime"};
    argv.insert(argv.end(), args.begin(), args.end());
    return WY_ExecCapture(argv, out, kToolTimeoutMs, 64 * 1024);
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

bool IsAssociated(const VO_ASSOC_EXT& ext) {
    for (const std::string& type : ext.mimeTypes) {
        std::string out;
        if (RunMimeTool({"query", "default", type}, out) != 0) return false;
        if (Trim(out) != kVODesktopEntry) return false;
    }
    return true;
}

std::string HomeFolder(const char* xdgVar, const char* fallback) {
    const char* v = std::getenv(xdgVar);
    if (v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/" + fallback;
}

// The program that opens archives: this process when it is the main
// program, otherwise the one installed beside the core library.
std::string ProgramPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        CWYPath self(std::string(buf, static_cast<std::size_t>(n)));
        CWYPath name = self;
        name.CutPath();
        if (name == "corvane") return self;
    }
    CWYPath dir;
    dir.GetExeDir();
    return dir ^ "corvane";
}

// A desktop-entry Exec argument: quoted, with the characters that quoting
// reserves escaped, then the string-level escaping of the entry file.
std::string ExecQuote(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
    std::string dir = path.substr(0, path.rfind('/'));
    CWYPath folder(dir + "/");
    if (!WY_IsDirectory(dir) && !WY_CreateFullDir(folder)) return false;
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::stringstream ss;
        ss << old.rdbuf();
        if (ss.str() == content) return true;  // nothing to do
    }
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) return true;
    ::unlink(name.data());
    return false;
}

}  // namespace

const std::vector<VO_ASSOC_EXT>& VO_AssociationTable() {
    static const std::vector<VO_ASSOC_EXT> table{
        {".Zip", "Zip", {"application/zip"}},
        {".Cab", "Cab", {"application/vnd.ms-cab-compressed"}},
        {".Rar", "Rar", {"application/vnd.rar"}},
        {".Ace", "Ace", {"application/x-ace"}},
        {".Arj", "Arj", {"application/x-arj"}},
        {".Lzh", "Lzh", {"application/x-lha"}},
        {".Tar", "Tar", {"application/x-tar"}},
        {".Jar", "Jar", {"application/x-java-archive"}},
        {".Ha", "Ha", {"application/x-ha"}},
        {".Gz", "Gz", {"application/gzip"}},
        {".Tgz", "Gz", {"application/x-compressed-tar"}},
        {".Z", "Gz", {"application/x-compress"}},
        // The types read through libarchive.
        {".7z", "7z", {"application/x-7z-compressed"}},
        {".Xz", "Compressed", {"application/x-xz", "application/x-xz-compressed-tar"}},
        {".Bz2", "Compressed", {"application/x-bzip2", "application/x-bzip", "application/x-bzip2-compressed-tar",
                                "application/x-bzip-compressed-tar"}},
        {".Zst", "Compressed", {"application/zstd", "application/x-zstd-compressed-tar"}},
        {".Lz4", "Compressed", {"application/x-lz4", "application/x-lz4-compressed-tar"}},
        {".Lz", "Compressed", {"application/x-lzip", "application/x-lzip-compressed-tar"}},
        {".Lzma", "Compressed", {"application/x-lzma", "application/x-lzma-compressed-tar"}},
        {".Iso", "Iso", {"application/x-cd-image", "application/x-iso9660-image"}},
        {".Cpio", "Cpio", {"application/x-cpio"}},
        {".Ar", "Ar", {"application/x-archive"}},
        {".Deb", "Ar", {"application/vnd.debian.binary-package"}},
    };
    return table;
}

std::string VO_DesktopEntryPath() {
    return HomeFolder("XDG_DATA_HOME", ".local/share") + "/applications/" + kVODesktopEntry;
}

std::string VO_DesktopEntryText(const std::string& programPath) {
    std::string types;
    for (const VO_ASSOC_EXT& ext : VO_AssociationTable())
        for (const std::string& t : ext.mimeTypes) types += t + ";";
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Corvane\n";
    text += "GenericName=Archive Manager\n";
    text += "Comment=Open, extract and create archives\n";
    text += "Exec=" + ExecQuote(programPath) + " %f\n";
    text += "Icon=corvane\n";
    text += "Terminal=false\n";
    text += "Categories=Utility;Archiving;Compression;\n";
    text += "MimeType=" + types + "\n";
    return text;
}

void VO_SetMimeTool(VOMimeTool tool) {
    std::lock_guard lock(g_hookMutex);
    g_mimeTool = std::move(tool);
}

int VO_Associate(int ask) {
    // The program's own description first, whatever the user answers below.
    WriteFileAtomically(VO_DesktopEntryPath(), VO_DesktopEntryText(ProgramPath()));

    int changed = 0;
    for (const VO_ASSOC_EXT& ext : VO_AssociationTable()) {
        if (!WY_GetProfileInt("Associations", ext.settingsSwitch, 1)) continue;
        if (IsAssociated(ext)) continue;
        if (ask && changed == 0) {
            int answer = WY_UI().MessageBox(nullptr, WY_LoadString(kMsgAskAssociate), "Corvane",
                                            WY_MB_YESNO | WY_MB_ICONQUESTION);
            if (answer != WY_IDYES) break;
        }
        std::vector<std::string> args{"default", kVODesktopEntry};
        args.insert(args.end(), ext.mimeTypes.begin(), ext.mimeTypes.end());
        std::string out;
        RunMimeTool(args, out);  // not checked: a failed write just leaves it unclaimed
        ++changed;
    }
    return changed;
}

int VO_ShowHidden() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop && std::string(desktop).find("KDE") != std::string::npos) {
        std::ifstream in(HomeFolder("XDG_CONFIG_HOME", ".config") + "/kdeglobals");
        std::string line;
        bool inSection = false;
        while (std::getline(in, line)) {
            line = Trim(line);
            if (!line.empty() && line.front() == '[') {
                inSection = line == "[KFileDialog Settings]";
                continue;
            }
            if (inSection && line.compare(0, 17, "Show hidden files") == 0) {
                std::size_t eq = line.find('=');
                return eq != std::string::npos && Trim(line.substr(eq + 1)) == "true";
            }
        }
        return 0;
    }
    // GTK 4 keeps the file chooser's settings under a schema of its own;
    // the GTK 3 one answers where that does not exist.
    for (const char* schema : {"org.gtk.gtk4.Settings.FileChooser", "org.gtk.Settings.FileChooser"}) {
        std::string out;
        if (WY_ExecCapture({"gsettings", "get", schema, "show-hidden"}, out, 2000, 256) == 0)
            return Trim(out) == "true";
    }
    return 0;
}

void VO_SetHiColorQuery(int (*query)()) {
    std::lock_guard lock(g_hookMutex);
    g_hiColorQuery = query;
}

int VO_IsHiColor() {
    int (*query)() = nullptr;
    {
        std::lock_guard lock(g_hookMutex);
        query = g_hiColorQuery;
    }
    return query ? query() : 1;
}

unsigned VO_GetBuildCountNumber() { return kBuildNumber; }

std::string VO_GetBuildCountString() { return std::to_string(kBuildNumber); }
