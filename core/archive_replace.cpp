// Replacing an archive file: resolving its links, the locked temporary file
// beside the real file, stale temporary files, the final rename.
#include "core/archive_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/archive.h"
#include "platform/string_ids.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;
constexpr char kTempMark[] = ".cvz-";
constexpr std::size_t kTempDigits = 12;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system's rule for links in sticky, world-writable folders: follow one
// only when it is ours or the folder owner's.
bool MayFollow(const struct stat& link, const std::string& folder) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return true;  // the lookup itself will fail
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

bool ReadLink(const std::string& path, std::size_t hint, std::string& target) {
    std::vector<char> buf(hint + 2 > 64 ? hint + 2 : 64);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<std::size_t>(n));
            return !target.empty();
        }
        if (buf.size() >= PATH_MAX * 4) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows the links of `path` one by one (the last component; the folders'
// links are resolved by realpath) => 0 and `real`, or an errno value.
int Resolve(const std::string& path, std::string& real) {
    if (path.empty()) return ENOENT;
    std::string p = path;
    if (p[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return errno;
        p = std::string(cwd) + "/" + p;
        std::free(cwd);
    }
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            break;  // a new archive, or a link to a file still to be made
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops >= kMaxLinks) return ELOOP;
        const std::string folder = FolderOf(p);
        if (!MayFollow(st, folder)) return EACCES;
        std::string target;
        if (!ReadLink(p, static_cast<std::size_t>(st.st_size), target)) return errno ? errno : EINVAL;
        p = target[0] == '/' ? target : folder + "/" + target;
    }
    const std::string name = LastComponent(p);
    if (name.empty() || name == "." || name == "..") {
        // Names a folder: let the writer fail on it as on any folder.
        char* r = ::realpath(p.c_str(), nullptr);
        if (!r) return errno;
        real = r;
        std::free(r);
        return 0;
    }
    char* r = ::realpath(FolderOf(p).c_str(), nullptr);
    if (!r) return errno;
    const std::string folder = r;
    std::free(r);
    real = (folder == "/" ? std::string() : folder) + "/" + name;
    return 0;
}

bool IsTempTail(const char* s) {
    std::size_t n = 0;
    for (; s[n]; ++n)
        if (!std::isxdigit(static_cast<unsigned char>(s[n]))) return false;
    return n == kTempDigits;
}

}  // namespace

std::string WY_RealArchivePath(const std::string& path) {
    std::string real;
    if (int e = Resolve(path, real)) {
        errno = e;
        return std::string();
    }
    return real;
}

CWYArchiveReplacement::~CWYArchiveReplacement() {
    Discard();
    if (m_dirFd >= 0) ::close(m_dirFd);
}

int CWYArchiveReplacement::Resolve(const std::string& path) {
    Discard();
    if (m_dirFd >= 0) ::close(m_dirFd);
    m_dirFd = -1;
    m_exists = false;
    if (int e = ::Resolve(path, m_real)) return e;
    m_name = LastComponent(m_real);
    m_dirFd = ::open(FolderOf(m_real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) return errno;
    if (::fstatat(m_dirFd, m_name.c_str(), &m_original, AT_SYMLINK_NOFOLLOW) == 0) m_exists = true;
    return 0;
}

unsigned long CWYArchiveReplacement::OtherNames() const {
    if (!m_exists || !S_ISREG(m_original.st_mode) || m_original.st_nlink < 2) return 0;
    return static_cast<unsigned long>(m_original.st_nlink - 1);
}

unsigned CWYArchiveReplacement::RemoveStale() {
    if (m_dirFd < 0 || m_name.empty()) return 0;
    const std::string prefix = "." + m_name + kTempMark;
    int scan = ::dup(m_dirFd);
    if (scan < 0) return 0;
    DIR* dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return 0;
    }
    ::rewinddir(dir);
    std::vector<std::string> candidates;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && IsTempTail(e->d_name + prefix.size()))
            candidates.emplace_back(e->d_name);
    }
    ::closedir(dir);

    unsigned removed = 0;
    for (const std::string& name : candidates) {
        if (name == m_tempName) continue;
        const int fd = ::openat(m_dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // Ours, a plain file, and no live writer holds its lock.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(m_dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && ::unlinkat(m_dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

int CWYArchiveReplacement::Create() {
    if (m_dirFd < 0) {
        errno = EBADF;
        return -1;
    }
    Discard();
    // O_EXCL settles collisions; the digits only need to differ often.  The
    // mode comes from open() (0666 less the umask) for a new archive.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "%s%08x%04x", kTempMark, seed ^ static_cast<unsigned>(::getpid()),
                      counter++ & 0xFFFFu);
        const std::string name = "." + m_name + tail;
        const int fd = ::openat(m_dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Another run's RemoveStale may have seen the file between its
        // creation and the lock: it then removed the name, and we start over.
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &held) != 0 ||
            ::fstatat(m_dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev) {
            ::close(fd);
            continue;
        }
        if (m_exists) {
            // The owner first: a change of owner clears the set-id bits.
            if (::fchown(fd, m_original.st_uid, m_original.st_gid) != 0 &&
                ::fchown(fd, static_cast<uid_t>(-1), m_original.st_gid) != 0) {
                // Neither the owner nor the group can be ours to give: the
                // new file is ours, as any file we create.
            }
            ::fchmod(fd, m_original.st_mode & 07777);
        }
        m_fd = fd;
        m_tempName = name;
        m_tempPath = (FolderOf(m_real) == "/" ? std::string() : FolderOf(m_real)) + "/" + name;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

void CWYArchiveReplacement::CloseFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int CWYArchiveReplacement::Commit() {
    if (m_tempName.empty()) return EBADF;
    if (m_fd < 0) m_fd = ::openat(m_dirFd, m_tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0 || ::fsync(m_fd) != 0) {
        const int e = errno;
        Discard();
        return e;
    }
    // Renamed while still locked, so the file is never unlocked under its
    // temporary name.
    if (::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_name.c_str()) != 0) {
        const int e = errno;
        Discard();
        return e;
    }
    m_tempName.clear();
    m_tempPath.clear();
    const int closed = ::close(m_fd);
    const int e = errno;
    m_fd = -1;
    ::fsync(m_dirFd);
    return closed == 0 ? 0 : e;
}

void CWYArchiveReplacement::Discard() {
    if (!m_tempName.empty() && m_dirFd >= 0) ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_tempName.clear();
    m_tempPath.clear();
}

void WY_ReportOtherNames(CWYCompFeedback* feedback, const std::string& archive, unsigned long otherNames) {
    if (!feedback || otherNames == 0) return;
    feedback->OnQuestion(WY_FormatString(IDS_OTHER_NAMES_KEEP_OLD, {archive, otherNames}),
                         WY_MB_OK | WY_MB_ICONINFORMATION, 0);
}

void WY_ReportStaleRemoved(CWYCompFeedback* feedback, const std::string& archive, unsigned removed) {
    if (!feedback || removed == 0) return;
    feedback->OnQuestion(WY_FormatString(IDS_STALE_TEMP_REMOVED, {removed, archive}),
                         WY_MB_OK | WY_MB_ICONINFORMATION, 0);
}
