// Spanning an archive over removable disks.
//
// The complete archive is first built as one temporary file in the
// temporary folder; then it is laid out over as many disks as it needs: the
// first disk starts with the spanning signature, a disk is filled up to the
// space it offers, local headers and central records are never cut between
// disks, and each central record names the disk and the offset on that disk
// where its entry begins.  Between disks the caller is asked (message 20) to
// label the full disk with its number and put in the next one.  An archive
// that fits on the first disk is written as an ordinary one.
//
// "Removable" means that the archive's folder lies on a block device whose
// /sys/block entry says so.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

namespace {
std::string g_testMedium;
std::uint64_t g_testDiskBytes = 0;

std::string Folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

bool IsRemovable(const std::string& path) {
    std::string folder = Folder(path);
    if (!g_testMedium.empty())
        return folder == g_testMedium || folder.compare(0, g_testMedium.size() + 1, g_testMedium + "/") == 0;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return false;
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    char real[4096];
    if (!realpath(link, real)) return false;
    // A partition's "removable" flag lives on its parent device.
    for (std::string dir = real; dir.size() > 1; dir = Folder(dir)) {
        std::ifstream f(dir + "/removable");
        int v = 0;
        if (f >> v) return v == 1;
        if (dir == "/sys/devices" || dir == "/sys") break;
    }
    return false;
}

std::uint64_t SpanDiskBytes(const std::string& archive) {
    if (g_testDiskBytes) return g_testDiskBytes;
    struct statvfs vfs {};
    if (statvfs(Folder(archive).c_str(), &vfs) != 0) return 0;
    std::uint64_t bytes = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    // The archive of this name is replaced on each disk, so its space counts.
    struct stat st {};
    if (stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += std::uint64_t(st.st_size);
    return bytes;
}

namespace {

class Spanner {
public:
    Spanner(const std::string& archive, const Options& o, ZipCallback cb) : archive_(archive), o_(o), cb_(cb) {}
    ~Spanner() {
        if (fd_ >= 0) close(fd_);
    }
    int Open() {
        fd_ = open(archive_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return errno == EACCES || errno == EROFS ? 15 : 1;
        room_ = SpanDiskBytes(archive_);
        if (room_ < 1024) return 14;
        onDisk_ = 0;
        return 0;
    }
    // Makes sure `need` bytes that must not be cut fit on this disk.
    int Reserve(std::uint64_t need) {
        if (onDisk_ + need <= room_) return 0;
        return NextDisk();
    }
    int NextDisk() {
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            return errno == ENOSPC ? 14 : 1;
        }
        fd_ = -1;
        ++disk_;
        std::string msg = o_.archive + "|" + std::to_string(disk_) + "|";
        if (cb_ && (cb_(1, 20, msg.c_str()) & 0xFFFF) == 255) return 255;
        return Open();
    }
    // Writes bytes that may be cut between disks.
    int Put(int from, std::uint64_t at, std::uint64_t n) {
        while (n > 0) {
            if (onDisk_ >= room_) {
                if (int rc = NextDisk()) return rc;
            }
            std::uint64_t part = std::min(n, room_ - onDisk_);
            if (!CopyRange(from, at, fd_, part)) return errno == ENOSPC ? 14 : 1;
            onDisk_ += part;
            at += part;
            n -= part;
        }
        return 0;
    }
    int PutBytes(const std::string& s) {
        if (!WriteAll(fd_, s.data(), s.size())) return errno == ENOSPC ? 14 : 1;
        onDisk_ += s.size();
        return 0;
    }
    int Close() {
        if (fsync(fd_) != 0 || close(fd_) != 0) {
            fd_ = -1;
            return 1;
        }
        fd_ = -1;
        return 0;
    }
    std::uint32_t disk() const { return disk_; }
    std::uint64_t onDisk() const { return onDisk_; }

private:
    std::string archive_;
    const Options& o_;
    ZipCallback cb_;
    int fd_ = -1;
    std::uint32_t disk_ = 0;  // 0-based
    std::uint64_t room_ = 0, onDisk_ = 0;
};

}  // namespace

int WriteSpanned(const std::string& tmpPath, const std::string& archive, const Options& o, ZipCallback cb) {
    auto fatal = [&](int code) {
        if (cb) {
            std::string msg = o.archive + "||" + std::to_string(code) + "|";
            cb(1, 22, msg.c_str());
        }
        return code;
    };
    int in = open(tmpPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fatal(1);
    std::unique_ptr<int, void (*)(int*)> closer(&in, [](int* f) { close(*f); });
    OldArchive built;
    if (int rc = ReadArchive(in, built)) return fatal(rc == 4 ? 4 : 1);
    if (cb && (cb(1, 25, (o.archive + "|").c_str()) & 0xFFFF) == 255) return fatal(255);

    Spanner sp(archive, o, cb);
    int rc = sp.Open();
    if (!rc && built.fileSize <= SpanDiskBytes(archive)) {
        // One disk is enough: an ordinary archive.
        rc = sp.Put(in, 0, built.fileSize);
        if (!rc) rc = sp.Close();
        if (rc) return fatal(rc);
        if (cb) cb(1, 26, (o.archive + "|").c_str());
        return 0;
    }
    std::string sig;
    Put32(sig, kDescriptorSig);
    if (!rc) rc = sp.PutBytes(sig);
    std::vector<CentralEntry> central;
    for (const OldEntry& e : built.entries) {
        if (rc) break;
        unsigned char lh[30];
        if (pread(in, lh, 30, off_t(e.cd.offset)) != 30) {
            rc = 1;
            break;
        }
        std::uint64_t headLen = 30 + Get16(lh + 26) + Get16(lh + 28);
        if ((rc = sp.Reserve(headLen))) break;
        CentralEntry c = e.cd;
        c.disk = sp.disk();
        c.offset = sp.onDisk();
        rc = sp.Put(in, e.cd.offset, e.span);
        central.push_back(std::move(c));
    }
    std::uint32_t cdDisk = sp.disk();
    std::uint64_t cdOffset = sp.onDisk(), cdSize = 0, onLast = 0;
    for (std::size_t i = 0; i < central.size() && !rc; ++i) {
        std::string rec = BuildCentralRecord(central[i]);
        std::uint32_t before = sp.disk();
        if ((rc = sp.Reserve(rec.size()))) break;
        if (sp.disk() != before) onLast = 0;
        if (i == 0) {
            cdDisk = sp.disk();
            cdOffset = sp.onDisk();
        }
        rc = sp.PutBytes(rec);
        cdSize += rec.size();
        ++onLast;
    }
    if (!rc) {
        std::string end = BuildEndRecords(central.size(), cdOffset, cdSize, built.comment, sp.disk(),
                                          cdDisk, onLast);
        std::uint32_t before = sp.disk();
        if (!(rc = sp.Reserve(end.size()))) {
            if (sp.disk() != before) onLast = 0;  // the end records moved to a fresh disk
            end = BuildEndRecords(central.size(), cdOffset, cdSize, built.comment, sp.disk(), cdDisk,
                                  onLast);
            rc = sp.PutBytes(end);
        }
    }
    if (!rc) rc = sp.Close();
    if (rc) return fatal(rc);
    if (cb) cb(1, 26, (o.archive + "|").c_str());
    return 0;
}

}  // namespace zipw

namespace zipwriter_testing {
void SetSpanMedium(const char* folder, std::uint64_t diskBytes) {
    zipw::g_testMedium = folder ? folder : "";
    zipw::g_testDiskBytes = diskBytes;
}
}  // namespace zipwriter_testing
