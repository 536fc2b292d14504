// Cabinet writer: folders of none or MSZIP blocks, cabinet sets with folders
// continued across cabinets, temporary output moved into place at the end.
#include "engines/cab/cab_compress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/archive_replace.h"
#include "platform/file_util.h"

using namespace wycab;

namespace {

constexpr std::uint32_t kMaxFileSize = 0x7FFFFFFF;
// Uncompressed data of one folder stays below this, so every offset in it
// fits the 32-bit fields with room to spare.
constexpr std::uint32_t kMaxFolderData = 0x7FFF8000;
constexpr std::size_t kMaxStoredName = 255;
constexpr std::size_t kCopyChunk = 1 << 20;
// Room kept in every cabinet for the names of the next cabinet and disk,
// which are only known once the cabinet is full.
constexpr std::size_t kNextNamesRoom = 2 * 256;
// Smallest part of a data block left at the end of a cabinet when the
// block goes on in the next one.
constexpr std::size_t kMinPiece = 16;
// Data blocks of one folder, counted over the whole set (a block split
// between two cabinets counts once): readers refuse more.
constexpr std::uint64_t kMaxFolderBlocks = 0xFFFF;

// A file whose data is in the open folder and not yet recorded in a
// cabinet (its data runs on beyond what has been written).
struct FolderFile {
    std::string name;
    std::uint32_t start = 0, size = 0;
    std::uint16_t date = 0, time = 0, attribs = 0;
    bool listed = false;  // recorded in an earlier cabinet as going on
};

struct FolderRecord {
    std::uint64_t spoolOffset = 0;
    std::uint16_t blocks = 0, type = 0;
};

struct FileRecord {
    std::string name;
    std::uint32_t size = 0, offset = 0;
    std::uint16_t folder = 0, date = 0, time = 0, attribs = 0;
};

// A cabinet written in full, waiting under its temporary name beside the
// real file of its name (which may be a link) for the end of the set.
struct Written {
    std::unique_ptr<CWYArchiveReplacement> file;
};

void DosTimeOf(std::int64_t t, std::uint16_t& date, std::uint16_t& tm) {
    std::time_t tt = static_cast<std::time_t>(t);
    struct tm lt {};
    localtime_r(&tt, &lt);
    int year = std::clamp(lt.tm_year + 1900, 1980, 2107);
    date = std::uint16_t(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    tm = std::uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
}

// One MSZIP data block: "CK" and a complete raw deflate stream of the `n`
// bytes at `data`, primed with `dict` (the data before them in the folder).
bool MszipBlock(z_stream& z, bool& zReady, const unsigned char* dict, std::size_t dictLength,
                const unsigned char* data, std::uint32_t n, std::vector<unsigned char>& block) {
    if (!zReady) {
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        zReady = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    if (dictLength > 0 && deflateSetDictionary(&z, dict, uInt(dictLength)) != Z_OK) return false;
    block.resize(2 + deflateBound(&z, n));
    block[0] = 'C';
    block[1] = 'K';
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = n;
    z.next_out = block.data() + 2;
    z.avail_out = uInt(block.size() - 2);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
    block.resize(block.size() - z.avail_out);
    return true;
}

// Blocks compressed ahead at once (see Precompute): the input read in one go.
constexpr std::size_t kBlocksAhead = 8;

}  // namespace

struct WYCabCompContext {
    WYCAB_ERF* erf = nullptr;
    WYCAB_FILEPLACED placed = nullptr;
    WYCAB_FILEOPS ops;
    WYCAB_CCAB ccab;
    void* user = nullptr;
    WYCAB_GETNEXTCAB getNext = nullptr;
    WYCAB_STATUS status = nullptr;
    std::uint32_t blockLimit = kMaxBlockUncompressed;

    // The cabinet being filled.
    std::string spoolPath;
    int spool = -1;
    std::uint64_t spoolSize = 0;
    std::vector<FolderRecord> folders;
    std::vector<FileRecord> files;
    std::uint64_t fileBytes = 0;  // size of the file records so far
    std::string prevCab, prevDisk;
    int cabNumber = 1;

    // The open folder.
    bool folderOpen = false;
    bool folderInCab = false;   // has a record in the cabinet being filled
    std::uint16_t folderType = 0;
    z_stream z{};
    bool zReady = false;
    std::vector<unsigned char> dict, pending, out;
    std::deque<std::vector<unsigned char>> ready;  // blocks of `pending` compressed ahead
    std::uint32_t folderTotal = 0;    // data added to the folder
    std::uint32_t folderEmitted = 0;  // data written out in blocks
    bool folderContinued = false;     // went on from an earlier cabinet
    std::vector<FolderFile> folderFiles;

    std::vector<Written> written;
    bool failed = false;

    bool Fail(int oper, int type = 0) {
        failed = true;
        if (erf) {
            erf->oper = oper;
            erf->type = type;
            erf->error = true;
        }
        return false;
    }

    // ---- sizes ----
    std::uint64_t HeaderSize(bool withNext, const std::string& next, const std::string& nextDisk) const {
        std::uint64_t h = kHeaderFixed;
        if (HasReserve()) h += 4 + ccab.cbReserveCFHeader;
        if (!prevCab.empty()) h += prevCab.size() + 1 + prevDisk.size() + 1;
        if (withNext) h += next.size() + 1 + nextDisk.size() + 1;
        return h;
    }
    bool HasReserve() const {
        return ccab.cbReserveCFHeader || ccab.cbReserveCFFolder || ccab.cbReserveCFData;
    }
    std::uint64_t FolderRecordSize() const { return kFolderFixed + ccab.cbReserveCFFolder; }
    static std::uint64_t FileRecordSize(const std::string& name) { return kFileFixed + name.size() + 1; }
    // What the cabinet would take if `extra` bytes of data went in now.
    std::uint64_t Projected(std::uint64_t extra) const {
        std::uint64_t s = HeaderSize(false, {}, {}) + kNextNamesRoom +
                          (folders.size() + (folderInCab ? 0 : 1)) * FolderRecordSize() + fileBytes +
                          spoolSize + extra;
        for (const FolderFile& f : folderFiles) s += FileRecordSize(f.name);
        return s;
    }
    // Whether a file with this name may join the open folder.  Once the
    // folder went on into this cabinet it takes no more files: readers only
    // know the files of a continued folder from the cabinet where it began.
    // Otherwise the records of the folder's files must leave room for the
    // first part of a block at the end of the cabinet, or, while the folder
    // has nothing in this cabinet, let its first block fit an empty one.
    bool FileFits(const std::string& name) const {
        if (folderContinued) return false;
        const std::uint64_t head = kDataFixed + ccab.cbReserveCFData;
        const std::uint64_t record = FileRecordSize(name);
        if (folderInCab) return Projected(head + kMinPiece + record) <= ccab.cb;
        std::uint64_t empty = kHeaderFixed + (HasReserve() ? 4 + ccab.cbReserveCFHeader : 0) +
                              std::strlen(ccab.szCab) + 1 + std::strlen(ccab.szDisk) + 1 + kNextNamesRoom +
                              FolderRecordSize() + record + head + blockLimit + blockLimit / 8 + 64;
        for (const FolderFile& f : folderFiles) empty += FileRecordSize(f.name);
        return empty <= ccab.cb;
    }
    std::uint64_t BlocksFor(std::uint64_t data) const { return (data + blockLimit - 1) / blockLimit; }
    bool CabinetEmpty() const { return folders.empty() && files.empty() && spoolSize == 0; }

    // ---- the spool ----
    bool OpenSpool() {
        char path[4096];
        if (!ops.tempfile(ccab.szCabPath, path, sizeof path)) return Fail(WYCABC_TEMP_FILE, errno);
        spoolPath = path;
        spool = ops.open(path, O_RDWR | O_TRUNC, 0600);
        if (spool < 0) return Fail(WYCABC_TEMP_FILE, errno);
        return true;
    }
    bool ResetSpool() {
        if (ops.seek(spool, 0, SEEK_SET) != 0 || ::ftruncate(spool, 0) != 0) return Fail(WYCABC_TEMP_FILE, errno);
        spoolSize = 0;
        return true;
    }

    // ---- files into the cabinet ----
    void Record(const FolderFile& f, bool contNext) {
        bool contPrev = f.listed;
        std::uint16_t idx = contPrev && contNext ? kFolderContinuedPrevAndNext
                            : contPrev           ? kFolderContinuedFromPrev
                            : contNext           ? kFolderContinuedToNext
                                                 : std::uint16_t(folders.size() - 1);
        files.push_back({f.name, f.size, f.start, idx, f.date, f.time, f.attribs});
        fileBytes += FileRecordSize(f.name);
        if (placed) placed(&ccab, f.name.c_str(), f.size, contPrev, user);
    }
    // Records the files whose data is all written (`all`: every file of the
    // folder, which is complete).
    void RecordFiles(bool all) {
        if (!folderInCab && !folderFiles.empty() && all) {
            folders.push_back({spoolSize, 0, folderType});  // empty files only
            folderInCab = true;
        }
        std::vector<FolderFile> keep;
        for (const FolderFile& f : folderFiles) {
            std::uint64_t end = std::uint64_t(f.start) + f.size;
            bool done = all || (f.size ? end <= folderEmitted : f.start < folderEmitted);
            if (done && folderInCab) {
                Record(f, false);
            } else {
                keep.push_back(f);
            }
        }
        folderFiles.swap(keep);
    }

    // ---- data blocks ----
    bool Compress(const unsigned char* data, std::uint32_t n, std::vector<unsigned char>& block) {
        block.clear();
        if (folderType == kCompNone) {
            block.assign(data, data + n);
            return true;
        }
        if (!ready.empty()) {
            // Made by Precompute from these very bytes.
            block.swap(ready.front());
            ready.pop_front();
            return true;
        }
        if (!MszipBlock(z, zReady, dict.data(), dict.size(), data, n, block)) return Fail(WYCABC_MCI_FAIL);
        return true;
    }

    // Compresses the blocks `pending` holds (whole blocks only, or with the
    // last part-block too) ahead of EmitBlock, on two threads.  A block
    // depends only on its own bytes and the 32 KiB of the folder before
    // them, all known already, so the blocks of a run can be made at once;
    // EmitBlock then takes them in order, and the cabinet is the same byte
    // for byte.
    bool Precompute(bool withPart) {
        if (folderType == kCompNone || !ready.empty()) return true;
        std::vector<std::pair<std::size_t, std::uint32_t>> spans;  // start in pending, length
        std::size_t at = 0;
        for (; at + blockLimit <= pending.size(); at += blockLimit) spans.emplace_back(at, blockLimit);
        if (withPart && at < pending.size()) spans.emplace_back(at, std::uint32_t(pending.size() - at));
        if (spans.size() < 2 || std::thread::hardware_concurrency() < 2) return true;
        std::vector<std::vector<unsigned char>> made(spans.size());
        std::vector<char> ok(spans.size(), 0);
        auto run = [&](z_stream& zs, bool& zsReady, std::size_t first) {
            std::vector<unsigned char> joined;
            for (std::size_t i = first; i < spans.size(); i += 2) {
                const std::size_t start = spans[i].first;
                const unsigned char* d = pending.data() + start - std::min<std::size_t>(start, kMaxBlockUncompressed);
                std::size_t dl = std::min<std::size_t>(start, kMaxBlockUncompressed);
                if (dl < kMaxBlockUncompressed && !dict.empty()) {
                    // The dictionary reaches back into the folder's earlier data.
                    std::size_t older = std::min(dict.size(), kMaxBlockUncompressed - dl);
                    joined.assign(dict.end() - std::ptrdiff_t(older), dict.end());
                    joined.insert(joined.end(), pending.begin(), pending.begin() + std::ptrdiff_t(start));
                    d = joined.data();
                    dl = joined.size();
                }
                ok[i] = MszipBlock(zs, zsReady, d, dl, pending.data() + start, spans[i].second, made[i]);
            }
        };
        std::thread helper([&] {
            z_stream zs{};
            bool zsReady = false;
            try {
                run(zs, zsReady, 1);
            } catch (...) {
            }
            if (zsReady) deflateEnd(&zs);
        });
        try {
            run(z, zReady, 0);
        } catch (...) {
            helper.join();
            return Fail(WYCABC_ALLOC_FAIL);
        }
        helper.join();
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (!ok[i]) {
                ready.clear();
                return Fail(WYCABC_MCI_FAIL);
            }
            ready.push_back(std::move(made[i]));
        }
        return true;
    }
    // Whether emitting the folder's blocks may wait until several are
    // waiting: only far from the cabinet's size limit, where no decision
    // about files and cabinets depends on blocks not yet written.
    bool MayWait() const {
        return folderType != kCompNone &&
               Projected(2 * pending.size() + 2 * kBlocksAhead * blockLimit + (1u << 20)) < ccab.cb;
    }

    bool WriteBlock(const unsigned char* data, std::size_t size, std::uint32_t uncompressed) {
        // The count field is 16-bit.
        if (folders.back().blocks == 0xFFFF) return Fail(WYCABC_CAB_FORMAT_LIMIT);
        std::vector<unsigned char> head(kDataFixed + ccab.cbReserveCFData, 0);
        Put16(&head[4], std::uint32_t(size));
        Put16(&head[6], uncompressed);
        std::uint32_t sum = Checksum(data, size, 0);
        Put32(&head[0], Checksum(&head[4], 4, sum));
        if (ops.write(spool, head.data(), head.size()) != static_cast<long long>(head.size()) ||
            ops.write(spool, data, size) != static_cast<long long>(size))
            return Fail(WYCABC_TEMP_FILE, errno);
        spoolSize += head.size() + size;
        folders.back().blocks++;
        return true;
    }

    // Compresses the next `n` bytes of the folder into a data block.  `last`:
    // nothing of this folder follows the block.
    //
    // A folder that goes on in the next cabinet always does so in the middle
    // of a data block: the cabinet ends with the first part of the block's
    // compressed bytes, recorded with an uncompressed size of 0, and the next
    // cabinet starts with the rest and the block's uncompressed size.  Readers
    // join the last block of a folder with the first block of its
    // continuation, so a block kept whole at the boundary would be lost.
    // A whole block is therefore only placed when room for such a first part
    // stays after it, and a file joins a folder only while its record leaves
    // that room (FileFits).
    bool EmitBlock(std::uint32_t n, bool last) {
        if (!Compress(pending.data(), n, out)) return false;
        const std::uint64_t head = kDataFixed + ccab.cbReserveCFData;
        const std::uint64_t tail = last ? 0 : head + kMinPiece;
        std::size_t done = 0;  // compressed bytes already in the previous cabinet
        if (!CabinetEmpty() && Projected(head + out.size() + tail) > ccab.cb) {
            if (!folderInCab) {
                // The folder has nothing in this cabinet yet: it starts in the next one.
                if (!NextCabinet(false)) return false;
            } else {
                // Every file of the folder not yet recorded is listed here
                // as going on, even one whose data all lies after the
                // boundary: readers take the files of a continued folder
                // from the cabinet where the folder began and drop the
                // copies in the next one.
                const std::uint64_t used = Projected(head);
                if (folderFiles.empty() || used + kMinPiece > ccab.cb || out.size() < 2)
                    return Fail(WYCABC_CAB_FORMAT_LIMIT);
                done = std::size_t(std::min<std::uint64_t>(ccab.cb - used, out.size() - 1));
                if (!WriteBlock(out.data(), done, 0) || !NextCabinet(true)) return false;
            }
        }
        if (Projected(head + (out.size() - done)) > ccab.cb) return Fail(WYCABC_CAB_FORMAT_LIMIT);
        if (!folderInCab) {
            folders.push_back({spoolSize, 0, folderType});
            folderInCab = true;
        }
        if (!WriteBlock(out.data() + done, out.size() - done, n)) return false;

        // The dictionary of the next block: the last 32 KiB of data.
        if (n >= kMaxBlockUncompressed) {
            dict.assign(pending.begin() + (n - kMaxBlockUncompressed), pending.begin() + n);
        } else {
            dict.insert(dict.end(), pending.begin(), pending.begin() + n);
            if (dict.size() > kMaxBlockUncompressed) dict.erase(dict.begin(), dict.end() - kMaxBlockUncompressed);
        }
        pending.erase(pending.begin(), pending.begin() + n);
        folderEmitted += n;
        RecordFiles(false);
        if (status && status(WYCABC_STATUS_FILE, std::uint32_t(out.size()), n, user) != 0)
            return Fail(WYCABC_USER_ABORT);
        return true;
    }

    // ---- cabinets ----
    // The cabinet is full: complete it with a pointer to the next one.  With
    // `split` the open folder goes on there, and so do its files.
    bool NextCabinet(bool split) {
        if (split) {
            for (FolderFile& f : folderFiles) {
                Record(f, true);
                f.listed = true;
            }
            folderContinued = true;
        }
        WYCAB_CCAB next = ccab;
        next.iCab = cabNumber;
        if (!getNext || !getNext(&next, std::uint32_t(std::min<std::uint64_t>(Projected(0), 0xFFFFFFFF)), user))
            return Fail(WYCABC_USER_ABORT);
        next.szCab[sizeof next.szCab - 1] = 0;
        next.szDisk[sizeof next.szDisk - 1] = 0;
        if (std::strcmp(next.szCab, ccab.szCab) == 0 || !next.szCab[0])
            return Fail(WYCABC_CAB_FORMAT_LIMIT);  // no set: the data does not fit one cabinet
        if (!WriteCabinet(true, next.szCab, next.szDisk)) return false;
        prevCab = ccab.szCab;
        prevDisk = ccab.szDisk;
        std::memcpy(ccab.szCab, next.szCab, sizeof ccab.szCab);
        std::memcpy(ccab.szDisk, next.szDisk, sizeof ccab.szDisk);
        ++cabNumber;
        folders.clear();
        files.clear();
        fileBytes = 0;
        folderInCab = false;
        return ResetSpool();
    }

    bool WriteCabinet(bool withNext, const std::string& next, const std::string& nextDisk) {
        const std::uint64_t header = HeaderSize(withNext, next, nextDisk);
        const std::uint64_t dataStart = header + folders.size() * FolderRecordSize() + fileBytes;
        const std::uint64_t total = dataStart + spoolSize;
        if (total > 0xFFFFFFFFull || files.size() > 0xFFFF || folders.size() > 0xFFFF)
            return Fail(WYCABC_CAB_FORMAT_LIMIT);
        std::vector<unsigned char> h(dataStart, 0);
        unsigned char* p = h.data();
        std::memcpy(p, "MSCF", 4);
        Put32(p + 8, std::uint32_t(total));
        Put32(p + 16, std::uint32_t(header + folders.size() * FolderRecordSize()));
        p[24] = 3;
        p[25] = 1;
        Put16(p + 26, std::uint32_t(folders.size()));
        Put16(p + 28, std::uint32_t(files.size()));
        std::uint16_t flags = (prevCab.empty() ? 0 : kFlagPrevCabinet) | (withNext ? kFlagNextCabinet : 0) |
                              (HasReserve() ? kFlagReservePresent : 0);
        Put16(p + 30, flags);
        Put16(p + 32, ccab.setID);
        Put16(p + 34, std::uint32_t(cabNumber - 1));
        std::size_t at = kHeaderFixed;
        if (HasReserve()) {
            Put16(p + at, ccab.cbReserveCFHeader);
            p[at + 2] = std::uint8_t(ccab.cbReserveCFFolder);
            p[at + 3] = std::uint8_t(ccab.cbReserveCFData);
            at += 4 + ccab.cbReserveCFHeader;
        }
        auto putString = [&](const std::string& s) {
            std::memcpy(p + at, s.c_str(), s.size() + 1);
            at += s.size() + 1;
        };
        if (!prevCab.empty()) {
            putString(prevCab);
            putString(prevDisk);
        }
        if (withNext) {
            putString(next);
            putString(nextDisk);
        }
        for (const FolderRecord& f : folders) {
            Put32(p + at, std::uint32_t(dataStart + f.spoolOffset));
            Put16(p + at + 4, f.blocks);
            Put16(p + at + 6, f.type);
            at += FolderRecordSize();
        }
        for (const FileRecord& f : files) {
            Put32(p + at, f.size);
            Put32(p + at + 4, f.offset);
            Put16(p + at + 8, f.folder);
            Put16(p + at + 10, f.date);
            Put16(p + at + 12, f.time);
            Put16(p + at + 14, f.attribs);
            at += kFileFixed;
            putString(f.name);
        }

        std::string final = std::string(ccab.szCabPath) + ccab.szCab;
        // Beside its real file (one file system for the rename), with the
        // mode of the file it replaces or of any new file.
        auto file = std::make_unique<CWYArchiveReplacement>();
        if (int e = file->Resolve(final)) return Fail(WYCABC_CAB_FILE, e);
        if (file->Create() < 0) return Fail(WYCABC_CAB_FILE, errno);
        // The writing goes through the host's file operations, which close
        // their descriptor; a set may have many parts waiting, so none keeps
        // one afterwards.
        const int fd = ::dup(file->Fd());
        if (fd < 0) return Fail(WYCABC_CAB_FILE, errno);
        written.push_back({std::move(file)});
        bool ok = ops.write(fd, h.data(), h.size()) == static_cast<long long>(h.size());
        if (ok && ops.seek(spool, 0, SEEK_SET) != 0) ok = false;
        std::vector<unsigned char> buf(std::min<std::uint64_t>(kCopyChunk, std::max<std::uint64_t>(spoolSize, 1)));
        for (std::uint64_t left = spoolSize; ok && left > 0;) {
            std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
            if (ops.read(spool, buf.data(), want) != static_cast<long long>(want)) {
                ok = false;
                break;
            }
            ok = ops.write(fd, buf.data(), want) == static_cast<long long>(want);
            left -= want;
        }
        int err = errno;
        if (ops.close(fd) != 0) ok = false;
        written.back().file->CloseFile();
        if (!ok) return Fail(WYCABC_CAB_FILE, err);
        if (status && status(WYCABC_STATUS_CABINET, 0, std::uint32_t(total), user) == -1)
            return Fail(WYCABC_USER_ABORT);
        return true;
    }

    bool CloseFolder() {
        if (!folderOpen) return true;
        if (!Precompute(true)) return false;
        while (!pending.empty()) {
            const bool last = pending.size() <= blockLimit;
            if (!EmitBlock(std::uint32_t(std::min<std::size_t>(pending.size(), blockLimit)), last)) return false;
        }
        RecordFiles(true);
        folderOpen = false;
        folderInCab = false;
        dict.clear();
        if (status && status(WYCABC_STATUS_FOLDER, folderTotal, folderTotal, user) != 0)
            return Fail(WYCABC_USER_ABORT);
        folderTotal = folderEmitted = 0;
        folderContinued = false;
        return true;
    }

    void Discard() {
        if (spool >= 0) {
            ops.close(spool);
            spool = -1;
        }
        if (!spoolPath.empty()) {
            ops.remove(spoolPath.c_str());
            spoolPath.clear();
        }
        written.clear();  // each removes its temporary file
    }

    ~WYCabCompContext() {
        if (zReady) deflateEnd(&z);
        Discard();
    }
};

namespace {

int DefaultOpenInfo(const char* path, std::uint16_t* date, std::uint16_t* time, std::uint16_t* attribs,
                    void*) {
    int h = WY_CabPosixFileOps().open(path, O_RDONLY, 0);
    if (h < 0) return -1;
    struct stat st {};
    if (::fstat(h, &st) != 0) {
        ::close(h);
        return -1;
    }
    DosTimeOf(st.st_mtime, *date, *time);
    *attribs = (st.st_mode & 0222) ? 0 : 0x01;
    return h;
}

bool Usable(WYCabCompContext* c) { return c && !c->failed; }

}  // namespace

WYCabCompContext* WY_CabCompCreate(WYCAB_ERF* erf, WYCAB_FILEPLACED placed, WYCAB_ALLOC_FN, WYCAB_FREE_FN,
                                   const WYCAB_FILEOPS* ops, const WYCAB_CCAB* ccab, void* user) {
    if (erf) *erf = WYCAB_ERF{};
    auto fail = [&](int code) -> WYCabCompContext* {
        if (erf) *erf = WYCAB_ERF{code, errno, true};
        return nullptr;
    };
    if (!ccab || !ccab->szCab[0]) return fail(WYCABC_CAB_FILE);
    auto* c = new (std::nothrow) WYCabCompContext;
    if (!c) return fail(WYCABC_ALLOC_FAIL);
    c->erf = erf;
    c->placed = placed;
    c->ops = WY_CabPosixFileOps();
    if (ops) {
        const WYCAB_FILEOPS& o = *ops;
        if (o.open) c->ops.open = o.open;
        if (o.read) c->ops.read = o.read;
        if (o.write) c->ops.write = o.write;
        if (o.close) c->ops.close = o.close;
        if (o.seek) c->ops.seek = o.seek;
        if (o.remove) c->ops.remove = o.remove;
        if (o.tempfile) c->ops.tempfile = o.tempfile;
    }
    c->ccab = *ccab;
    c->ccab.szCab[sizeof c->ccab.szCab - 1] = 0;
    c->ccab.szCabPath[sizeof c->ccab.szCabPath - 1] = 0;
    c->ccab.szDisk[sizeof c->ccab.szDisk - 1] = 0;
    if (c->ccab.cbReserveCFHeader > 60000 || c->ccab.cbReserveCFFolder > 255 || c->ccab.cbReserveCFData > 255) {
        delete c;
        return fail(WYCABC_CAB_FORMAT_LIMIT);
    }
    // Blocks must fit an empty cabinet; small maximum sizes get small blocks.
    const std::uint64_t room = c->ccab.cb > 4096 ? c->ccab.cb - 4096 : 0;
    c->blockLimit = std::uint32_t(std::min<std::uint64_t>(kMaxBlockUncompressed, room * 9 / 10));
    if (c->blockLimit < 512) {
        delete c;
        return fail(WYCABC_CAB_FORMAT_LIMIT);
    }
    if (!c->OpenSpool()) {
        delete c;
        return nullptr;
    }
    c->user = user;
    return c;
}

bool WY_CabCompAddFile(WYCabCompContext* c, const char* source, const char* storedName, bool,
                       WYCAB_GETNEXTCAB getNext, WYCAB_STATUS status, WYCAB_GETOPENINFO openInfo,
                       unsigned compressionType) {
    if (!Usable(c) || !source || !storedName) return c ? c->Fail(WYCABC_OPEN_SRC) : false;
    c->getNext = getNext;
    c->status = status;
    if (compressionType > kCompMszip) return c->Fail(WYCABC_BAD_COMPR_TYPE);

    FolderFile f;
    f.name = storedName;
    std::replace(f.name.begin(), f.name.end(), '/', '\\');
    if (f.name.empty() || f.name.size() > kMaxStoredName) return c->Fail(WYCABC_CAB_FORMAT_LIMIT);
    if (std::any_of(f.name.begin(), f.name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        f.attribs |= kAttrNameIsUtf8;

    std::uint16_t attribs = 0;
    int h = openInfo ? openInfo(source, &f.date, &f.time, &attribs, c->user)
                     : DefaultOpenInfo(source, &f.date, &f.time, &attribs, c->user);
    if (h < 0) return c->Fail(WYCABC_OPEN_SRC, errno);
    f.attribs |= attribs & 0x7F;
    struct Closer {
        WYCabCompContext* c;
        int h;
        ~Closer() { c->ops.close(h); }
    } closer{c, h};
    long long size = c->ops.seek(h, 0, SEEK_END);
    if (size < 0 || c->ops.seek(h, 0, SEEK_SET) != 0) return c->Fail(WYCABC_READ_SRC, errno);
    // The format's sizes and offsets are 32-bit: refuse, never wrap.
    if (size > static_cast<long long>(kMaxFileSize)) return c->Fail(WYCABC_CAB_FORMAT_LIMIT, EFBIG);
    f.size = std::uint32_t(size);
    if (c->BlocksFor(f.size) > kMaxFolderBlocks) return c->Fail(WYCABC_CAB_FORMAT_LIMIT, EFBIG);

    if (c->folderOpen && (c->folderType != compressionType || c->folderTotal >= c->ccab.cbFolderThresh ||
                          std::uint64_t(c->folderTotal) + f.size > kMaxFolderData ||
                          c->BlocksFor(std::uint64_t(c->folderTotal) + f.size) > kMaxFolderBlocks ||
                          !c->FileFits(f.name)))
        if (!c->CloseFolder()) return false;
    if (c->files.size() + c->folderFiles.size() >= 0xFFFF) return c->Fail(WYCABC_CAB_FORMAT_LIMIT);
    if (!c->folderOpen) {
        c->folderOpen = true;
        c->folderType = std::uint16_t(compressionType);
        c->folderTotal = c->folderEmitted = 0;
        c->folderContinued = false;
        c->dict.clear();
        c->pending.clear();
    }
    f.start = c->folderTotal;
    c->folderFiles.push_back(f);

    // Read a few blocks at a time: the data waiting for its block then
    // never grows beyond a few blocks, so taking a block off its front stays
    // cheap, and they are compressed together.  Far from the cabinet's
    // limit, blocks wait until a few are there, even across files.
    const std::size_t ahead = kBlocksAhead * c->blockLimit;
    std::vector<unsigned char> buf(std::min<std::size_t>(ahead, std::max<std::uint32_t>(f.size, 1)));
    std::uint64_t left = f.size;
    while (left > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(left, buf.size()));
        long long r = c->ops.read(h, buf.data(), want);
        if (r != static_cast<long long>(want)) return c->Fail(WYCABC_READ_SRC, r < 0 ? errno : 0);
        left -= want;
        c->pending.insert(c->pending.end(), buf.data(), buf.data() + want);
        if (c->pending.size() < c->blockLimit || (c->pending.size() < ahead && c->MayWait())) continue;
        if (!c->Precompute(false)) return false;
        while (c->pending.size() >= c->blockLimit)
            if (!c->EmitBlock(c->blockLimit, false)) return false;
    }
    // A file that grew while it was read is taken at the size first seen.
    c->folderTotal += f.size;
    return true;
}

bool WY_CabCompFlushFolder(WYCabCompContext* c, WYCAB_GETNEXTCAB getNext, WYCAB_STATUS status) {
    if (!Usable(c)) return false;
    c->getNext = getNext;
    c->status = status;
    return c->CloseFolder();
}

bool WY_CabCompFlushCabinet(WYCabCompContext* c, bool getNextCab, WYCAB_GETNEXTCAB getNext,
                            WYCAB_STATUS status) {
    if (!Usable(c)) return false;
    c->getNext = getNext;
    c->status = status;
    if (!c->CloseFolder()) return false;
    if (getNextCab) return c->NextCabinet(false);
    if (!c->WriteCabinet(false, {}, {})) return false;
    // Every cabinet is complete: move them to their names.
    for (std::size_t i = 0; i < c->written.size(); ++i) {
        if (int err = c->written[i].file->Commit()) {
            // Names already moved stay (they are whole cabinets); the rest go.
            c->written.erase(c->written.begin(), c->written.begin() + std::ptrdiff_t(i));
            return c->Fail(WYCABC_CAB_FILE, err);
        }
    }
    c->written.clear();
    return true;
}

bool WY_CabCompDestroy(WYCabCompContext* c) {
    if (!c) return false;
    delete c;
    return true;
}
