// CVOTarFile: listing and extraction of tar archives.
#include "formats/tar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/safe_links.h"
#include "formats/tar_header.h"
#include "formats/tar_write_queue.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgCannotOpen = 420;      // "Cannot open archive."
constexpr unsigned kMsgReadError = 425;       // "Error reading the archive!"
constexpr unsigned kMsgCorrupt = 446;         // "The archive might be corrupt. ... continue opening ...?"
constexpr unsigned kMsgCannotCreate = 447;    // "Cannot create file: %1!s! ... continue extracting ...?"
constexpr unsigned kMsgTruncated = 448;       // "... The following file will be truncated: %1!s! ..."
constexpr unsigned kMsgWriteError = 452;      // "Error: cannot write to the output file!"

// Big enough that a 1 GiB archive costs few system calls, and that many
// small entries, headers and data, come in one read.
constexpr std::size_t kCopyBuffer = 1 << 20;

}  // namespace

CVOTarFile::CVOTarFile() {
    hasEncryptedItems = 0;
    capabilities = WY_CAN_EXTRACT | WY_CAN_TEST;
}

WY_ARCH_TYPE* CVOTarFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"Tar"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOTarFile); };
    t->filter = WY_LoadString(1586);
    t->className = "CVOTarFile";
    return t;
}

void CVOTarFile::_ListThread() {
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(fileName, &fileSize);
    if (fd < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    wytar::PaxGlobals globals;
    wytar::HeaderReadAhead ahead;
    std::uint64_t pos = 0;
    bool hunting = false;  // after a bad header the user chose to go on: look for the next one

    while (!abortFlag) {
        wytar::TarEntry e;
        std::uint64_t badAt = pos;
        wytar::ReadStatus rs = wytar::ReadTarEntry(fd, pos, fileSize, globals, e, &badAt, &ahead);
        if (rs == wytar::ReadStatus::End) break;
        if (rs == wytar::ReadStatus::IoError) {
            ReportError(WY_LoadString(kMsgReadError));
            break;
        }
        if (rs == wytar::ReadStatus::BadHeader) {
            if (!hunting) {
                if (AskYesNo(WY_LoadString(kMsgCorrupt)) != WY_IDYES) {
                    errorFlag = 1;
                    break;
                }
                hunting = true;
            }
            pos = badAt + wytar::kBlock;
            continue;
        }
        if (rs != wytar::ReadStatus::Entry) {
            // Cut inside a header or meta record, or an entry that cannot be.
            if (hunting) break;
            if (AskYesNo(WY_LoadString(kMsgCorrupt)) != WY_IDYES) errorFlag = 1;
            break;
        }
        hunting = false;

        // Item name and folder from the stored name.  Names that normalise
        // to nothing ("./", "../") name the destination itself: not listed.
        CWYPath full = e.name;
        const bool endsWithSep = !full.empty() && (full.back() == '/' || full.back() == '\\');
        WY_NormalizePath(full);
        while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
        while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
        if (!full.empty()) {
            auto item = std::make_unique<CWYItem>();
            item->name = full;
            item->name.CutPath();
            item->path = full;
            item->path.CutFile();
            item->isFolder = (e.IsDirectory() || endsWithSep) ? 1 : 0;
            item->size = item->isFolder ? 0 : e.size;
            item->packedSize = item->isFolder ? 0 : e.storedSize;
            item->time = CWYTime(e.mtime);
            item->attributes = e.mode;
            item->handlerData = static_cast<std::int64_t>(e.firstOffset);
            AddItem(std::move(item));
        }
        if (e.truncated) {
            // The data of the last entry is cut short: the archive is damaged.
            if (AskYesNo(WY_LoadString(kMsgCorrupt)) != WY_IDYES) errorFlag = 1;
            break;
        }
        pos = e.nextOffset;
    }
    ::close(fd);
}

void CVOTarFile::_ExtThread() {
    totalBytes = 0;
    doneBytes = 0;
    extracted.clear();
    folderStamps.Clear();
    for (unsigned long id : extractIds)
        if (id < items.size() && !items[id]->isFolder) totalBytes += items[id]->size;

    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    // Entries are extracted in the archive's order.  This thread reads the
    // headers, a little at a time, and makes the files; a second one fills
    // plain files with their data, read in large pieces.  What this thread
    // writes itself (sparse files, a cut last entry) comes through `in`.
    wytar::HeaderReadAhead heads, in(kCopyBuffer);
    {
        CVOTarWriteQueue queue(fd);
        writer = &queue;
        writeErrorShown = false;
        struct Done {
            CVOTarWriteQueue*& w;
            ~Done() { w = nullptr; }
        } done{writer};
        for (unsigned long n = 0; n < extractIds.size(); ++n) {
            if (abortFlag || queue.Failed()) break;
            if (extractIds[n] >= items.size()) continue;
            if (!UnTarFile(n, items[extractIds[n]].get(), fd, static_cast<std::uint64_t>(st.st_size), heads, in)) {
                if (!abortFlag) errorFlag = 1;
                break;
            }
        }
        if (abortFlag) queue.Cancel();
        if (!SettleWrites() && !abortFlag) errorFlag = 1;
    }
    folderStamps.Apply(Output());
    ::close(fd);
}

namespace {

// An entry's name as the listing files it: "./a//b" => "a/b".
std::string EntryKey(const std::string& stored) {
    CWYPath full = stored;
    WY_NormalizePath(full);
    while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
    while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    return full;
}

}  // namespace

bool CVOTarFile::CannotCreate(const CWYPath& target, const CWYItem& item, unsigned why) {
    return EntryFailed(item.FullName(), why, WY_FormatString(kMsgCannotCreate, {target}));
}

bool CVOTarFile::UnTarFile(unsigned long n, CWYItem* item, int fd, std::uint64_t fileSize,
                           wytar::HeaderReadAhead& heads, wytar::HeaderReadAhead& in) {
    CWYPath target;
    GetFullExtPath(n, target);
    target.ToBackSlash();

    wytar::TarEntry e;
    wytar::PaxGlobals globals;  // the item keeps the time the listing settled on
    if (item->handlerData < 0 ||
        wytar::ReadTarEntry(fd, static_cast<std::uint64_t>(item->handlerData), fileSize, globals, e, nullptr, &heads) !=
            wytar::ReadStatus::Entry) {
        ReportError(WY_LoadString(kMsgReadError));
        return false;
    }
    // Folders are made without ever passing through a link; devices and
    // FIFOs are never written.
    CWYPath leaf = target;
    leaf.CutPath();
    CWYBeneath& dest = Output();
    std::string rel;
    if (!dest.Relative(target, rel)) return CannotCreate(target, *item);
    const mode_t mode = static_cast<mode_t>((e.mode & 0777) | S_IRUSR | S_IWUSR);
    int out = -1;
    if (e.IsRegular() && !item->isFolder && !leaf.empty()) {
        // Made with its folders and its mode in one call where nothing is
        // yet; only what is already there goes through the overwrite
        // question, then is replaced.
        out = dest.CreateFile(rel, mode, true);
        if (out < 0 && errno == EEXIST) {
            // What is there may be a file still being filled.
            if (!SettleWrites()) return false;
            if (!ManualOverWrite(target, n)) {
                doneBytes += e.size;
                return !abortFlag;
            }
            out = dest.CreateFile(rel, mode);
        }
        if (out < 0) return CannotCreate(target, *item);
        if (writer && !e.sparse && e.dataOffset + e.storedSize <= fileSize) {
            writer->Push({out, rel, e.dataOffset, e.storedSize, static_cast<std::int64_t>(item->time.GetTime())});
            extracted[item->FullName()] = target;
            doneBytes += e.storedSize;
            ShowProgress(item->name);
            return true;
        }
        return WriteFile(e, *item, rel, target, fd, in, out);
    }
    if (!dest.MakeFolders(rel, item->isFolder != 0)) return CannotCreate(target, *item);
    if (item->isFolder) {
        if (!rel.empty())
            folderStamps.Note(rel, static_cast<std::int64_t>(item->time.GetTime()), e.mode);
        return true;
    }
    if (leaf.empty()) return true;
    if (!e.IsRegular() && !e.IsSymlink() && !e.IsHardLink()) return true;

    if (!ManualOverWrite(target, n)) {
        doneBytes += e.size;
        return !abortFlag;
    }
    if (e.IsSymlink()) {
        // Made only when it stays inside the destination; otherwise the
        // user hears of it and the extraction may go on without it.
        WYLinkResult made = WY_MakeSymlinkInside(Output(), target, e.linkName);
        if (made != WYLinkResult::Created)
            return CannotCreate(target, *item,
                                made == WYLinkResult::Outside ? WY_ENTRY_LINK_OUTSIDE : WY_ENTRY_CANNOT_CREATE);
        extracted[item->FullName()] = target;
        return true;
    }
    if (e.IsHardLink()) {
        // The linked file must be whole: it may be copied.
        if (!SettleWrites()) return false;
        std::string key = EntryKey(e.linkName);
        auto done = extracted.find(key);
        if (done != extracted.end()) {
            WYLinkResult made = WY_MakeHardLinkInside(Output(), target, done->second);
            if (made != WYLinkResult::Created)
                return CannotCreate(target, *item,
                                    made == WYLinkResult::Outside ? WY_ENTRY_LINK_OUTSIDE : WY_ENTRY_CANNOT_CREATE);
            extracted[item->FullName()] = target;
            return true;
        }
        // The linked entry was not extracted this time: its data, read
        // from its own (earlier) entry, goes here.
        const CWYItem* source = nullptr;
        for (long i = static_cast<long>(item->index) - 1; i >= 0 && !source; --i)
            if (!items[static_cast<std::size_t>(i)]->isFolder && items[static_cast<std::size_t>(i)]->FullName() == key)
                source = items[static_cast<std::size_t>(i)].get();
        wytar::TarEntry data;
        wytar::PaxGlobals g;
        if (!source || source->handlerData < 0 ||
            wytar::ReadTarEntry(fd, static_cast<std::uint64_t>(source->handlerData), fileSize, g, data, nullptr, &heads) !=
                wytar::ReadStatus::Entry ||
            !data.IsRegular())
            return CannotCreate(target, *item);
        data.mode = e.mode;
        e = data;
    }
    out = dest.CreateFile(rel, static_cast<mode_t>((e.mode & 0777) | S_IRUSR | S_IWUSR));
    if (out < 0) return CannotCreate(target, *item);
    return WriteFile(e, *item, rel, target, fd, in, out);
}

bool CVOTarFile::WriteFile(const wytar::TarEntry& e, const CWYItem& item, const std::string& rel,
                           const CWYPath& target, int fd, wytar::HeaderReadAhead& in, int out) {
    bool shortRead = false;
    bool ok = CopyData(e, fd, in, out, item.name, shortRead);
    if (ok && !shortRead) {
        // The time goes on through the open file: no second look-up of the
        // path, which could meanwhile lead elsewhere.
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(item.time.GetTime());
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::futimens(out, times);
    }
    if (::close(out) != 0) ok = false;
    if (!ok) {
        (void)Output().Remove(rel);
        if (abortFlag) return false;
        ReportError(WY_LoadString(kMsgWriteError));
        return false;
    }
    extracted[item.FullName()] = target;
    if (shortRead) {
        return EntryFailed(item.FullName(), WY_ENTRY_CORRUPT, WY_FormatString(kMsgTruncated, {target}));
    }
    return true;
}

bool CVOTarFile::SettleWrites() {
    if (!writer) return true;
    writer->Wait();
    for (const std::string& rel : writer->TakeUnfinished()) (void)Output().Remove(rel);
    if (!writer->Failed()) return true;
    if (!writeErrorShown && !abortFlag) {
        writeErrorShown = true;
        ReportError(WY_LoadString(kMsgWriteError));
    }
    return false;
}

void CVOTarFile::ShowProgress(const CWYPath& name) {
    float f = totalBytes ? static_cast<float>(static_cast<double>(doneBytes) / static_cast<double>(totalBytes)) : 1.0f;
    Feedback()->Progress(std::min(f, 1.0f), name);
}

// Copies the entry's data to `out`: a plain file in one run, a sparse file
// chunk by chunk at its offsets, the holes left as zeros.  False on a write
// error or an abort; `shortRead` when the archive ends early.
bool CVOTarFile::CopyData(const wytar::TarEntry& e, int fd, wytar::HeaderReadAhead& in, int out,
                          const CWYPath& name, bool& shortRead) {
    std::vector<wytar::SparseChunk> runs = e.sparse ? e.map
                                                    : std::vector<wytar::SparseChunk>{{0, e.storedSize}};
    std::uint64_t src = e.dataOffset;
    auto progress = [&] { ShowProgress(name); };
    for (const wytar::SparseChunk& run : runs) {
        if (e.sparse && ::lseek(out, static_cast<off_t>(run.offset), SEEK_SET) < 0) return false;
        std::uint64_t left = run.length;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBuffer));
            const unsigned char* data = nullptr;
            long long r = in.View(fd, src, want, data);
            if (r <= 0) {
                shortRead = true;
                break;
            }
            if (!WY_WriteAll(out, data, static_cast<std::size_t>(r))) return false;
            src += static_cast<std::uint64_t>(r);
            left -= static_cast<std::uint64_t>(r);
            doneBytes += static_cast<std::uint64_t>(r);
            progress();
            if (abortFlag) return false;
        }
        if (shortRead) break;
    }
    if (e.sparse && !shortRead && ::ftruncate(out, static_cast<off_t>(e.size)) != 0) return false;
    if (e.storedSize == 0) progress();
    return true;
}

// Reads every entry again, header and data, writing nothing.  Tar keeps a
// checksum for headers only: an entry is sound when its header reads and
// all its data is there.
void CVOTarFile::_TestThread() {
    std::uint64_t fileSize = 0;
    int fd = WY_OpenForReading(fileName, &fileSize);
    if (fd < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    totalBytes = doneBytes = 0;
    for (const auto& it : items)
        if (!it->isFolder) totalBytes += it->size;
    wytar::HeaderReadAhead in(kCopyBuffer);
    for (const auto& it : items) {
        if (abortFlag) break;
        if (it->handlerData < 0) continue;
        wytar::TarEntry e;
        wytar::PaxGlobals globals;
        wytar::ReadStatus rs =
            wytar::ReadTarEntry(fd, static_cast<std::uint64_t>(it->handlerData), fileSize, globals, e, nullptr, &in);
        if (rs == wytar::ReadStatus::IoError) {
            ReportError(WY_LoadString(kMsgReadError));
            break;
        }
        bool sound = rs == wytar::ReadStatus::Entry && !e.truncated;
        for (std::uint64_t at = e.dataOffset, left = sound ? e.storedSize : 0; left > 0 && !abortFlag;) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBuffer));
            const unsigned char* data = nullptr;
            long long r = in.View(fd, at, want, data);
            if (r <= 0) {
                sound = false;
                break;
            }
            at += static_cast<std::uint64_t>(r);
            left -= static_cast<std::uint64_t>(r);
            doneBytes += static_cast<std::uint64_t>(r);
            Feedback()->Progress(totalBytes ? std::min(1.0f, static_cast<float>(static_cast<double>(doneBytes) /
                                                                                static_cast<double>(totalBytes)))
                                            : 1.0f,
                                 it->name);
        }
        if (!sound && !abortFlag && feedback) feedback->OnTest_Error(it->FullName(), 1);
    }
    ::close(fd);
}
