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

namespace {

WYLinkResult Refused() {
    return errno == ELOOP || errno == EXDEV || errno == ENOTDIR ? WYLinkResult::Outside : WYLinkResult::Failed;
}

}  // namespace

bool WY_PathStaysInside(const std::string& root, const std::string& path) {
    CWYBeneath out;
    std::string rel;
    if (!out.Open(Trimmed(root), false) || !out.Relative(path, rel)) return false;
    std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return true;
    // Nothing below a folder that does not exist yet can be a link.
    return out.Folder(std::string_view(rel).substr(0, slash), false) >= 0 || errno == ENOENT;
}

bool WY_MakeFoldersInside(const std::string& root, const std::string& path, bool includeLast) {
    CWYBeneath out;
    std::string rel;
    if (!out.Open(Trimmed(root)) || !out.Relative(path, rel)) {
        if (out.IsOpen()) errno = EXDEV;
        return false;
    }
    return out.MakeFolders(rel, includeLast);
}

int WY_CreateFileInside(const std::string& root, const std::string& path, mode_t mode) {
    CWYBeneath out;
    std::string rel;
    if (!out.Open(Trimmed(root)) || !out.Relative(path, rel)) {
        if (out.IsOpen()) errno = EXDEV;
        return -1;
    }
    return out.CreateFile(rel, mode);
}

WYLinkResult WY_MakeSymlinkInside(CWYBeneath& out, const std::string& path, const std::string& target) {
    std::string rel;
    if (!out.Relative(path, rel) || rel.empty()) return WYLinkResult::Outside;
    // No folder on the way is a link, so the link's folder below the root
    // is its name's folder.
    std::size_t slash = rel.rfind('/');
    std::string linkDir = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    if (!WY_LinkTargetInside(linkDir, target)) return WYLinkResult::Outside;
    if (out.Folder(linkDir, true) < 0) return Refused();
    if (!out.Symlink(rel, target)) return errno == ELOOP ? WYLinkResult::Outside : WYLinkResult::Failed;
    // Where it resolves now: a name in the target may be a link already on
    // disk that leads elsewhere.
    std::string realRoot, real;
    if (!RealPath(out.Root(), realRoot) || (RealPath(out.Root() + "/" + rel, real) && !Below(realRoot, real))) {
        if (!out.Remove(rel)) return WYLinkResult::Failed;
        return WYLinkResult::Outside;
    }
    return WYLinkResult::Created;
}

WYLinkResult WY_MakeSymlinkInside(const std::string& root, const std::string& path, const std::string& target) {
    CWYBeneath out;
    if (!out.Open(Trimmed(root))) return WYLinkResult::Failed;
    return WY_MakeSymlinkInside(out, path, target);
}

WYLinkResult WY_MakeHardLinkInside(CWYBeneath& out, const std::string& path, const std::string& existing) {
    std::string rel, from;
    struct stat src {};
    if (!out.Relative(existing, from) || from.empty() || !out.Relative(path, rel) || rel.empty() ||
        !out.Stat(from, src))
        return WYLinkResult::Outside;
    // Only a file: a hard link to a symbolic link would carry its target
    // past the checks links get.
    if (!S_ISREG(src.st_mode)) {
        errno = S_ISDIR(src.st_mode) ? EISDIR : EINVAL;
        return S_ISLNK(src.st_mode) ? WYLinkResult::Outside : WYLinkResult::Failed;
    }
    struct stat dst {};
    if (out.Stat(rel, dst) && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        return WYLinkResult::Created;  // already the same file
    if (out.HardLink(rel, from)) return WYLinkResult::Created;
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV || errno == EISDIR) return Refused();
    // The file system refuses hard links: a copy.
    int in = out.OpenRead(from);
    if (in < 0) return WYLinkResult::Failed;
    int fd = out.CreateFile(rel, src.st_mode & 07777);
    bool ok = fd >= 0 && CopyFile(in, fd);
    int saved = errno;
    ::close(in);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        if (fd >= 0) (void)out.Remove(rel);
        errno = saved;
        return WYLinkResult::Failed;
    }
    return WYLinkResult::Created;
}

WYLinkResult WY_MakeHardLinkInside(const std::string& root, const std::string& path, const std::string& existing) {
    CWYBeneath out;
    if (!out.Open(Trimmed(root))) return WYLinkResult::Failed;
    return WY_MakeHardLinkInside(out, path, existing);
}
