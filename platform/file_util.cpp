// POSIX implementation of the file helpers; see file_util.h.
#include "platform/file_util.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.find_last_of('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}
}  // namespace

WYFileInfo WY_Stat(const std::string& path, bool followLinks) {
    WYFileInfo info;
    struct stat st{};
    if (path.empty()) return info;
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return info;
    info.exists = true;
    info.isDir = S_ISDIR(st.st_mode);
    info.isLink = S_ISLNK(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime = st.st_mtime;
    info.mode = st.st_mode;
    return info;
}

bool WY_FileExists(const std::string& path) { return WY_Stat(path).exists; }
bool WY_IsDirectory(const std::string& path) { return WY_Stat(path).isDir; }

std::uint32_t WY_GetFileAttributes(const std::string& path) {
    WYFileInfo info = WY_Stat(path);
    if (!info.exists) return 0xFFFFFFFFu;
    std::uint32_t attr = 0;
    if (info.isDir) attr |= WY_ATTR_DIRECTORY;
    if ((info.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= WY_ATTR_READONLY;
    std::string base = BaseName(path);
    if (base.size() > 1 && base[0] == '.' && base != "..") attr |= WY_ATTR_HIDDEN;
    if (attr == 0) attr = WY_ATTR_NORMAL;
    return attr;
}

bool WY_SetFileAttributes(const std::string& path, std::uint32_t attributes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & WY_ATTR_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    if (mode == (st.st_mode & 07777)) return true;
    return ::chmod(path.c_str(), mode) == 0;
}

bool WY_SetNormalAttributes(const std::string& path) {
    return WY_SetFileAttributes(path, WY_ATTR_NORMAL);
}

bool WY_SetFileTime(const std::string& path, std::int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool WY_DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool WY_RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool WY_CreateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST && WY_IsDirectory(path)) return true;
    return false;
}

std::vector<WYDirEntry> WY_ListDirectory(const std::string& folder) {
    std::vector<WYDirEntry> out;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return out;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* de = ::readdir(dir)) {
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        WYDirEntry e;
        e.name = name;
        WYFileInfo l = WY_Stat(base + name, false);
        e.isLink = l.isLink;
        e.isDir = l.isLink ? false : l.isDir;
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return out;
}

std::string WY_CreateTempFile(const std::string& folder, const std::string& prefix) {
    std::string dir = folder.empty() ? WY_SystemTempDir() : folder;
    if (dir.back() != '/') dir += '/';
    std::string templ = dir + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return std::string();
    ::close(fd);
    return std::string(buf.data());
}

int WY_CreateFileBeside(const std::string& path, std::string& temp) {
    // O_EXCL settles collisions, so the name only needs to differ often; the
    // mode comes from open() rather than from reading the umask, which
    // would mean changing it for every thread.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        char tail[48];
        std::snprintf(tail, sizeof tail, ".%x.%llx.%x", static_cast<unsigned>(::getpid()),
                      static_cast<unsigned long long>(ticks) & 0xFFFFFFFFull, counter++);
        temp = path + tail;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::string WY_SystemTempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string WY_CurrentDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return std::string();
    return std::string(buf.data());
}

std::string WY_FullPathName(const std::string& path) {
    if (path.empty()) return std::string();
    std::string abs = path;
    if (abs[0] != '/') {
        std::string cwd = WY_CurrentDirectory();
        if (cwd.empty()) return std::string();
        abs = cwd + (cwd.back() == '/' ? "" : "/") + path;
    }
    // Lexical clean-up of "." and ".." (the path need not exist).
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= abs.size()) {
        std::size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        std::string c = abs.substr(i, j - i);
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

WYLocalTime WY_ToLocal(std::int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv{};
    localtime_r(&tt, &tmv);
    return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
            tmv.tm_wday};
}

std::string WY_FormatLocalTime(std::int64_t t, const char* format) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv{};
    localtime_r(&tt, &tmv);
    char buf[256];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tmv);
    return std::string(buf, n);
}

bool WY_WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool WY_PReadAll(int fd, void* data, std::size_t n, std::uint64_t offset) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

int WY_OpenForReading(const std::string& path, std::uint64_t* size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}
