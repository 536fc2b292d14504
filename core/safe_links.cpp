// Links and files written inside an extraction's destination folder; the
// rules are in safe_links.h.
#include "core/safe_links.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// "a//b/./c/" => {"a", "b", "c"}; ".." kept as a component.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") parts.emplace_back(c);
        i = j + 1;
    }
    return parts;
}

std::string Trimmed(const std::string& root) {
    std::string r = root.empty() ? std::string(".") : root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

bool RealPath(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return false;
    out = buf;
    return true;
}

// `real` is `realRoot` or below it.
bool Below(const std::string& realRoot, const std::string& real) {
    if (realRoot == "/") return true;
    return real.compare(0, realRoot.size(), realRoot) == 0 &&
           (real.size() == realRoot.size() || real[realRoot.size()] == '/');
}

// The components of `path` below `root`; false when it does not lie below
// root or climbs with "..".
bool RelativeParts(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    std::string r = Trimmed(root);
    std::string_view rel;
    if (r == "/") {
        if (path.empty() || path[0] != '/') return false;
        rel = std::string_view(path).substr(1);
    } else {
        if (path.compare(0, r.size(), r) != 0 || (path.size() > r.size() && path[r.size()] != '/'))
            return false;
        rel = std::string_view(path).substr(r.size());
    }
    parts = Components(rel);
    for (const std::string& c : parts)
        if (c == "..") return false;
    return true;
}

// Walks the folders of `path` (all components with `includeLast`, else all
// but the leaf), creating missing ones when `create`.  A link among them must
// resolve to a folder inside root.
bool WalkFolders(const std::string& root, const std::string& path, bool includeLast, bool create) {
    std::vector<std::string> parts;
    if (!RelativeParts(root, path, parts)) {
        errno = EXDEV;
        return false;
    }
    std::string cur = Trimmed(root);
    if (create) {
        // The destination itself, with its parents, as the caller named it.
        std::string prefix;
        for (std::size_t i = 0; i < cur.size(); ++i) {
            prefix += cur[i];
            if ((cur[i] == '/' && i > 0) || i + 1 == cur.size()) ::mkdir(prefix.c_str(), 0777);
        }
    }
    std::string realRoot;
    bool haveRealRoot = false;
    std::size_t count = includeLast ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        cur += (cur == "/" ? "" : "/") + parts[i];
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            if (!create) return true;  // nothing below a missing folder can be a link
            if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
            if (::lstat(cur.c_str(), &st) != 0) return false;
        }
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISLNK(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (!haveRealRoot) {
            if (!RealPath(Trimmed(root), realRoot)) return false;
            haveRealRoot = true;
        }
        std::string real;
        struct stat target {};
        if (!RealPath(cur, real) || !Below(realRoot, real) || ::stat(real.c_str(), &target) != 0 ||
            !S_ISDIR(target.st_mode)) {
            errno = ELOOP;
            return false;
        }
    }
    return true;
}

// Replaces a file or link at `path`; a folder stays (EISDIR).
bool ClearLeaf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool CopyFile(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

}  // namespace

bool WY_LinkTargetInside(std::string_view linkDir, std::string_view target) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string_view::npos ||
        target.size() >= PATH_MAX)
        return false;
    std::vector<std::string> dir = Components(linkDir);
    for (const std::string& c : dir)
        if (c == "..") return false;
    bool named = false;
    for (const std::string& c : Components(target)) {
        if (c == "..") {
            if (named || dir.empty()) return false;
            dir.pop_back();
        } else {
            named = true;
        }
    }
    return true;
}

bool WY_PathStaysInside(const std::string& root, const std::string& path) {
    return WalkFolders(root, path, false, false);
}

bool WY_MakeFoldersInside(const std::string& root, const std::string& path, bool includeLast) {
    return WalkFolders(root, path, includeLast, true);
}

int WY_CreateFileInside(const std::string& root, const std::string& path, mode_t mode) {
    if (!WY_MakeFoldersInside(root, path)) return -1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
}

WYLinkResult WY_MakeSymlinkInside(const std::string& root, const std::string& path,
                                  const std::string& target) {
    if (!WY_MakeFoldersInside(root, path)) return errno == ELOOP || errno == EXDEV ? WYLinkResult::Outside
                                                                                    : WYLinkResult::Failed;
    // The folder the link sits in, as it really is below the real root: a
    // folder reached through a link counts where it lands.
    std::string realRoot, realDir;
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (!RealPath(Trimmed(root), realRoot) || !RealPath(dir.empty() ? "." : dir, realDir) ||
        !Below(realRoot, realDir))
        return WYLinkResult::Outside;
    std::string linkDir = realDir.size() > realRoot.size() ? realDir.substr(realRoot.size() + (realRoot == "/" ? 0 : 1))
                                                           : std::string();
    if (!WY_LinkTargetInside(linkDir, target)) return WYLinkResult::Outside;
    if (!ClearLeaf(path)) return WYLinkResult::Failed;
    if (::symlink(target.c_str(), path.c_str()) != 0) return WYLinkResult::Failed;
    // Where it resolves now, through links made before it.
    std::string real;
    if (RealPath(path, real) && !Below(realRoot, real)) {
        ::unlink(path.c_str());
        return WYLinkResult::Outside;
    }
    return WYLinkResult::Created;
}

WYLinkResult WY_MakeHardLinkInside(const std::string& root, const std::string& path,
                                   const std::string& existing) {
    std::vector<std::string> parts;
    struct stat src {};
    if (!RelativeParts(root, existing, parts) || parts.empty() || !WY_PathStaysInside(root, existing) ||
        ::lstat(existing.c_str(), &src) != 0)
        return WYLinkResult::Outside;
    if (S_ISDIR(src.st_mode)) {
        errno = EISDIR;
        return WYLinkResult::Failed;
    }
    if (!WY_MakeFoldersInside(root, path)) return errno == ELOOP || errno == EXDEV ? WYLinkResult::Outside
                                                                                    : WYLinkResult::Failed;
    struct stat dst {};
    if (::lstat(path.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        return WYLinkResult::Created;  // already the same file
    if (!ClearLeaf(path)) return WYLinkResult::Failed;
    if (::link(existing.c_str(), path.c_str()) == 0) return WYLinkResult::Created;
    if (!S_ISREG(src.st_mode)) return WYLinkResult::Failed;
    int in = ::open(existing.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return WYLinkResult::Failed;
    int out = WY_CreateFileInside(root, path, src.st_mode & 07777);
    bool ok = out >= 0 && CopyFile(in, out);
    int saved = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (!ok) {
        if (out >= 0) ::unlink(path.c_str());
        errno = saved;
        return WYLinkResult::Failed;
    }
    return WYLinkResult::Created;
}
