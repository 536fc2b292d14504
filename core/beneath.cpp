// Folders and files below a destination, never through a link; the rules
// are in beneath.h.
#include "core/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Whether openat2() is worth trying: cleared the first time the kernel (or a
// sandbox's filter) says it does not know the call.
std::atomic<bool> g_haveOpenat2{true};

int OpenFolderBeneath(int dirfd, const std::string& rel) {
    if (!g_haveOpenat2.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        g_haveOpenat2.store(false, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

// One component below `dirfd`, never through a link: ELOOP for a link,
// ENOTDIR for anything else that is not a folder.
int OpenComponent(int dirfd, const std::string& name) {
    int fd = ::openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    }
    return fd;
}

// "a//b/./c/" => "a/b/c"; false for a ".." component.
bool Clean(std::string_view path, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (c == "..") return false;
        if (!c.empty() && c != ".") {
            if (!out.empty()) out += '/';
            out.append(c);
        }
        i = j + 1;
    }
    return true;
}

}  // namespace

CWYBeneath::~CWYBeneath() { Close(); }

void CWYBeneath::UseKernelResolve(bool use) { g_haveOpenat2.store(use, std::memory_order_relaxed); }

void CWYBeneath::Close() {
    for (KeptFolder& k : m_kept) {
        if (k.fd >= 0) ::close(k.fd);
        k.fd = -1;
        k.rel.clear();
    }
    if (m_root >= 0) ::close(m_root);
    m_root = -1;
    m_rootPath.clear();
}

int CWYBeneath::Kept(std::string_view rel) {
    for (KeptFolder& k : m_kept)
        if (k.fd >= 0 && k.rel == rel) {
            k.used = ++m_clock;
            return k.fd;
        }
    return -1;
}

void CWYBeneath::Keep(std::string_view rel, int fd) {
    KeptFolder* slot = &m_kept[0];
    for (KeptFolder& k : m_kept) {
        if (k.fd < 0) {
            slot = &k;
            break;
        }
        if (k.used < slot->used) slot = &k;
    }
    if (slot->fd >= 0) ::close(slot->fd);
    slot->rel.assign(rel);
    slot->fd = fd;
    slot->used = ++m_clock;
}

void CWYBeneath::Forget(std::string_view path) {
    std::string rel;
    if (!Clean(path, rel)) return;
    for (KeptFolder& k : m_kept) {
        if (k.fd < 0) continue;
        std::string_view kept = k.rel;
        if (rel.empty() ||
            (kept.substr(0, rel.size()) == rel && (kept.size() == rel.size() || kept[rel.size()] == '/'))) {
            ::close(k.fd);
            k.fd = -1;
            k.rel.clear();
        }
    }
}

bool CWYBeneath::Open(const std::string& root, bool create) {
    Close();
    std::string r = root.empty() ? std::string(".") : root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (create) {
        // The destination with its parents, as the caller named it.
        std::string prefix;
        for (std::size_t i = 0; i < r.size(); ++i) {
            prefix += r[i];
            if ((r[i] == '/' && i > 0) || i + 1 == r.size()) ::mkdir(prefix.c_str(), 0777);
        }
    }
    m_root = ::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_root < 0) return false;
    m_rootPath = r;
    return true;
}

bool CWYBeneath::Relative(std::string_view path, std::string& rel) const {
    const std::string& r = m_rootPath;
    std::string_view rest;
    if (r == "/") {
        if (path.empty() || path[0] != '/') return false;
        rest = path.substr(1);
    } else {
        if (path.substr(0, r.size()) != r || (path.size() > r.size() && path[r.size()] != '/')) return false;
        rest = path.substr(r.size());
    }
    return Clean(rest, rel);
}

int CWYBeneath::Walk(int base, std::string_view rest, std::string_view relBase, bool create) {
    int cur = base;
    std::string rel(relBase);
    bool made = false;  // a folder was just made: everything below it is new
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        std::string name(rest.substr(i, j - i));
        int next = made ? -1 : OpenComponent(cur, name);
        if (made) errno = ENOENT;
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(cur, name.c_str(), 0777) == 0) made = true;
            next = made || errno == EEXIST ? OpenComponent(cur, name) : -1;
        }
        if (next < 0) return -1;
        if (!rel.empty()) rel += '/';
        rel.append(name);
        // Every folder on the way is kept: the next new folder beside this
        // one starts from its parent.
        Keep(rel, next);
        cur = next;
        i = j + 1;
    }
    return cur;
}

int CWYBeneath::Folder(std::string_view relDir, bool create) {
    std::string rel;
    if (!Clean(relDir, rel)) {
        errno = EXDEV;
        return -1;
    }
    return CleanFolder(rel, create);
}

int CWYBeneath::CleanFolder(const std::string& rel, bool create) {
    if (m_root < 0) {
        errno = EBADF;
        return -1;
    }
    if (rel.empty()) return m_root;
    if (int fd = Kept(rel); fd >= 0) return fd;
    // From the nearest kept parent, else from the root.
    int base = m_root;
    std::size_t baseLen = 0;
    for (std::size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
         slash = rel.rfind('/', slash - 1)) {
        if (int fd = Kept(std::string_view(rel).substr(0, slash)); fd >= 0) {
            base = fd;
            baseLen = slash + 1;
            break;
        }
    }
    std::string_view rest = std::string_view(rel).substr(baseLen);
    std::string_view relBase = std::string_view(rel).substr(0, baseLen ? baseLen - 1 : 0);
    // One component: a plain no-follow open says as much as the kernel's
    // resolution would.
    if (rest.find('/') == std::string_view::npos) return Walk(base, rest, relBase, create);
    int fd = OpenFolderBeneath(base, std::string(rest));
    if (fd < 0 && (errno == ENOSYS || (errno == ENOENT && create))) return Walk(base, rest, relBase, create);
    if (fd < 0) {
        // openat2 says EXDEV when a link would lead out: for the caller it
        // is a link on the way like any other.
        if (errno == EXDEV) errno = ELOOP;
        return -1;
    }
    Keep(rel, fd);
    return fd;
}

int CWYBeneath::Parent(std::string_view rel, bool create, std::string& leaf) {
    std::string clean;
    if (!Clean(rel, clean) || clean.empty()) {
        errno = clean.empty() ? EISDIR : EXDEV;
        return -1;
    }
    std::size_t slash = clean.rfind('/');
    leaf = slash == std::string::npos ? clean : clean.substr(slash + 1);
    if (slash == std::string::npos) return CleanFolder(std::string(), create);
    clean.resize(slash);
    return CleanFolder(clean, create);
}

bool CWYBeneath::MakeFolders(std::string_view rel, bool includeLast) {
    if (includeLast) return Folder(rel, true) >= 0;
    std::string leaf;
    std::string clean;
    if (!Clean(rel, clean)) {
        errno = EXDEV;
        return false;
    }
    if (clean.empty()) return Folder("", false) >= 0;
    return Parent(clean, true, leaf) >= 0;
}

int CWYBeneath::CreateFile(std::string_view rel, mode_t mode, bool exclusive) {
    std::string leaf;
    int dir = Parent(rel, true, leaf);
    if (dir < 0) return -1;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::openat(dir, leaf.c_str(), flags, mode);
    if (fd < 0 && errno == ELOOP && !exclusive) {
        // A link at the leaf: replaced, never written through.
        if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) return -1;
        fd = ::openat(dir, leaf.c_str(), flags, mode);
    }
    return fd;
}

int CWYBeneath::OpenRead(std::string_view rel) {
    std::string leaf;
    int dir = Parent(rel, false, leaf);
    if (dir < 0) return -1;
    return ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool CWYBeneath::Stat(std::string_view rel, struct stat& st) {
    std::string clean;
    if (!Clean(rel, clean)) {
        errno = EXDEV;
        return false;
    }
    if (clean.empty()) return m_root >= 0 && ::fstat(m_root, &st) == 0;
    std::string leaf;
    int dir = Parent(clean, false, leaf);
    return dir >= 0 && ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CWYBeneath::SetTime(std::string_view rel, std::int64_t mtime) {
    std::string leaf;
    int dir = Parent(rel, false, leaf);
    if (dir < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CWYBeneath::LimitFolderMode(std::string_view rel, mode_t allowed) {
    std::string leaf;
    int dir = Parent(rel, false, leaf);
    if (dir < 0) return false;
    const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const mode_t now = st.st_mode & 0777;
    const mode_t wanted = now & (allowed | S_IRWXU);
    if (ok && wanted != now) ok = ::fchmod(fd, wanted) == 0;
    ::close(fd);
    return ok;
}

bool CWYBeneath::Remove(std::string_view rel) {
    Forget(rel);
    std::string leaf;
    int dir = Parent(rel, false, leaf);
    if (dir < 0) return errno == ENOENT;
    return ::unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

bool CWYBeneath::Symlink(std::string_view rel, const std::string& target) {
    Forget(rel);
    std::string leaf;
    int dir = Parent(rel, true, leaf);
    if (dir < 0) return false;
    if (::symlinkat(target.c_str(), dir, leaf.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) return false;
    return ::symlinkat(target.c_str(), dir, leaf.c_str()) == 0;
}

bool CWYBeneath::HardLink(std::string_view rel, std::string_view existingRel) {
    // The existing file's folder is held on its own: a kept descriptor may
    // be let go by the next call.
    Forget(rel);
    std::string fromLeaf, clean;
    if (!Clean(existingRel, clean) || clean.empty()) {
        errno = EXDEV;
        return false;
    }
    std::size_t slash = clean.rfind('/');
    fromLeaf = slash == std::string::npos ? clean : clean.substr(slash + 1);
    std::string fromDir = slash == std::string::npos ? std::string() : clean.substr(0, slash);
    int from = Folder(fromDir, false);
    if (from < 0) return false;
    from = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (from < 0) return false;
    std::string leaf;
    int dir = Parent(rel, true, leaf);
    bool ok = dir >= 0;
    if (ok) {
        // linkat without AT_SYMLINK_FOLLOW links a link itself, never its target.
        ok = ::linkat(from, fromLeaf.c_str(), dir, leaf.c_str(), 0) == 0;
        if (!ok && errno == EEXIST) {
            struct stat st {};
            if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                errno = EISDIR;
            } else if (::unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT) {
                ok = ::linkat(from, fromLeaf.c_str(), dir, leaf.c_str(), 0) == 0;
            }
        }
    }
    int saved = errno;
    ::close(from);
    errno = saved;
    return ok;
}

bool CWYBeneath::MoveFrom(CWYBeneath& from, std::string_view fromRel, std::string_view rel) {
    from.Forget(fromRel);
    Forget(rel);
    std::string fromLeaf;
    int src = from.Parent(fromRel, false, fromLeaf);
    if (src < 0) return false;
    std::string leaf;
    int dir = Parent(rel, true, leaf);
    if (dir < 0) return false;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // rename() replaces a link at the leaf as the link, never its target.
    return ::renameat(src, fromLeaf.c_str(), dir, leaf.c_str()) == 0;
}
