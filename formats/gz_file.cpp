// CVOGzFile: listing, extraction and .tgz creation.
//
// The gzip header (RFC 1952):
//
//   0   ID1 0x1F     4  MTIME (4, little-endian; 0 = none)
//   1   ID2 0x8B     8  XFL
//   2   CM           9  OS
//   3   FLG
//
// and the last 8 bytes of the file are CRC32 and ISIZE (the uncompressed
// size modulo 2^32, of the last member only).  ISIZE is only shown in the
// listing; extraction never relies on it.
#include "formats/gz_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "core/archive_replace.h"
#include "formats/gzip_writer.h"
#include "formats/stored_name.h"
#include "formats/tar_header.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgCannotCreateArchive = 400;
constexpr unsigned kMsgNotArchive = 401;       // "The file does not appear to be a valid archive."
constexpr unsigned kMsgCannotOpenFile = 407;   // "Cannot open one of the files. ... continue?"
constexpr unsigned kMsgCannotOpen = 420;       // "Cannot open archive."
constexpr unsigned kMsgReadError = 425;        // "Error reading the archive!"
constexpr unsigned kMsgWriteDest = 435;        // "Error writing to the destination file!"
constexpr unsigned kMsgReadSource = 438;       // "Error reading one of or more of the files ..."
constexpr unsigned kMsgCannotCreate = 449;     // "Cannot create the file: %1!s!"
constexpr unsigned kMsgMultiPart = 450;
constexpr unsigned kMsgEncrypted = 451;
constexpr unsigned kMsgNameTooLong = 1628;

// Flag bits as this format's writers of old used them.
constexpr unsigned char kFlagContinuation = 0x02;
constexpr unsigned char kFlagEncrypted = 0x20;

// zlib's own buffer and our chunk: large, so that a big file streams at
// the speed of inflate rather than of system calls.
constexpr unsigned kZlibBuffer = 1 << 18;
constexpr std::size_t kChunk = 1 << 20;

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

CVOGzFile::CVOGzFile() {
    hasEncryptedItems = 0;
    capabilities = WY_CAN_ADD | WY_CAN_EXTRACT | WY_CAN_TEST | WY_CAN_SAVEPATH | WY_CAN_SAVERELPATH;
}

WY_ARCH_TYPE* CVOGzFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"GZ", "TGZ"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOGzFile); };
    t->filter = WY_LoadString(1582);
    t->className = "CVOGzFile";
    return t;
}

int CVOGzFile::IsSupported(unsigned long flags) {
    if ((flags & WY_CAN_ADD) && !items.empty()) return 0;
    return (flags & capabilities) ? 1 : 0;
}

void CVOGzFile::_ListThread() {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    unsigned char head[10];
    unsigned char trailer[4];
    // The smallest gzip file is a 10-byte header, an empty deflate block and
    // the 8-byte trailer.
    bool ok = WY_PReadAll(fd, head, sizeof head, 0) && head[0] == 0x1F && head[1] == 0x8B &&
              st.st_size >= 18 && WY_PReadAll(fd, trailer, sizeof trailer, static_cast<std::uint64_t>(st.st_size) - 4);
    ::close(fd);
    if (!ok) {
        ReportError(WY_LoadString(kMsgNotArchive));
        return;
    }
    if (head[3] & kFlagContinuation) {
        ReportError(WY_LoadString(kMsgMultiPart));
        return;
    }
    if (head[3] & kFlagEncrypted) {
        ReportError(WY_LoadString(kMsgEncrypted));
        return;
    }

    auto item = std::make_unique<CWYItem>();
    CWYPath name = fileName;
    name.CutPath();
    CWYPath ext = name;
    ext.GetExt();
    name.CutExt();
    if (WY_EqualNoCase(ext, "tgz")) name += ".tar";
    // A file called just ".gz" still needs a name to extract to.
    if (name.empty()) name = "unnamed";
    item->name = name;
    item->size = Le32(trailer);
    item->packedSize = static_cast<std::uint64_t>(st.st_size);
    // MTIME 0 means the writer recorded no time; the file's own time is the
    // best there is then.
    std::uint32_t mtime = Le32(head + 4);
    item->time = CWYTime(mtime ? static_cast<std::int64_t>(mtime) : static_cast<std::int64_t>(st.st_mtime));
    item->isFolder = 0;
    AddItem(std::move(item));
}

void CVOGzFile::_ExtThread() {
    if (items.empty() || extractIds.empty()) return;
    // There is one item; whatever was queued, it is the one extracted.
    extractIds[0] = 0;
    CWYItem* item = items[0].get();
    CWYPath target;
    GetFullExtPath(0, target);
    target.ToBackSlash();
    if (!MakeOutputFolders(target, false)) {
        ReportError(WY_FormatString(kMsgCannotCreate, {target}));
        return;
    }
    if (!ManualOverWrite(target, 0)) return;

    int inFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    gzFile gz = inFd >= 0 ? gzdopen(inFd, "rb") : nullptr;
    if (!gz) {
        if (inFd >= 0) ::close(inFd);
        ReportError(WY_LoadString(kMsgReadError));
        return;
    }
    gzbuffer(gz, kZlibBuffer);
    int out = CreateOutputFile(target);
    if (out < 0) {
        gzclose(gz);
        ReportError(WY_FormatString(kMsgCannotCreate, {target}));
        return;
    }

    std::vector<char> buf(kChunk);
    const double packed = item->packedSize ? static_cast<double>(item->packedSize) : 1.0;
    bool corrupt = false, writeFailed = false, first = true;
    for (;;) {
        int got = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
        if (got < 0) {
            corrupt = true;
            break;
        }
        // zlib copies a file that is not gzip data unchanged; that is not
        // an archive.
        if (first && gzdirect(gz)) {
            corrupt = true;
            break;
        }
        first = false;
        if (got == 0) break;
        if (!WY_WriteAll(out, buf.data(), static_cast<std::size_t>(got))) {
            writeFailed = true;
            break;
        }
        z_off_t pos = gzoffset(gz);
        float f = pos > 0 ? static_cast<float>(std::min(1.0, static_cast<double>(pos) / packed)) : 0.0f;
        Feedback()->Progress(f, item->name);
        if (abortFlag) {
            gzclose(gz);
            ::close(out);
            return;  // the partial file stays
        }
    }
    int zerr = Z_OK;
    gzerror(gz, &zerr);
    // gzclose reports a stream cut short (Z_BUF_ERROR) that gzread passed over.
    int closeResult = gzclose(gz);
    if (::close(out) != 0) writeFailed = true;
    if (!corrupt && (zerr != Z_OK || closeResult != Z_OK)) corrupt = true;
    // What was written of a member that fails its check (a size or CRC-32
    // that lies, data cut short) is not the file: it goes.
    if (writeFailed || corrupt) ::unlink(target.c_str());
    if (writeFailed) {
        ReportError(WY_FormatString(kMsgCannotCreate, {target}));
        return;
    }
    if (corrupt) {
        EntryFailedNotice(item->FullName(), WY_ENTRY_CORRUPT, WY_LoadString(kMsgNotArchive));
        return;
    }
    WY_SetFileTime(target, item->time.GetTime());
}

// Decodes every member to the end, zlib checking each CRC-32 and length,
// and writes nothing.
void CVOGzFile::_TestThread() {
    if (items.empty()) return;
    CWYItem* item = items[0].get();
    int inFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    gzFile gz = inFd >= 0 ? gzdopen(inFd, "rb") : nullptr;
    if (!gz) {
        if (inFd >= 0) ::close(inFd);
        ReportError(WY_LoadString(kMsgReadError));
        return;
    }
    gzbuffer(gz, kZlibBuffer);
    std::vector<char> buf(kChunk);
    const double packed = item->packedSize ? static_cast<double>(item->packedSize) : 1.0;
    bool corrupt = false, first = true;
    for (;;) {
        int got = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
        if (got < 0 || (first && gzdirect(gz))) {
            corrupt = true;
            break;
        }
        first = false;
        if (got == 0) break;
        z_off_t pos = gzoffset(gz);
        Feedback()->Progress(pos > 0 ? static_cast<float>(std::min(1.0, static_cast<double>(pos) / packed)) : 0.0f,
                             item->name);
        if (abortFlag) {
            gzclose(gz);
            return;
        }
    }
    int zerr = Z_OK;
    gzerror(gz, &zerr);
    if (gzclose(gz) != Z_OK || zerr != Z_OK) corrupt = true;
    if (corrupt && feedback) feedback->OnTest_Error(item->FullName(), 1);
}

// ---- creating a .tgz ----

std::string CVOGzFile::StoredName(const CWYPath& path) {
    return WY_AddedEntryName(path, GetNumber(WYV_STORE_FOLDERS) != 0, GetText(WYV_BASE_DIR));
}

bool CVOGzFile::WriteHeader(CWYGzipWriter& gz, const CWYPath& path, std::uint64_t size, std::int64_t mtime,
                            std::uint32_t mode, bool& skipped) {
    std::string name = StoredName(path);
    unsigned char block[wytar::kBlock];
    if (!wytar::BuildFileHeader(name, size, mtime, block, mode)) {
        if (AskYesNo(WY_FormatString(kMsgNameTooLong, {name})) == WY_IDYES) {
            skipped = true;
            return true;
        }
        return false;
    }
    if (!gz.Write(block, sizeof block)) {
        ReportError(WY_LoadString(kMsgWriteDest));
        return false;
    }
    tarBytes += sizeof block;
    return true;
}

bool CVOGzFile::WriteEnd(CWYGzipWriter& gz) {
    constexpr std::uint64_t kRecord = 20 * wytar::kBlock;
    std::uint64_t bytes = 2 * wytar::kBlock;
    bytes += (kRecord - (tarBytes + bytes) % kRecord) % kRecord;
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(bytes), 0);
    if (!gz.Write(zeros.data(), zeros.size())) {
        ReportError(WY_LoadString(kMsgWriteDest));
        return false;
    }
    tarBytes += bytes;
    return true;
}

bool CVOGzFile::WriteOutFile(CWYGzipWriter& gz, const CWYPath& path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return true;  // folders get no record
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return true;
    }
    if (fd < 0 || !S_ISREG(st.st_mode)) {
        // Unreadable, vanished, or not a plain file (a FIFO would block).
        if (fd >= 0) ::close(fd);
        if (AskYesNo(WY_LoadString(kMsgCannotOpenFile)) != WY_IDYES) return false;
        KeepSource(path);
        return true;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    bool skipped = false;
    // The permission bits go with the file; set-id and sticky bits do not.
    const std::uint32_t mode = static_cast<std::uint32_t>(st.st_mode) & 0777;
    if (!WriteHeader(gz, path, size, static_cast<std::int64_t>(st.st_mtime), mode, skipped) || skipped) {
        ::close(fd);
        if (skipped) KeepSource(path);
        return skipped;
    }

    std::vector<char> buf(kChunk);
    std::uint64_t left = size;
    bool ok = true;
    while (left > 0) {
        Feedback()->Progress(totalBytes ? static_cast<float>(std::min(1.0, static_cast<double>(doneBytes) /
                                                                               static_cast<double>(totalBytes)))
                                        : 0.0f,
                             path);
        if (abortFlag) {
            ok = false;
            break;
        }
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        ssize_t r = ::read(fd, buf.data(), want);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // The file shrank or cannot be read: its header promised more.
            errorFlag = 1;
            Feedback()->OnError(WY_LoadString(kMsgReadSource), 0, 0);
            ok = false;
            break;
        }
        std::size_t n = static_cast<std::size_t>(r);
        left -= n;
        doneBytes += n;
        if (left == 0 && size % wytar::kBlock != 0) {
            // Pad the last block with zeros.  (Counted from the file size:
            // a read may return less than asked at any point.)
            const std::size_t pad = wytar::kBlock - static_cast<std::size_t>(size % wytar::kBlock);
            if (n + pad > buf.size()) buf.resize(n + pad);
            std::fill(buf.begin() + static_cast<std::ptrdiff_t>(n),
                      buf.begin() + static_cast<std::ptrdiff_t>(n + pad), 0);
            n += pad;
        }
        if (!gz.Write(buf.data(), n)) {
            ReportError(WY_LoadString(kMsgWriteDest));
            ok = false;
            break;
        }
        tarBytes += n;
    }
    ::close(fd);
    return ok;
}

void CVOGzFile::_AddThread() {
    // The archive is written under a temporary name beside its final place
    // (the real file when the name is a link) and renamed only when
    // complete, so a failed or aborted add never leaves a partial archive or
    // destroys a file of the same name.  The blocks are written through a
    // descriptor of our own; the replacement's stays open and keeps the file
    // locked.
    CWYArchiveReplacement replacement;
    int fd = -1;
    if (replacement.Resolve(fileName) == 0) {
        WY_ReportStaleRemoved(Feedback(), fileName, replacement.RemoveStale());
        if (replacement.Create() >= 0) fd = ::dup(replacement.Fd());
    }
    const std::string temp = replacement.TempPath();
    if (fd < 0) {
        Feedback()->OnError(WY_LoadString(kMsgCannotCreateArchive), 0, 0);
        errorFlag = 1;
        return;
    }
    bool written = false;
    {
        // Level 1 fast, 3 best, anything else normal.
        const int level = static_cast<int>(std::min<unsigned long>(GetNumber(WYV_LEVEL), 4));
        CWYGzipWriter gz(fd, level, static_cast<int>(std::min(std::thread::hardware_concurrency(), 8u)));

        totalBytes = 0;
        doneBytes = 0;
        tarBytes = 0;
        for (const std::string& f : addFiles) {
            long long s = WY_GetFileSize(f);
            if (s > 0) totalBytes += static_cast<std::uint64_t>(s);
        }
        bool ok = true;
        for (const std::string& f : addFiles) {
            if (!WriteOutFile(gz, f)) {
                ok = false;
                break;
            }
        }
        if (ok && !WriteEnd(gz)) ok = false;
        if (!ok) {
            if (!abortFlag) errorFlag = 1;
        } else if (!gz.Finish()) {
            ReportError(WY_LoadString(kMsgWriteDest));
        } else {
            written = true;
        }
    }
    if (::close(fd) != 0) {
        if (written) ReportError(WY_LoadString(kMsgWriteDest));
        written = false;
    }
    if (!written) {
        // The replacement removes its temporary file.
        return;
    }
    // The gzip header's time is the time adding ended.
    int rw = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (rw >= 0) {
        std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
        unsigned char le[4] = {static_cast<unsigned char>(now), static_cast<unsigned char>(now >> 8),
                               static_cast<unsigned char>(now >> 16), static_cast<unsigned char>(now >> 24)};
        bool ok = ::pwrite(rw, le, 4, 4) == 4;
        if (::close(rw) != 0) ok = false;
        if (!ok) {
            ReportError(WY_LoadString(kMsgWriteDest));
            return;
        }
    }
    if (replacement.Commit() != 0) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }
    WY_ReportOtherNames(Feedback(), fileName, replacement.OtherNames());
}
