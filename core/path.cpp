// CWYPath operations and the path helpers.  See path.h for the contract.
//
// Linux notes: drive letters do not exist, so the textual drive rules stay
// but are harmless; the program's temporary folder is per user ("Corvane.tmp-
// <uid>" under $TMPDIR, mode 0700) and is refused when it is a symbolic link
// or owned by someone else, so another user cannot plant files in it.
#include "core/path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/item.h"
#include "core/sound.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {
inline bool IsSep(char c) { return c == '\\' || c == '/'; }

std::size_t LastSep(const std::string& s) {
    std::size_t a = s.find_last_of("\\/");
    return a;
}

// Splits at every separator; a leading separator gives an empty first
// component, and empty components in the middle are kept (blank).
std::vector<std::string> SplitComponents(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || IsSep(s[i])) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // A trailing separator does not make an extra component.
    if (!s.empty() && IsSep(s.back())) out.pop_back();
    return out;
}

// Blanks "." components and ".." together with the nearest non-blank
// component before it.  Returns the joined result of the non-blank ones.
std::string CollapseDots(std::vector<std::string>& parts, std::vector<bool>& blank) {
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == ".") blank[i] = true;
    for (std::size_t k = parts.size(); k-- > 0;) {
        if (blank[k] || parts[k] != "..") continue;
        blank[k] = true;
        // Nearest preceding component that is neither blank nor itself a
        // "..": a ".." still pending is consumed by its own turn in this walk.
        int pending = 0;
        for (std::size_t j = k; j-- > 0;) {
            if (blank[j]) continue;
            if (parts[j] == "..") { ++pending; continue; }
            if (pending > 0) { --pending; continue; }
            blank[j] = true;
            break;
        }
    }
    return std::string();
}
}  // namespace

void CWYPath::AppendSlash() {
    if (empty() || !IsSep(back())) push_back('/');
}
void CWYPath::PrependSlash() {
    if (empty() || !IsSep(front())) insert(begin(), '/');
}
void CWYPath::DelEndSlash() {
    if (!empty() && IsSep(back())) pop_back();
}
void CWYPath::DelHeadSlash() {
    if (!empty() && IsSep(front())) erase(begin());
}
void CWYPath::ToForwSlash() { std::replace(begin(), end(), '\\', '/'); }
void CWYPath::ToBackSlash() { std::replace(begin(), end(), '\\', '/'); }

void CWYPath::CutExt() {
    std::size_t dot = rfind('.');
    if (dot != npos) erase(dot);
}
void CWYPath::GetExt() {
    std::size_t dot = rfind('.');
    if (dot == npos) clear();
    else erase(0, dot + 1);
}
void CWYPath::CutPath() {
    std::size_t s = LastSep(*this);
    if (s != npos) erase(0, s + 1);
}
void CWYPath::CutFile() {
    std::size_t s = LastSep(*this);
    if (s == npos) clear();
    else erase(s);
}

int CWYPath::IsWildcard() const { return find_first_of("*?|") != npos ? 1 : 0; }
int CWYPath::Exists() const { return WY_FileExists(*this) ? 1 : 0; }

int CWYPath::IsDir(int checkDisk) const {
    if (empty()) return 1;
    if (checkDisk) {
        WYFileInfo info = WY_Stat(*this);
        if (info.exists) return info.isDir ? 1 : 0;
    }
    return IsSep(back()) ? 1 : 0;
}

namespace {
// Core matcher over prepared (upper-cased, forward-slashed) strings.
bool MatchCore(const char* n, const char* p) {
    if (!std::strchr(p, '*') && std::strlen(n) != std::strlen(p)) return false;
    while (*n && *p) {
        if (*p == '*') {
            if (p[1] == '\0') return std::strchr(n, '/') == nullptr;
            for (const char* q = n;; ++q) {
                if (*q == '\0' || *q == '/') return false;
                if (MatchCore(q, p + 1)) return true;
            }
        } else if (*p == '?') {
        } else if (*p == '|') {
            if (!std::isdigit(static_cast<unsigned char>(*n))) return false;
        } else if (*p != *n) {
            return false;
        }
        ++n;
        ++p;
    }
    if (*n == '\0') {
        if (*p == '\0') return true;
        // The name's last character (n[-1]) being '/' fails the match.
        // (Only reachable when at least one character was consumed.)
        while (*p == '*') ++p;
        return *p == '\0';
    }
    return false;
}

std::string PrepareForMatch(std::string s) {
    for (char& c : s) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!s.empty() && s.front() == '/') s.erase(0, 1);
    return s;
}
}  // namespace

int CWYPath::Match(CWYPath pattern, int anyLevel) const {
    if (empty()) return 0;
    if (pattern == "*.*" || pattern == "*") return 1;
    if (pattern.empty()) return 0;
    std::string name = PrepareForMatch(*this);
    std::string pat = PrepareForMatch(pattern);
    if (name.find('.') == npos && pat.find('.') != npos) name.push_back('.');
    // A name ending in '/' never matches once it is used up (the matcher's
    // rule for the name's last character).
    auto matchOne = [&](const std::string& n) {
        if (!n.empty() && n.back() == '/' && pat.find('*') != npos) {
            // "*" never consumes a '/', so a trailing '/' can only be matched
            // literally or by '?'; MatchCore handles it.
        }
        return MatchCore(n.c_str(), pat.c_str());
    };
    if (matchOne(name)) return 1;
    if (anyLevel) {
        std::string rest = name;
        std::size_t slash;
        while ((slash = rest.find('/')) != npos) {
            rest.erase(0, slash + 1);
            if (matchOne(rest)) return 1;
        }
    }
    return 0;
}

int CWYPath::GetRelativePath(const CWYPath& base) {
    if (base.empty() || compare(0, base.size(), base) != 0) return 0;
    erase(0, base.size());
    return 1;
}

int CWYPath::GetFullPath() {
    bool wasDir = IsDir(0);
    if (empty()) return 0;
    CWYPath before = *this;
    DelEndSlash();
    ToBackSlash();
    if (empty()) {  // the path was just "/"
        assign("/");
        return 1;
    }
    std::string full = WY_FullPathName(*this);
    if (full.empty()) {
        assign(before);
        return 0;
    }
    assign(full);
    if (wasDir) AppendSlash();
    return 1;
}

void CWYPath::GetWinTempDir() { assign(WY_SystemTempDir()); }

void CWYPath::GetTempDir() {
    std::string configured = WY_GetProfileString("ST", "TempDir", "");
    if (!configured.empty() && !WY_FileExists(configured)) {
        WY_WriteProfileString("ST", "TempDir", "");
        configured.clear();
    }
    CWYPath base = configured.empty() ? CWYPath(WY_SystemTempDir()) : CWYPath(configured);
    CWYPath dir = base ^ ("Corvane.tmp-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        assign(dir);
        return;
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        // Someone else's folder or a link planted in its place: do not use it.
        // Fall back to a fresh private folder.
        std::string templ = base + (base.back() == '/' ? "" : "/") + "Corvane.tmp-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) dir = CWYPath(buf.data());
    } else if ((st.st_mode & 077) != 0) {
        ::chmod(dir.c_str(), 0700);
    }
    assign(dir);
}

void CWYPath::GetTempFile(CWYPath folder) {
    if (folder.empty()) folder.GetTempDir();
    assign(WY_CreateTempFile(folder, "QOP"));
}

void CWYPath::GetWinDir() { assign("/usr"); }
void CWYPath::GetSysDir() { assign("/usr/bin"); }

void CWYPath::GetExeDir() {
    Dl_info info{};
    static int anchor = 0;
    if (::dladdr(static_cast<void*>(&anchor), &info) && info.dli_fname) {
        std::string full = WY_FullPathName(info.dli_fname);
        assign(full);
        CutFile();
    } else {
        clear();
    }
}

void CWYPath::GetWorkingDir() { assign(WY_CurrentDirectory()); }
void CWYPath::GetShortPath(const CWYPath& longPath) { assign(longPath); }

void CWYPath::MakePathAbsolute() {
    if (empty()) return;
    if (size() > 1 && (*this)[1] == ':') return;
    if (IsSep(front())) return;
    CWYPath cwd;
    cwd.GetWorkingDir();
    assign(cwd ^ *this);
    ExpandDots();
}

void CWYPath::ExpandDots() {
    if (empty()) return;
    bool wasDir = IsDir(0);
    std::vector<std::string> parts = SplitComponents(*this);
    std::vector<bool> blank(parts.size(), false);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].empty() && i != 0) blank[i] = true;
    CollapseDots(parts, blank);
    if (parts.empty()) {
        clear();
        return;
    }
    CWYPath result;
    bool started = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (blank[i]) continue;
        result = started ? CWYPath(result ^ parts[i]) : CWYPath(parts[i]);
        started = true;
    }
    if (!result.empty()) {
        if (wasDir) result.AppendSlash();
        result.ToBackSlash();
    }
    assign(result);
}

CWYPath operator^(const std::string& left, const std::string& right) {
    CWYPath l(left);
    CWYPath r(right);
    l.AppendSlash();
    r.DelHeadSlash();
    return CWYPath(l + r);
}

int WY_CreateFullDir(CWYPath path) {
    CWYPath folder = path;
    folder.CutFile();
    // A bare drive such as "C:" needs no creating; on Linux only that exact
    // textual form counts, so a short real folder such as "/a" is still made.
    const bool driveOnly = folder.size() == 2 && folder[1] == ':';
    if (driveOnly) return 1;
    if (folder.empty() || folder.Exists()) return 1;
    CWYPath parent = folder;
    parent.DelEndSlash();
    parent.CutFile();
    parent.AppendSlash();
    if (parent != "/" && !parent.empty() && !WY_CreateFullDir(parent)) return 0;
    for (;;) {
        if (WY_CreateDirectory(folder)) return 1;
        std::string msg = WY_FormatString(1525, {folder});
        int answer = WY_UI().MessageBox(nullptr, msg, "Corvane",
                                        WY_MB_RETRYCANCEL | WY_MB_ICONEXCLAMATION);
        if (answer != WY_IDRETRY) return 0;
    }
}

int DirectoryExists(const std::string& path) { return WY_IsDirectory(path) ? 1 : 0; }

long long WY_GetFileSize(const CWYPath& path) {
    WYFileInfo info = WY_Stat(path);
    if (!info.exists || info.isDir) return -1;
    return static_cast<long long>(info.size);
}

void WY_NormalizePath(CWYPath& path) {
    if (path.empty()) return;
    bool endsWithSep = IsSep(path.back());
    std::vector<std::string> parts = SplitComponents(path);
    std::vector<bool> blank(parts.size(), false);
    if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') blank[0] = true;
    // Empty components after the first (from "//" or a trailing run of
    // separators) are blank too, so the result never begins with two
    // separators and never holds an empty component.
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].empty()) blank[i] = true;
    CollapseDots(parts, blank);
    // A ".." that found nothing to cancel is blank as well: it can never
    // climb above the folder the result is joined to.
    // The result starts with the first component that is not blank (an empty
    // first component, from a leading separator, counts and gives a leading
    // '/'); every later non-blank component is joined with operator^.
    CWYPath result;
    bool started = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (blank[i]) continue;
        if (!started) {
            result = parts[i];
            started = true;
        } else {
            result = result ^ parts[i];
        }
    }
    if (!result.empty()) {
        if (endsWithSep) result.AppendSlash();
        result.ToBackSlash();
    }
    path.assign(result);
}

void WY_PlaySound(const char* name) {
    if (WY_GetProfileInt("ST", "Sound", 0) == 0) return;
    WY_PlayEmbeddedSound(name);
}
