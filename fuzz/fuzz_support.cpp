#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzsupport {
namespace {

std::string g_sandbox;

int RemoveOne(const char* path, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level == 0) return 0;  // keep the folder itself
    ::remove(path);
    return 0;
}

void RemoveSandbox() {
    if (g_sandbox.empty()) return;
    ::nftw(g_sandbox.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    ::rmdir(g_sandbox.c_str());
}

[[noreturn]] void Escape(const std::string& what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::abort();
}

// `target` of a link that lives in folder `dir` (both relative to `root`),
// resolved by names alone: false when it climbs above `root` or is absolute.
bool StaysInside(const std::string& dirBelowRoot, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> parts;
    auto push = [&](const std::string& s) {
        std::size_t start = 0;
        while (start <= s.size()) {
            std::size_t end = s.find('/', start);
            if (end == std::string::npos) end = s.size();
            std::string part = s.substr(start, end - start);
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
        return true;
    };
    return push(dirBelowRoot) && push(target);
}

void WalkLinks(const std::string& root, const std::string& below) {
    std::string here = below.empty() ? root : root + "/" + below;
    DIR* d = ::opendir(here.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string rel = below.empty() ? name : below + "/" + name;
        std::string full = root + "/" + rel;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = ::readlink(full.c_str(), buf, sizeof buf - 1);
            if (n < 0) continue;
            std::string target(buf, static_cast<std::size_t>(n));
            if (!StaysInside(below, target)) Escape("link " + rel + " -> " + target + " leaves the destination");
        } else if (S_ISDIR(st.st_mode)) {
            WalkLinks(root, rel);
        }
    }
    ::closedir(d);
}

}  // namespace

std::string MakeSandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) Escape("cannot make the sandbox");
    g_sandbox = buf.data();
    std::atexit(RemoveSandbox);
    return g_sandbox;
}

bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

void EmptyFolder(const std::string& folder) {
    // Folders made without write or search permission must still go.
    ::nftw(folder.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) ::chmod(p, 0700);
        (void)st;
        return 0;
    }, 16, FTW_PHYS);
    ::nftw(folder.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void LimitFileSize(unsigned long bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim { bytes, bytes };
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

void ExpectEntries(const std::string& folder, const std::set<std::string>& names) {
    std::set<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") found.insert(n);
        }
        ::closedir(d);
    }
    for (const std::string& n : found)
        if (!names.count(n)) Escape("unexpected " + folder + "/" + n);
    for (const std::string& n : names)
        if (!found.count(n)) Escape("missing " + folder + "/" + n);
}

void ExpectLinksInside(const std::string& folder) { WalkLinks(folder, ""); }

}  // namespace fuzzsupport
