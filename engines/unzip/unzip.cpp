// The engine's options, the run, and locating the end-of-central-directory
// record.
//
// Locating the end record.  A zip file is read from its end: the end record
// (signature 0x06054b50, 22 bytes plus a comment of up to 65,535 bytes)
// says where the central directory is.  We search the file backwards in
// 16 KB chunks that overlap by the signature's 4 bytes, taking the earliest
// occurrence inside a chunk (Boyer-Moore-Horspool).  A candidate whose record
// and comment do not end exactly at the end of the file may be a signature
// inside some other data, so the search goes on in the bytes after it; when
// that finds nothing, the candidate stands.  The difference between where the
// record is and where the directory says it should be is the number of bytes
// in front of the archive (a self-extractor program); every offset read from
// the archive is corrected by it.
//
//   end record          offset  size
//     signature             0     4   0x06054b50
//     this disk             4     2
//     directory's disk      6     2
//     entries on disk       8     2
//     entries in total     10     2
//     directory size       12     4
//     directory offset     16     4
//     comment length       20     2
//
// Zip64: when a locator (0x07064b50, 20 bytes) precedes the end record, the
// zip64 end record (0x06064b50) it points to holds the 64-bit counts, sizes
// and offsets, which then replace the 16- and 32-bit ones.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "engines/unzip/split_set.h"
#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

Options g_options;
UNZIPCALLBACK g_callback = nullptr;
void* g_parentWindow = nullptr;
int g_lastError = 0;
RunState* g_run = nullptr;

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kSpanSig = 0x08074b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kChunk = 16384;
constexpr std::uint64_t kSpanTail = 70000;

bool IsRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Earliest position of the signature "PK\5\6" in [data, data + n), or -1
// (Boyer-Moore-Horspool with the skip table of a 4-byte pattern).
long FindSignature(const unsigned char* data, std::size_t n) {
    static const unsigned char pat[4] = {0x50, 0x4b, 0x05, 0x06};
    if (n < 4) return -1;
    std::size_t skip[256];
    for (std::size_t& s : skip) s = 4;
    for (std::size_t i = 0; i < 3; ++i) skip[pat[i]] = 3 - i;
    std::size_t i = 0;
    while (i + 4 <= n) {
        if (data[i + 3] == pat[3] && data[i] == pat[0] && data[i + 1] == pat[1] && data[i + 2] == pat[2])
            return static_cast<long>(i);
        i += skip[data[i + 3]];
    }
    return -1;
}

// The position of the signature in [start, end) nearest the end by chunks,
// earliest inside its chunk; -1 when none has room for a whole record.
std::int64_t SearchBackward(const ArchiveFile& file, std::uint64_t start, std::uint64_t end) {
    std::vector<unsigned char> buf(kChunk);
    std::uint64_t chunkEnd = end;
    while (chunkEnd > start && chunkEnd - start >= 4) {
        std::uint64_t chunkStart = chunkEnd - start > kChunk ? chunkEnd - kChunk : start;
        std::size_t len = static_cast<std::size_t>(chunkEnd - chunkStart);
        if (file.ReadAt(chunkStart, buf.data(), len) != len) return -1;
        std::size_t from = 0;
        while (from + 4 <= len) {
            long hit = FindSignature(buf.data() + from, len - from);
            if (hit < 0) break;
            std::uint64_t pos = chunkStart + from + static_cast<std::uint64_t>(hit);
            if (pos + kEndSize <= file.Size()) return static_cast<std::int64_t>(pos);
            from += static_cast<std::size_t>(hit) + 1;  // no room for a record: look further
        }
        if (chunkStart == start) break;
        chunkEnd = chunkStart + 4;  // overlap by the signature's length
    }
    return -1;
}

// Reads the zip64 end record named by a locator in front of the end record at
// `endPos`; fills the run's counts.  False when there is none.
bool ReadZip64End(std::uint64_t endPos) {
    RunState& r = *g_run;
    if (endPos < 20) return false;
    unsigned char loc[20];
    if (r.archive.ReadAt(endPos - 20, loc, 20) != 20 || Get32(loc) != kLocatorSig) return false;
    std::uint64_t stored = Get64(loc + 8);
    // The record is normally where the locator says; in front of a program
    // it is found just before the locator instead.
    unsigned char rec[56];
    std::uint64_t found = 0;
    bool ok = false;
    if (r.archive.ReadAt(stored, rec, 56) == 56 && Get32(rec) == kEnd64Sig &&
        stored + 12 + Get64(rec + 4) == endPos - 20) {
        found = stored;
        ok = true;
    } else if (endPos >= 20 + 56 && r.archive.ReadAt(endPos - 20 - 56, rec, 56) == 56 &&
               Get32(rec) == kEnd64Sig) {
        found = endPos - 20 - 56;
        ok = true;
    } else if (r.archive.ReadAt(stored, rec, 56) == 56 && Get32(rec) == kEnd64Sig) {
        found = stored;
        ok = true;
    }
    if (!ok) return false;
    r.zip64 = true;
    std::uint32_t thisDisk = Get32(rec + 16);
    r.dirDisk = Get32(rec + 20);
    r.entries = Get64(rec + 32);
    r.dirSize = Get64(rec + 40);
    r.dirOffset = Get64(rec + 48);
    if (thisDisk != 0) {
        r.multiDisk = true;
        r.currentDisk = r.lastDisk = thisDisk;
        r.correction = 0;
    } else {
        r.correction = static_cast<std::int64_t>(found) -
                       static_cast<std::int64_t>(r.dirOffset + r.dirSize);
    }
    return true;
}

void SendComment(std::uint64_t pos, std::uint16_t length) {
    RunState& r = *g_run;
    if (length == 0) return;
    std::string raw(length, '\0');
    std::size_t got = r.archive.ReadAt(pos, raw.data(), length);
    if (got < length) {
        raw.resize(got);
        Warning(kWarnCommentShort, std::string());
    }
    for (char& c : raw)
        if (c == '\0') c = ' ';
    std::string text = IsValidUtf8(raw) ? raw : LegacyToUtf8(raw);
    Send(UZ_MSG_COMMENT, r.archiveName + "|" + std::to_string(text.size()) + "|" + text);
}

}  // namespace

bool LocateEnd() {
    RunState& r = *g_run;
    bool searchingSet = false;  // asked for the last disk of a set
    for (;;) {
        const std::string& name = g_options.archive;
        if (!IsRegularFile(name)) {
            if (searchingSet) {
                AskDisk(0);
                continue;
            }
            Fatal(kFatalNotFound, name);
            return false;
        }
        int rc = r.archive.Open(name);
        if (rc != 0) {
            Fatal(rc, name);
            return false;
        }
        const std::uint64_t size = r.archive.Size();
        unsigned char head[4] = {0, 0, 0, 0};
        bool firstDisk = r.archive.ReadAt(0, head, 4) == 4 && Get32(head) == kSpanSig;
        std::uint64_t regionStart = firstDisk && size > kSpanTail ? size - kSpanTail : 0;

        std::int64_t candidate = -1;
        for (;;) {
            std::int64_t pos = SearchBackward(r.archive, regionStart, size);
            if (pos < 0) break;
            candidate = pos;
            unsigned char rec[kEndSize];
            r.archive.ReadAt(static_cast<std::uint64_t>(pos), rec, kEndSize);
            if (static_cast<std::uint64_t>(pos) + kEndSize + Get16(rec + 20) == size) break;
            regionStart = static_cast<std::uint64_t>(pos) + 1;
        }
        if (candidate < 0) {
            if (firstDisk) {
                r.archive.Close();
                searchingSet = true;
                AskDisk(0);
                continue;
            }
            Fatal(kFatalNoEnd, std::string());
            return false;
        }

        const std::uint64_t pos = static_cast<std::uint64_t>(candidate);
        unsigned char rec[kEndSize];
        r.archive.ReadAt(pos, rec, kEndSize);
        std::uint16_t thisDisk = Get16(rec + 4);
        r.dirDisk = Get16(rec + 6);
        r.entries = Get16(rec + 10);
        r.dirSize = Get32(rec + 12);
        r.dirOffset = Get32(rec + 16);
        if (thisDisk != 0) {
            r.multiDisk = true;
            r.currentDisk = r.lastDisk = thisDisk;
        } else {
            r.correction = static_cast<std::int64_t>(pos) -
                           static_cast<std::int64_t>(r.dirOffset + r.dirSize);
        }
        ReadZip64End(pos);
        r.splitSet = r.multiDisk && !searchingSet && HasSplitParts(name);
        SendComment(pos + kEndSize, Get16(rec + 20));
        return true;
    }
}

void AskDisk(std::uint32_t disk) {
    RunState& r = *g_run;
    if (r.splitSet) {
        // The part is a file beside the archive: asked for only while it is missing.
        std::uint32_t index = disk == 0 ? r.lastDisk : disk - 1;
        std::string part = SplitPartName(g_options.archive, index, r.lastDisk);
        for (;;) {
            r.archive.Close();
            if (r.archive.Open(part) == 0) {
                r.currentDisk = index;
                return;
            }
            std::string fields = r.archiveName + "|" + std::to_string(disk) + "|";
            if (g_callback) Send(UZ_MSG_DISK, fields);  // 255 stops the run
            else if (ConsoleDisk(static_cast<int>(disk)) != 1) Fatal(kFatalAbort);
        }
    }
    for (;;) {
        r.archive.Close();
        std::string fields = r.archiveName + "|" + std::to_string(disk) + "|";
        if (g_callback) {
            Send(UZ_MSG_DISK, fields);  // 255 stops the run
        } else if (ConsoleDisk(static_cast<int>(disk)) != 1) {
            Fatal(kFatalAbort);
        }
        if (r.archive.Open(g_options.archive) != 0) continue;
        if (disk != 0) {
            // A numbered disk is accepted when its label names it, or has no label.
            std::string label = VolumeLabel(g_options.archive);
            char number[16];
            std::snprintf(number, sizeof number, "%03u", disk);
            if (!label.empty() && label.find(number) == std::string::npos) continue;
            r.currentDisk = disk - 1;
        } else {
            r.currentDisk = r.lastDisk;
        }
        return;
    }
}

}  // namespace wyunzip

using namespace wyunzip;

namespace {

std::string FixArchiveName(std::string name) {
    std::size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find('.') != std::string::npos || (!last.empty() && last[0] == '-')) return name;
    // Unlike on systems with drive letters and an OEM code page, names without an
    // extension are common here: a file that exists is taken as it is.
    struct stat st{};
    if (::stat(name.c_str(), &st) == 0) return name;
    if (::stat((name + ".ZIP").c_str(), &st) != 0 && ::stat((name + ".zip").c_str(), &st) == 0)
        return name + ".zip";
    return name + ".ZIP";
}

}  // namespace

int UnzipSetArchive(const char* name) {
    if (!name || !*name) return 0;
    g_options.archive = FixArchiveName(name);
    return 1;
}

int UnzipSetCallback(UNZIPCALLBACK callback) {
    g_callback = callback;
    return 1;
}

int UnzipSetPassword(const char* password) {
    g_options.password = password ? password : "";
    g_options.hasPassword = password != nullptr && *password != '\0';
    return 1;
}

int UnzipSetOverwrite(int mode) {
    if (mode == UZ_OVERWRITE_ASK || mode == UZ_OVERWRITE_ALWAYS || mode == UZ_OVERWRITE_NEVER)
        g_options.overwrite = mode;
    return g_options.overwrite;
}

int UnzipSetAttributeMask(int mask) {
    if (mask >= 0 && mask <= 39) g_options.attributeMask = mask;
    return g_options.attributeMask;
}

int UnzipSetUseFolders(int flag) {
    g_options.useFolders = flag != 0;
    return g_options.useFolders ? 1 : 0;
}

int UnzipSetParentWindow(void* window) {
    g_parentWindow = window;
    return 1;
}

int UnzipSetExtractFolder(const char* folder) {
    if (!folder || !*folder) return 1;
    std::string f = folder;
    std::replace(f.begin(), f.end(), '\\', '/');
    if (f.back() != '/') f += '/';
    g_options.destination = f;
    return 1;
}

int UnzipSetInclude(const char* list) {
    g_options.include.clear();
    if (!list) return 1;
    std::string_view rest = list;
    while (!rest.empty()) {
        std::size_t bar = rest.find('|');
        std::string_view item = rest.substr(0, bar);
        if (!item.empty()) g_options.include.emplace_back(item);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return 1;
}

int UnzipSetListOnly(int flag) {
    g_options.listOnly = flag != 0;
    return 1;
}

int UnzipSetTestOnly(int flag) {
    g_options.testOnly = flag != 0;
    return 1;
}

int UnzipSetNameDecoder(UNZIPNAMEDECODER decoder) {
    g_options.nameDecoder = decoder;
    return 1;
}

int UnzipSetThreads(unsigned threads) {
    g_options.threads = threads;
    return 1;
}

void UnzipReset() { g_options = Options(); }

int UnzipGetError() { return g_lastError; }

int UnzipRun() {
    if (g_options.archive.empty()) return -1;
    RunState* run = nullptr;
    try {
        run = new RunState;
    } catch (const std::bad_alloc&) {
        UnzipReset();
        return -2;
    }
    static std::atomic<std::uint64_t> runs{0};
    run->serial = ++runs;
    g_run = run;
    g_lastError = 0;
    run->archiveName = g_options.archive;
    try {
        if (LocateEnd()) ProcessArchive();
    } catch (const RunStop&) {
        // The fatal message has been sent; a partly written file goes.
    } catch (const std::bad_alloc&) {
        try {
            Fatal(kFatalNoMemory);
        } catch (const RunStop&) {
        } catch (const std::bad_alloc&) {
            g_lastError = kFatalNoMemory;
        }
    }
    if (!run->partialOutput.empty()) ::unlink(run->partialOutput.c_str());
    int processed = run->processed;
    g_run = nullptr;
    delete run;
    UnzipReset();
    return processed;
}
