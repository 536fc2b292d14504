// One run of the zip writer: plan what the new archive holds, ask the
// questions, then write it to a temporary file in the archive's folder in
// archive order (unchanged entries copied raw, new ones from the job pool),
// and put it in place of the old archive only when everything succeeded.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <zlib.h>

#include "core/archive_replace.h"
#include "engines/zipwriter/zip_writer_internal.h"
#include "engines/zipwriter/zip_writer_jobs.h"

namespace zipw {

int RunWith(const Options& o, ZipCallback cb, int threads);

namespace {

// ---------------------------------------------------------------------------
// Paths and names

std::string LexicalNormal(const std::string& path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return LexicalNormal(path);
    char buf[PATH_MAX];
    std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
    return LexicalNormal(cwd + "/" + path);
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool IsUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) return false;
        for (int k = 1; k <= n; ++k)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += std::size_t(n) + 1;
    }
    return true;
}

// Upper half of code page 437, the character set of entry names that are
// neither flagged nor valid UTF-8.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string Cp437ToUtf8(std::string_view raw) {
    std::string out;
    for (unsigned char c : raw) {
        char32_t u = c < 0x80 ? c : kCp437High[c - 0x80];
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// The name in a Unicode path extra field (0x7075: version 1, the CRC-32 of
// the stored name, the name in UTF-8) that belongs to this stored name.
bool UnicodePathName(const CentralEntry& e, std::string& out) {
    std::size_t i = 0;
    while (i + 4 <= e.extra.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(e.extra.data() + i);
        const std::uint32_t id = Get16(p), size = Get16(p + 2);
        if (i + 4 + size > e.extra.size()) break;
        if (id == 0x7075 && size >= 5 && p[4] == 1 &&
            Get32(p + 5) == std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.name.data()), uInt(e.name.size())))) {
            std::string name = e.extra.substr(i + 9, size - 5);
            if (!name.empty() && IsUtf8(name)) {
                out = std::move(name);
                return true;
            }
        }
        i += 4 + size;
    }
    return false;
}

// An entry's name as a listing shows it: UTF-8 as stored when flagged or
// valid, the Unicode path field's name, else converted from the listing's
// code page (437 by default); '/' as the separator, and '|' and NUL (which
// listings cannot carry) as '_'.
std::string DecodedName(const CentralEntry& e, ZipNameDecoder decoder) {
    std::string out;
    if ((e.flags & 0x800) && IsUtf8(e.name)) {
        out = e.name;
    } else if (UnicodePathName(e, out)) {
    } else if (IsUtf8(e.name)) {
        out = e.name;
    } else {
        if (decoder) out = decoder(e.name);
        if (out.empty() || !IsUtf8(out)) out = Cp437ToUtf8(e.name);
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    std::replace(out.begin(), out.end(), '|', '_');
    std::replace(out.begin(), out.end(), '\0', '_');
    return out;
}

// ---------------------------------------------------------------------------

struct AddItem {
    SourceState src;
    std::string name;      // entry name; folders end in '/'
    bool isDir = false;
    std::uint32_t mode = 0;
    int replaces = -1;     // index of the old entry this one replaces
};

struct OutItem {
    int old = -1;
    int add = -1;
};

class Run {
public:
    Run(const Options& o, ZipCallback cb, int threads) : o_(o), cb_(cb), threads_(threads) {}
    ~Run() {
        // The temporary file is always one of the replacements', and they
        // remove their own.
        if (old_.fd >= 0) close(old_.fd);
    }
    int Go();

private:
    // Messages ------------------------------------------------------------
    int Send(int type, const std::string& text) {
        if (!cb_) return 0;
        return cb_(1, type, text.c_str()) & 0xFFFF;
    }
    int Fatal(int code, const std::string& text = std::string()) {
        Send(22, o_.archive + "|" + text + "|" + std::to_string(code) + "|");
        return code;
    }
    // A warning; true when the run goes on.
    bool Warn(int code, const std::string& name) {
        return Send(23, o_.archive + "|" + name + "|" + std::to_string(code) + "|") != 255;
    }
    int Progress(int type, const AddItem& a, std::uint64_t done, std::size_t index) {
        std::uint64_t size = a.src.size;
        unsigned percent = size ? unsigned(done * 100 / size) : 100;
        std::string t = o_.archive + "|" + a.src.path + "|" + std::to_string(size) + "|" +
                        std::to_string(done) + "|" + std::to_string(percent) + "|" +
                        std::to_string(fileCount_) + "|" + std::to_string(index) + "|" +
                        std::to_string(totalBytes_) + "|" + std::to_string(doneBytes_ + done) + "|";
        return Send(type, t);
    }
    static int WriteError() {
        int e = errno;
        return e == ENOSPC || e == EDQUOT ? 14 : 1;
    }

    // Planning ------------------------------------------------------------
    int OpenArchive();
    int CreateTemp();
    // Writes from here on go to `fd`, the temporary file at `path`.
    void AdoptTemp(int fd, std::string path);
    int PlanAdd();
    int PlanDelete();
    int CollectSource(const std::string& path, bool named);
    int CollectFolder(const std::string& dir, bool named, int depth);
    int AddSource(const std::string& path, const struct stat& st);
    std::string EntryName(const std::string& absPath) const;
    bool Excluded(const struct stat& st) const {
        return (st.st_dev == archiveDev_ && st.st_ino == archiveIno_ && archiveExists_) ||
               (st.st_dev == tmpDev_ && st.st_ino == tmpIno_);
    }
    int Decide();

    // Writing -------------------------------------------------------------
    int Write();
    void Fill();
    int WriteAdded(AddItem& a, std::size_t index);
    int WriteFolder(AddItem& a);
    int CopyOld(int index);
    int CopyPaced(std::uint64_t at, std::uint64_t n);
    int Finish();

    const Options& o_;
    ZipCallback cb_;
    int threads_;

    OldArchive old_;
    bool archiveExists_ = false;
    dev_t archiveDev_ = 0;
    ino_t archiveIno_ = 0;
    mode_t archiveMode_ = 0644;
    std::string archiveAbs_;      // the real file, links resolved
    CWYArchiveReplacement repl_;
    CWYArchiveReplacement spanTemp_;  // the whole archive before spanning

    std::string tmpPath_;
    int tmpFd_ = -1;
    dev_t tmpDev_ = 0;
    ino_t tmpIno_ = 0;

    std::vector<AddItem> adds_;
    std::map<std::string, std::size_t> addByName_;
    std::vector<bool> deleted_;
    std::vector<OutItem> out_;
    std::size_t fileCount_ = 0;
    std::uint64_t totalBytes_ = 0, doneBytes_ = 0;
    bool changed_ = false;
    bool spanned_ = false;
    std::string base_;

    // The pipeline.
    std::deque<std::unique_ptr<Job>> jobs_;
    std::unique_ptr<JobPool> pool_;
    std::size_t schedItem_ = 0;
    std::uint64_t schedOffset_ = 0;
    std::size_t inflightBytes_ = 0;
    std::vector<CentralEntry> central_;
    std::uint64_t pos_ = 0;
    WritebackPacer writeback_;
};

int Run::OpenArchive() {
    if (int e = repl_.Resolve(o_.archive)) {
        // A missing folder: there is no archive, and none can be created.
        if (e != ENOENT && e != ENOTDIR) return 1;
        archiveAbs_ = Absolute(o_.archive);
        return 0;
    }
    archiveAbs_ = repl_.RealPath();
    struct stat st {};
    if (stat(archiveAbs_.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        return errno == EACCES ? 18 : 13;
    }
    if (!S_ISREG(st.st_mode)) return 1;
    archiveExists_ = true;
    archiveDev_ = st.st_dev;
    archiveIno_ = st.st_ino;
    archiveMode_ = st.st_mode & 07777;
    int fd = open(archiveAbs_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? 18 : 13;
    int rc = ReadArchive(fd, old_);
    old_.fd = fd;
    if (rc) return rc;
    deleted_.assign(old_.entries.size(), false);
    return 0;
}

int Run::CreateTemp() {
    // Beside the real archive file (links resolved), so that the final
    // rename cannot cross file systems and a crash leaves the old archive
    // whole beside a stray file, which the next run removes; with the old
    // archive's owner and mode.
    if (!spanned_) {
        if (unsigned stale = repl_.RemoveStale())
            Send(27, o_.archive + "|" + std::to_string(stale) + "|1|");
        int fd = repl_.Create();
        if (fd < 0) return errno == ENOSPC ? 14 : errno == EROFS && archiveExists_ ? 15 : 1;
        AdoptTemp(fd, repl_.TempPath());
        return 0;
    }
    // A spanned archive is built whole first, off the removable disk, in the
    // temporary folder: locked while it is written and named like the
    // temporary file beside an archive, so that one a killed run left there
    // is removed by the next spanned run of the same archive name.
    std::string folder = o_.tempFolder.empty() ? (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") : o_.tempFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (spanTemp_.Resolve(folder + "/" + LastComponent(archiveAbs_)) != 0) return 1;
    // A link of that name in the folder is not followed elsewhere.
    char* real = realpath(folder.c_str(), nullptr);
    const bool inFolder = real && spanTemp_.RealPath() == std::string(real) + (real[1] ? "/" : "") +
                                                               LastComponent(archiveAbs_);
    free(real);
    if (!inFolder) return 1;
    if (unsigned stale = spanTemp_.RemoveStale())
        Send(27, o_.archive + "|" + std::to_string(stale) + "|1|");
    int fd = spanTemp_.Create();
    if (fd < 0) return errno == ENOSPC ? 14 : 1;
    // Only the disks get the archive's mode; this copy stays ours alone.
    fchmod(fd, 0600);
    AdoptTemp(fd, spanTemp_.TempPath());
    return 0;
}

void Run::AdoptTemp(int fd, std::string path) {
    tmpFd_ = fd;
    tmpPath_ = std::move(path);
    writeback_.Reset(fd);
    struct stat st {};
    fstat(fd, &st);
    tmpDev_ = st.st_dev;
    tmpIno_ = st.st_ino;
}

std::string Run::EntryName(const std::string& absPath) const {
    switch (o_.pathMode) {
    case 0:
        return LastComponent(absPath);
    case 1:
        if (absPath == base_) return std::string();  // the base folder itself has no name
        if (!base_.empty() && base_ != "/" && absPath.size() > base_.size() &&
            absPath.compare(0, base_.size(), base_) == 0 && absPath[base_.size()] == '/')
            return absPath.substr(base_.size() + 1);
        if (base_ == "/") return absPath.substr(1);
        [[fallthrough]];
    default:
        return absPath.size() > 1 ? absPath.substr(1) : std::string();
    }
}

int Run::AddSource(const std::string& path, const struct stat& st) {
    if (Excluded(st)) return 0;
    bool dir = S_ISDIR(st.st_mode);
    std::string name = EntryName(path);
    if (name.empty()) return 0;
    if (dir) name += '/';
    if (addByName_.count(name)) return 0;  // the first of equal names wins
    AddItem a;
    a.src.path = path;
    a.src.size = dir ? 0 : std::uint64_t(st.st_size);
    a.src.mtime = st.st_mtim;
    a.name = name;
    a.isDir = dir;
    a.mode = st.st_mode;
    addByName_[name] = adds_.size();
    adds_.push_back(std::move(a));
    return 0;
}

int Run::CollectFolder(const std::string& dir, bool named, int depth) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return 0;
    bool wantEntry = o_.pathMode != 0 && (named ? o_.opt22 != 0 : o_.opt23 != 0);
    if (wantEntry) AddSource(dir, st);
    if (!o_.recurse || depth > 256) return 0;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        if (!Warn(2, dir)) return 255;
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n[0] == '.' && !(o_.attributeMask & 2)) continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string p = dir == "/" ? "/" + n : dir + "/" + n;
        struct stat lst {};
        if (lstat(p.c_str(), &lst) != 0) continue;
        if (S_ISLNK(lst.st_mode)) {
            // Links to files are followed; links to folders are not, which
            // keeps a link cycle from recursing forever.
            struct stat tst {};
            if (stat(p.c_str(), &tst) != 0 || !S_ISREG(tst.st_mode)) continue;
            if (int rc = AddSource(p, tst)) return rc;
        } else if (S_ISDIR(lst.st_mode)) {
            if (int rc = CollectFolder(p, false, depth + 1)) return rc;
        } else if (S_ISREG(lst.st_mode)) {
            if (int rc = AddSource(p, lst)) return rc;
        }
        // Devices, pipes and sockets met while recursing are not files to store.
    }
    return 0;
}

int Run::CollectSource(const std::string& given, bool named) {
    std::string path = Absolute(given);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return CollectFolder(path, named, 0);
        if (S_ISREG(st.st_mode)) return AddSource(path, st);
        if (!Warn(2, given)) return 255;  // not a file that can be stored
        return o_.opt29 ? 0 : 18;
    }
    std::string pattern = LastComponent(path);
    if (HasWildcard(pattern)) {
        // A wildcard matches in its folder and, when recursing, in every
        // folder below it.
        std::vector<std::string> folders{FolderOf(path)};
        for (std::size_t i = 0; i < folders.size(); ++i) {
            DIR* d = opendir(folders[i].c_str());
            if (!d) continue;
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                if (n[0] == '.' && !(o_.attributeMask & 2) && pattern[0] != '.') continue;
                names.push_back(n);
            }
            closedir(d);
            std::sort(names.begin(), names.end());
            for (const std::string& n : names) {
                std::string p = folders[i] == "/" ? "/" + n : folders[i] + "/" + n;
                struct stat lst {}, tst {};
                if (lstat(p.c_str(), &lst) != 0) continue;
                if (S_ISDIR(lst.st_mode)) {
                    if (o_.recurse && folders.size() < 100000) folders.push_back(p);
                    continue;
                }
                if (fnmatch(pattern.c_str(), n.c_str(), 0) != 0) continue;
                if (stat(p.c_str(), &tst) == 0 && S_ISREG(tst.st_mode))
                    if (int rc = AddSource(p, tst)) return rc;
            }
        }
        return 0;
    }
    if (!Warn(2, given)) return 255;
    return o_.opt29 ? 0 : 18;
}

int Run::PlanAdd() {
    base_ = o_.baseFolder.empty() ? std::string() : Absolute(o_.baseFolder);
    for (const std::string& f : o_.files)
        if (int rc = CollectSource(f, true)) return rc;
    return Decide();
}

// Which sources go in, which old entries they replace, and the order.
int Run::Decide() {
    std::map<std::string, int> oldByName;
    for (std::size_t i = 0; i < old_.entries.size(); ++i)
        oldByName.emplace(old_.entries[i].cd.name, int(i));
    int overwrite = o_.overwrite;  // 10 ask, 11 replace, 12 keep (after "keep all")
    std::vector<bool> take(adds_.size(), false);
    for (std::size_t i = 0; i < adds_.size(); ++i) {
        AddItem& a = adds_[i];
        auto it = oldByName.find(a.name);
        if (it == oldByName.end()) {
            take[i] = !o_.freshen;
            continue;
        }
        const OldEntry& oe = old_.entries[it->second];
        if (a.isDir) continue;  // the folder is already there
        bool replace;
        if (o_.update || o_.freshen) {
            // Newer than the entry: by the stored UTC time when there is one,
            // else by DOS time with its two-second steps.
            if (oe.hasUnixTime) {
                replace = a.src.mtime.tv_sec > oe.unixTime;
            } else {
                std::uint16_t t, d;
                ToDosTime(a.src.mtime.tv_sec, t, d);
                replace = ((std::uint32_t(d) << 16) | t) > ((std::uint32_t(oe.cd.date) << 16) | oe.cd.time);
            }
        } else if (overwrite == 11) {
            replace = true;
        } else if (overwrite == 12) {
            replace = false;
        } else {
            std::uint16_t t, d;
            ToDosTime(a.src.mtime.tv_sec, t, d);
            std::string q = o_.archive + "|" + oe.cd.name + "|" + std::to_string(oe.cd.usize) + "|" +
                            DateText(oe.cd.time, oe.cd.date) + "|" + a.src.path + "|" +
                            std::to_string(a.src.size) + "|" + DateText(t, d) + "|";
            int answer = Send(24, q);
            if (answer == 255) return 255;
            if (answer == 1) overwrite = 11;
            if (answer == 3) overwrite = 12;
            replace = answer == 0 || answer == 1;
        }
        if (replace) {
            a.replaces = it->second;
            take[i] = true;
        }
    }
    // Old entries keep their places, replaced ones are written where they
    // were; new entries follow in the order they were named.
    std::vector<int> replacedBy(old_.entries.size(), -1);
    for (std::size_t i = 0; i < adds_.size(); ++i)
        if (take[i] && adds_[i].replaces >= 0) replacedBy[adds_[i].replaces] = int(i);
    for (std::size_t i = 0; i < old_.entries.size(); ++i) {
        if (replacedBy[i] >= 0) out_.push_back({-1, replacedBy[i]});
        else out_.push_back({int(i), -1});
    }
    for (std::size_t i = 0; i < adds_.size(); ++i)
        if (take[i] && adds_[i].replaces < 0) out_.push_back({-1, int(i)});
    for (std::size_t i = 0; i < adds_.size(); ++i) {
        if (!take[i]) continue;
        changed_ = true;
        if (!adds_[i].isDir) {
            ++fileCount_;
            totalBytes_ += adds_[i].src.size;
        }
    }
    return 0;
}

int Run::PlanDelete() {
    bool any = false;
    std::vector<std::string> decoded;
    decoded.reserve(old_.entries.size());
    for (const OldEntry& e : old_.entries) decoded.push_back(DecodedName(e.cd, o_.nameDecoder));
    for (const std::string& given : o_.files) {
        std::string name = given;
        std::replace(name.begin(), name.end(), '\\', '/');
        while (!name.empty() && name[0] == '/') name.erase(0, 1);
        if (name.empty()) continue;
        if (Send(18, name + "|") == 255) return 255;
        // "dir/" takes the folder and everything under it; a plain name is
        // one entry, or a folder when only "name/..." entries exist.
        bool folder = name.back() == '/';
        auto sweep = [&](const std::string& key, bool prefix) {
            bool hit = false;
            for (std::size_t i = 0; i < old_.entries.size(); ++i) {
                const std::string& n = decoded[i];
                if (n == key || (prefix && n.compare(0, key.size(), key) == 0)) {
                    deleted_[i] = true;
                    hit = true;
                }
            }
            return hit;
        };
        bool hit = folder ? sweep(name, true) : sweep(name, false);
        if (!hit && !folder) hit = sweep(name + "/", true);
        if (!hit && !Warn(11, name)) return 255;
        any = any || hit;
        if (Send(19, name + "|") == 255) return 255;
    }
    if (!any) return 11;
    for (std::size_t i = 0; i < old_.entries.size(); ++i)
        if (!deleted_[i]) out_.push_back({int(i), -1});
    changed_ = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Writing

void Run::Fill() {
    const std::size_t maxJobs = std::size_t(threads_) * 16 + 4;
    const std::size_t maxBytes = std::size_t(threads_) * (8u << 20) + (8u << 20);
    while (schedItem_ < out_.size() && jobs_.size() < maxJobs && inflightBytes_ < maxBytes) {
        const OutItem& it = out_[schedItem_];
        if (it.add < 0 || adds_[it.add].isDir) {
            ++schedItem_;
            schedOffset_ = 0;
            continue;
        }
        AddItem& a = adds_[it.add];
        auto job = std::make_unique<Job>();
        job->src = &a.src;
        job->level = o_.level;
        job->whole = a.src.size <= kWholeMax;
        job->offset = schedOffset_;
        job->length = job->whole ? std::size_t(a.src.size)
                                 : std::size_t(std::min<std::uint64_t>(kBlockSize, a.src.size - schedOffset_));
        job->first = schedOffset_ == 0;
        job->last = schedOffset_ + job->length >= a.src.size;
        if (job->whole && !o_.password.empty()) {
            job->password = &o_.password;
            job->aes = o_.encryption == 1;
        }
        inflightBytes_ += job->length;
        if (job->last) {
            ++schedItem_;
            schedOffset_ = 0;
        } else {
            schedOffset_ += job->length;
        }
        pool_->Submit(job.get());
        jobs_.push_back(std::move(job));
    }
}

// Copies raw bytes of the old archive to the end of the new one, in stretches
// the disk writing can follow.
int Run::CopyPaced(std::uint64_t at, std::uint64_t n) {
    constexpr std::uint64_t kStretch = 32u << 20;
    while (n > 0) {
        std::uint64_t part = std::min(n, kStretch);
        if (!CopyRange(old_.fd, at, tmpFd_, part)) return errno == EIO ? 2 : WriteError();
        at += part;
        n -= part;
        pos_ += part;
        writeback_.Advance(pos_);
    }
    return 0;
}

int Run::CopyOld(int index) {
    const OldEntry& oe = old_.entries[index];
    CentralEntry e = oe.cd;
    e.offset = pos_;
    if (int rc = CopyPaced(oe.cd.offset, oe.span)) return rc;
    central_.push_back(std::move(e));
    return 0;
}

namespace {

std::uint32_t DosAttributes(const std::string& name, std::uint32_t mode, bool dir) {
    std::uint32_t a = dir ? 0x10 : 0x20;
    if (!(mode & 0222)) a |= 0x01;
    std::string last = name;
    if (!last.empty() && last.back() == '/') last.pop_back();
    last = LastComponent(last);
    if (!last.empty() && last[0] == '.') a |= 0x02;
    return a;
}

}  // namespace

// Fills in what every new entry shares: name flags, times, attributes, extra.
static void CommonFields(const Options& o, const AddItem& a, CentralEntry& e, std::string& localExtra) {
    e.name = a.name;
    if (o.opt26 && !IsAscii(a.name) && IsUtf8(a.name)) e.flags |= 0x800;
    ToDosTime(a.src.mtime.tv_sec, e.time, e.date);
    e.externalAttr = DosAttributes(a.name, a.mode, a.isDir);
    if (o.opt28) {
        e.madeBy = (3 << 8) | 30;
        e.externalAttr |= std::uint32_t(a.mode & 0xFFFF) << 16;
    } else {
        e.madeBy = 20;
    }
    if (o.opt21 && a.src.mtime.tv_sec >= INT32_MIN && a.src.mtime.tv_sec <= INT32_MAX) {
        std::string ut;
        Put16(ut, 0x5455);
        Put16(ut, 5);
        ut.push_back(1);
        Put32(ut, std::uint32_t(std::int32_t(a.src.mtime.tv_sec)));
        e.extra += ut;
        localExtra += ut;
    }
}

int Run::WriteFolder(AddItem& a) {
    CentralEntry e;
    std::string extra;
    CommonFields(o_, a, e, extra);
    e.needed = 10;
    e.offset = pos_;
    std::string h;
    Put32(h, kLocalSig);
    Put16(h, 10);
    Put16(h, e.flags);
    Put16(h, 0);
    Put16(h, e.time);
    Put16(h, e.date);
    Put32(h, 0);
    Put32(h, 0);
    Put32(h, 0);
    Put16(h, std::uint32_t(e.name.size()));
    Put16(h, std::uint32_t(extra.size()));
    h += e.name;
    h += extra;
    if (!WriteAll(tmpFd_, h.data(), h.size())) return WriteError();
    pos_ += h.size();
    writeback_.Advance(pos_);
    central_.push_back(std::move(e));
    return 0;
}

int Run::WriteAdded(AddItem& a, std::size_t index) {
    const Limits& lim = CurrentLimits();
    if (Progress(12, a, 0, index) == 255) return 255;
    std::uint64_t start = pos_;
    CentralEntry e;
    std::string extra;
    CommonFields(o_, a, e, extra);
    bool encrypt = !o_.password.empty();
    // A file that may not fit 32-bit sizes gets zip64 sizes in its local
    // header from the start (deflate can grow incompressible data slightly).
    bool local64 = a.src.size + a.src.size / 64 + 65536 >= lim.size;
    bool split = a.src.size > kWholeMax;
    // AES-256 (with a password, when chosen) needs no check byte.
    bool aes = encrypt && o_.encryption == 1;
    bool ae2 = aes && a.src.size < kAesNoCrcBelow;
    // A split, traditionally encrypted file's CRC is known only at its end,
    // so its check byte comes from the time and the sizes follow the data.
    bool descriptor = split && encrypt && !aes;

    int level = o_.level;
    std::uint16_t flags = e.flags;
    if (encrypt) flags |= 1;
    if (descriptor) flags |= 8;
    if (level == 3) flags |= 2;
    if (level == 1) flags |= 4;

    std::string head;
    std::size_t headerFlagsAt = 6, methodAt = 8;
    Put32(head, kLocalSig);
    Put16(head, aes ? 51 : local64 ? 45 : 20);
    Put16(head, flags);
    Put16(head, aes ? 99 : level == 0 ? 0 : 8);
    Put16(head, e.time);
    Put16(head, e.date);
    Put32(head, 0);
    Put32(head, local64 ? 0xFFFFFFFFu : 0);
    Put32(head, local64 ? 0xFFFFFFFFu : 0);
    Put16(head, std::uint32_t(e.name.size()));
    std::string lextra;
    if (local64) {
        Put16(lextra, 0x0001);
        Put16(lextra, 16);
        Put64(lextra, 0);
        Put64(lextra, 0);
    }
    lextra += extra;
    // The real method sits in the AES extra field (5 bytes into its data).
    std::size_t aesMethodAt = 0;
    if (aes) {
        aesMethodAt = lextra.size() + 4 + 5;
        lextra += AesExtra(level == 0 ? 0 : 8, ae2);
    }
    Put16(head, std::uint32_t(lextra.size()));
    head += e.name;
    std::size_t zip64At = head.size() + 4;
    aesMethodAt += head.size();
    head += lextra;

    std::uint32_t crc = 0;
    std::uint64_t csize = 0, done = 0;
    bool stored = level == 0;
    bool failed = false;
    int failCode = 0;
    std::unique_ptr<ZipCrypto> crypto;
    std::unique_ptr<AesEncryptor> aesSplit;  // a file of several jobs, encrypted here
    bool headWritten = false;

    for (;;) {
        Fill();
        Job* job = jobs_.front().get();
        pool_->Wait(job);
        std::unique_ptr<Job> owned = std::move(jobs_.front());
        jobs_.pop_front();
        inflightBytes_ -= owned->length;
        bool last = owned->last;
        if (!failed && owned->error) {
            failed = true;
            failCode = owned->error;
        }
        if (!failed) {
            if (!headWritten) {
                if (owned->whole) stored = owned->stored;
                head[aes ? aesMethodAt : methodAt] = stored ? 0 : 8;
                if (stored) {
                    // Stored data carries no deflate level bits.
                    flags &= ~6;
                    head[headerFlagsAt] = char(flags & 0xFF);
                }
                if (!WriteAll(tmpFd_, head.data(), head.size())) return WriteError();
                headWritten = true;
                if (descriptor) {
                    crypto = std::make_unique<ZipCrypto>(o_.password);
                    unsigned char h12[12];
                    crypto->Header(static_cast<unsigned char>(e.time >> 8), h12);
                    if (!WriteAll(tmpFd_, h12, 12)) return WriteError();
                    csize += 12;
                }
                if (aes && !owned->whole) {
                    aesSplit = std::make_unique<AesEncryptor>(o_.password);
                    const std::string& h = aesSplit->Header();
                    if (!WriteAll(tmpFd_, h.data(), h.size())) return WriteError();
                    csize += h.size();
                }
            }
            if (crypto) crypto->Encrypt(owned->out.data(), owned->out.size());
            if (aesSplit) aesSplit->Encrypt(owned->out.data(), owned->out.size());
            if (!WriteAll(tmpFd_, owned->out.data(), owned->out.size())) return WriteError();
            csize += owned->out.size();
            writeback_.Advance(start + head.size() + csize);
            crc = owned->first ? owned->crc : std::uint32_t(crc32_combine(crc, owned->crc, z_off_t(owned->length)));
            done += owned->length;
            if (!last && Progress(12, a, done, index) == 255) return 255;
        }
        if (last) break;
    }

    if (failed) {
        // Nothing of a file that could not be read whole goes in: cut back to
        // where its entry began, and keep the entry it would have replaced.
        if (failCode == 4) return 4;
        if (ftruncate(tmpFd_, off_t(start)) != 0 || lseek(tmpFd_, off_t(start), SEEK_SET) < 0)
            return WriteError();
        pos_ = start;
        writeback_.Advance(pos_);
        if (!Warn(2, a.src.path)) return 255;
        if (!o_.opt29) return 18;
        if (a.replaces >= 0) return CopyOld(a.replaces);
        return 0;
    }

    if (aesSplit) {
        std::string code = aesSplit->Code();
        if (!WriteAll(tmpFd_, code.data(), code.size())) return WriteError();
        csize += code.size();
    }
    // AE-2 entries keep no CRC.
    if (ae2) crc = 0;
    std::uint64_t usize = a.src.size;
    if (!local64 && (csize >= lim.size || usize >= lim.size)) return 5;  // cannot happen: see local64
    if (descriptor) {
        std::string dd;
        Put32(dd, kDescriptorSig);
        Put32(dd, crc);
        if (local64) {
            Put64(dd, csize);
            Put64(dd, usize);
        } else {
            Put32(dd, std::uint32_t(csize));
            Put32(dd, std::uint32_t(usize));
        }
        if (!WriteAll(tmpFd_, dd.data(), dd.size())) return WriteError();
        pos_ = start + head.size() + csize + dd.size();
    } else {
        std::string fix;
        Put32(fix, crc);
        Put32(fix, local64 ? 0xFFFFFFFFu : std::uint32_t(csize));
        Put32(fix, local64 ? 0xFFFFFFFFu : std::uint32_t(usize));
        if (!PWriteAll(tmpFd_, fix.data(), fix.size(), start + 14)) return WriteError();
        if (local64) {
            std::string z;
            Put64(z, usize);
            Put64(z, csize);
            if (!PWriteAll(tmpFd_, z.data(), z.size(), start + zip64At)) return WriteError();
        }
        pos_ = start + head.size() + csize;
    }

    e.flags = flags;
    e.method = aes ? 99 : stored ? 0 : 8;
    e.needed = aes ? 51 : local64 ? 45 : (stored && !encrypt ? 10 : 20);
    if (aes) e.extra += AesExtra(stored ? 0 : 8, ae2);
    e.crc = crc;
    e.csize = csize;
    e.usize = usize;
    e.offset = start;
    central_.push_back(std::move(e));
    int answer = Progress(13, a, usize, index + 1);
    doneBytes_ += usize;
    if (answer == 255) return 255;
    return 0;
}

int Run::Write() {
    pool_ = std::make_unique<JobPool>(threads_);
    // Bytes in front of the old archive (a self-extractor) stay in front.
    if (old_.prefix > 0) {
        if (int rc = CopyPaced(0, old_.prefix)) return rc == 2 ? WriteError() : rc;
    }
    std::size_t index = 0;
    for (const OutItem& it : out_) {
        int rc = 0;
        if (it.old >= 0) {
            rc = CopyOld(it.old);
        } else if (adds_[it.add].isDir) {
            rc = WriteFolder(adds_[it.add]);
        } else {
            rc = WriteAdded(adds_[it.add], index++);
        }
        if (rc) return rc;
    }
    return Finish();
}

int Run::Finish() {
    std::string cd;
    std::uint64_t cdOffset = pos_;
    for (const CentralEntry& e : central_) {
        cd += BuildCentralRecord(e);
        if (cd.size() >= (4u << 20)) {
            if (!WriteAll(tmpFd_, cd.data(), cd.size())) return WriteError();
            pos_ += cd.size();
            cd.clear();
        }
    }
    if (!WriteAll(tmpFd_, cd.data(), cd.size())) return WriteError();
    pos_ += cd.size();
    std::string comment = o_.clearComment ? std::string() : o_.setComment ? o_.comment : old_.comment;
    std::string end = BuildEndRecords(central_.size(), cdOffset, pos_ - cdOffset, comment);
    if (!WriteAll(tmpFd_, end.data(), end.size())) return WriteError();
    pos_ += end.size();
    if (fsync(tmpFd_) != 0) return WriteError();
    return 0;
}

int Run::Go() {
    if (int rc = OpenArchive()) return Fatal(rc);
    bool commentRun = (o_.setComment || o_.clearComment);
    if (!archiveExists_ && (o_.deleteMode || (commentRun && o_.files.empty()))) return Fatal(13);
    if (archiveExists_ && access(archiveAbs_.c_str(), W_OK) != 0 && errno == EACCES) return Fatal(15);
    spanned_ = o_.spanning && IsRemovable(archiveAbs_);
    if (int rc = CreateTemp()) return Fatal(rc);

    int rc = 0;
    if (o_.deleteMode) {
        rc = PlanDelete();
    } else if (!o_.files.empty()) {
        rc = PlanAdd();
    } else {
        for (std::size_t i = 0; i < old_.entries.size(); ++i) out_.push_back({int(i), -1});
    }
    if (rc) return Fatal(rc);
    if (commentRun) {
        std::string next = o_.clearComment ? std::string() : o_.comment;
        if (next != old_.comment) changed_ = true;
    }
    if (!changed_) {
        // Nothing to change: the archive stays as it is (and a new one is
        // not created empty).
        if (!archiveExists_ && !o_.deleteMode) return Fatal(12);
        return 0;
    }

    rc = Write();
    pool_.reset();
    if (rc) return Fatal(rc);

    if (spanned_) {
        // Read by name; the descriptor keeps the file locked meanwhile.
        rc = WriteSpanned(tmpPath_, archiveAbs_, o_, cb_);
        if (rc) return rc;  // WriteSpanned reports its own errors
        return 0;
    }

    if (Send(25, o_.archive + "|") == 255) return Fatal(255);
    tmpFd_ = -1;
    tmpPath_.clear();
    if (int e = repl_.Commit()) return Fatal(e == EACCES ? 15 : e == ENOSPC || e == EDQUOT ? 14 : 1);
    if (unsigned long others = repl_.OtherNames())
        Send(27, o_.archive + "|" + std::to_string(others) + "|2|");
    Send(26, o_.archive + "|");
    return 0;
}

}  // namespace

int RunWith(const Options& o, ZipCallback cb, int threads) {
    Run run(o, cb, threads);
    return run.Go();
}

}  // namespace zipw
