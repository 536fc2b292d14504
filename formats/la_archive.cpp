// CVOLaArchive: listing, extraction, testing and adding over our libarchive layer.
#include "formats/la_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "core/archive_replace.h"
#include "core/new_folders.h"
#include "core/safe_links.h"
#include "engines/libarchive/la_writer.h"
#include "engines/libarchive/stream_decoder.h"
#include "formats/stored_name.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

using lareader::EntryType;
using lareader::Result;

namespace {

constexpr unsigned kMsgCannotCreateArchive = 400;
constexpr unsigned kMsgNotArchive = 401;       // "The file does not appear to be a valid archive."
constexpr unsigned kMsgCannotOpenFile = 407;   // "Cannot open one of the files. ... continue?"
constexpr unsigned kMsgCorrupt = 409;          // "At least one of the files is corrupt. ... continue?"
constexpr unsigned kMsgUnknownMethod = 416;    // "... unknown compression method. ... continue?"
constexpr unsigned kMsgCannotOpen = 420;       // "Cannot open archive."
constexpr unsigned kMsgCannotCreate = 421;     // "Cannot create one or more of the files ... continue?"
constexpr unsigned kMsgReadError = 425;        // "Error reading the archive!"
constexpr unsigned kMsgWriteError = 426;       // "Cannot write the file being extracted. ... continue?"
constexpr unsigned kMsgWriteDest = 435;        // "Error writing to the destination file!"
constexpr unsigned kMsgReadSource = 438;       // "Error reading one of or more of the files ..."
constexpr unsigned kMsgCorruptList = 446;      // "The archive might be corrupt. ... continue opening ...?"
constexpr unsigned kMsgHeadersEncrypted = 16605;
constexpr unsigned kMsgCannotDecrypt = 16606;
constexpr unsigned kMsgTooLarge = 16607;
constexpr unsigned kMsgCannotCopyEncrypted = 16609;
constexpr unsigned kMsgNotTestedEncrypted = 16610;
constexpr unsigned kMsgDamagedWalk = 16611;

// Codes handed to OnTest_Error: damaged data, and data that could not be checked.
constexpr unsigned kTestBadData = 2;
constexpr unsigned kTestUnchecked = 11;

constexpr std::size_t kCopyBuffer = 1 << 20;

// A stored name as the listing shows it: cleaned, no outer separators.
std::string CleanName(const std::string& stored) {
    CWYPath full = stored;
    WY_NormalizePath(full);
    while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
    while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    return full;
}

float Fraction(std::uint64_t done, std::uint64_t total) {
    if (!total) return 1.0f;
    return static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
}

}  // namespace

CVOLaArchive::CVOLaArchive(lareader::Family family) : m_family(family) {
    hasEncryptedItems = 0;
    // A compressed tar is decoded whole to be listed: extracting it in the
    // same walk saves decoding it again.
    extractsAsListed = family == lareader::Family::Stream;
    capabilities = WY_CAN_EXTRACT | WY_CAN_TEST;
    if (family == lareader::Family::SevenZip || family == lareader::Family::Stream)
        capabilities |= WY_CAN_ADD | WY_CAN_SAVEPATH | WY_CAN_SAVERELPATH;
}

int CVOLaArchive::IsSupported(unsigned long flags) {
    if (flags & (WY_CAN_ADD | WY_CAN_SAVEPATH | WY_CAN_SAVERELPATH)) {
        if (lawriter::KindForName(fileName) == lawriter::Kind::None) return 0;
        if (m_single) return 0;
    }
    return (flags & capabilities) ? 1 : 0;
}

std::string CVOLaArchive::SingleItemName() const {
    CWYPath name = fileName;
    name.CutPath();
    name.CutExt();
    // A file called just ".xz" still needs a name to extract to.
    if (name.empty()) name = "unnamed";
    return name;
}

bool CVOLaArchive::ReportResult(Result r, bool atOpen, const std::string& item) {
    // A failure of one named entry: a batch run names it and goes on.
    auto entryFailed = [&](unsigned why, unsigned question) {
        if (!item.empty()) return EntryFailed(CWYPath(item), why, WY_LoadString(question));
        if (AskYesNo(WY_LoadString(question)) == WY_IDYES) return true;
        errorFlag = 1;
        return false;
    };
    switch (r) {
    case Result::Ok:
    case Result::End:
        return true;
    case Result::NoMemory:
        // libarchive reserves what a header claims (a name or block of
        // gigabytes in a small file); failing to get it means the archive
        // lies, not that the program is broken: no crash report for it.
        ReportError(WY_LoadString(kMsgTooLarge));
        return false;
    case Result::OpenFailed:
        ReportError(WY_LoadString(atOpen ? kMsgCannotOpen : kMsgReadError));
        return false;
    case Result::NotArchive:
        ReportError(WY_LoadString(kMsgNotArchive));
        return false;
    case Result::Encrypted:
        if (atOpen) {
            ReportError(WY_LoadString(kMsgHeadersEncrypted));
            return false;
        }
        // No password helps: libarchive cannot decrypt these entries.
        return entryFailed(WY_ENTRY_CANNOT_DECRYPT, kMsgCannotDecrypt);
    case Result::Unsupported:
        if (atOpen) {
            ReportError(WY_LoadString(kMsgNotArchive));
            return false;
        }
        return entryFailed(WY_ENTRY_UNKNOWN_METHOD, kMsgUnknownMethod);
    case Result::TooLarge:
        ReportError(WY_LoadString(kMsgTooLarge));
        return false;
    case Result::Stopped:
        return false;
    case Result::Damaged:
        break;
    }
    if (atOpen) {
        ReportError(WY_LoadString(kMsgNotArchive));
        return false;
    }
    return entryFailed(WY_ENTRY_CORRUPT, kMsgCorrupt);
}

void CVOLaArchive::Progress(const std::string& name) {
    // A single compressed file whose size is not stored: how far the
    // archive file has been read.
    if (m_totalBytes == 0 && (m_single || ExtractingAsListed()) && (m_reader || m_decoder)) {
        const std::uint64_t read = m_reader ? m_reader->Position() : m_decoder->Position();
        Feedback()->Progress(Fraction(read, m_archiveBytes), name);
        return;
    }
    Feedback()->Progress(Fraction(m_doneBytes, m_totalBytes), name);
}

// ---- listing ----

CVOLaArchive::FileStamp CVOLaArchive::FileStamp::Of(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.valid = true;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

void CVOLaArchive::_ListThread() {
    hasEncryptedItems = 0;
    m_single = false;
    m_walkedClean = FileStamp{};
    const FileStamp before = FileStamp::Of(fileName);
    // Each entry extracted as soon as it is listed (ListAndExtractAll).
    const bool extracting = ExtractingAsListed();
    CWYPath dest;
    m_totalBytes = 0;
    m_doneBytes = 0;
    if (extracting && !OpenDestination(dest)) return;
    m_walk = Walk{};
    m_folders.Clear();
    m_walk.active = extracting;
    m_walk.dest = dest;
    // Folder entries too go again when the walk fails.
    m_walk.folders.KeepFolderEntries(false);
    lareader::Reader reader;
    Result r = reader.Open(fileName, m_family);
    if (r != Result::Ok) {
        ReportResult(r, true, {});
        return;
    }
    ReaderScope scope(*this, reader);
    std::int64_t ordinal = 0;
    lareader::Entry e;
    while (!abortFlag) {
        r = reader.Next(e);
        if (r == Result::End) break;
        if (r != Result::Ok) {
            if (items.empty()) {
                ReportResult(r, true, {});
            } else if (extracting || r == Result::Encrypted || r == Result::TooLarge || r == Result::NoMemory) {
                ReportResult(r, false, {});
            } else if (AskYesNo(WY_LoadString(kMsgCorruptList)) != WY_IDYES) {
                errorFlag = 1;
            }
            break;
        }
        const std::int64_t position = ordinal++;
        auto item = std::make_unique<CWYItem>();
        std::string full;
        if (reader.IsSingleFile()) {
            m_single = true;
            full = SingleItemName();
            // The size as the stream's headers store it; decoding the whole
            // stream to learn it would double the time of every extraction.
            std::uint64_t size = 0;
            if (!lareader::StoredStreamSize(fileName, size)) size = 0;
            e.size = size;
            struct stat st {};
            item->packedSize = ::stat(fileName.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            if (!e.mtime) e.mtime = static_cast<std::int64_t>(st.st_mtime);
        } else {
            full = CleanName(e.name);
            // "./" and the like name the destination itself: not listed.
            if (full.empty()) continue;
        }
        item->name = full;
        item->name.CutPath();
        item->path = full;
        item->path.CutFile();
        item->isFolder = e.type == EntryType::Folder ? 1 : 0;
        item->size = item->isFolder ? 0 : e.size;
        item->time = CWYTime(e.mtime);
        item->attributes = e.mode;
        item->encrypted = e.encrypted ? 1 : 0;
        item->handlerData = position;
        if (item->encrypted) hasEncryptedItems = 1;
        const CWYItem* listed = AddItem(std::move(item));
        if (!extracting || !listed) continue;
        extractIds.push_back(static_cast<unsigned long>(listed->index));
        // A single file goes to our own decoder when it takes the stream;
        // else it is read here, like a tar's entry.  Either checks its data
        // before the file is complete: nothing waits for the walk's end.
        if (m_single) m_walk.active = false;
        if (m_single && ExtractOnlyItem(0)) break;
        if (m_walk.active && GetNumber(WYV_USE_FOLDERS)) {
            m_walk.folders.NoteItem(std::string(dest), *listed);
            if (listed->isFolder) m_walk.folderEntries.push_back(listed->FullName());
        }
        if (!ExtractEntry(reader, e, static_cast<unsigned long>(extractIds.size() - 1), dest)) break;
    }
    // The stream's last check is behind the last entry.
    EndWalk(r == Result::End && !abortFlag);
    if (extracting) m_folders.Apply(Output());
    // Only a compressed tar's listing decodes all there is.
    if (extracting && m_single) return;
    if (r == Result::End && !abortFlag && !errorFlag && m_family == lareader::Family::Stream && !m_single &&
        before.valid && FileStamp::Of(fileName) == before)
        m_walkedClean = before;
}

// ---- extraction ----

namespace {

// Every block of a stream decoder's output to `sink`, in order.
Result DecodeAll(lareader::StreamDecoder& decoder, const lareader::DataSink& sink) {
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        const Result r = decoder.Next(data, size);
        if (r != Result::Ok) return r;
        if (size == 0) return Result::Ok;
        if (!sink(data, size)) return Result::Stopped;
    }
}

}  // namespace

bool CVOLaArchive::ExtractFile(const Reading& read, const std::function<bool()>& broken, unsigned long n,
                               const CWYPath& target, const CWYItem& item) {
    bool replacing = false;
    if (!MayWrite(target, n, replacing)) {
        m_doneBytes += item.size;
        return !abortFlag;
    }
    const CWYPath to = WriteTarget(target, replacing);
    // Never through a link, on the way or planted at the target.
    const mode_t mode = static_cast<mode_t>((item.attributes & 0777) | S_IRUSR | S_IWUSR);
    int out = to == target ? CreateOutputFile(to, mode) : CreateTempBeside(to, mode);
    if (out < 0) return EntryFailed(item.FullName(), WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreate));
    bool writeFailed = false;
    Result r = read([&](const void* data, std::size_t size) {
        if (!WY_WriteAll(out, data, size)) {
            writeFailed = true;
            return false;
        }
        m_doneBytes += size;
        Progress(item.name);
        return !abortFlag;
    });
    if (::close(out) != 0) writeFailed = true;
    if (r == Result::Ok && !writeFailed) {
        if (item.size == 0) Progress(item.name);
        WY_SetFileTime(to, item.time.GetTime());
        Written(to, target, item);
        return true;
    }
    // What was written is not the entry: it does not stay.
    ::unlink(to.c_str());
    if (abortFlag) return false;
    if (writeFailed) {
        if (AskYesNo(WY_LoadString(kMsgWriteError)) == WY_IDYES) return true;
        errorFlag = 1;
        return false;
    }
    return ReportResult(r, false, item.FullName()) && !broken();
}

bool CVOLaArchive::ExtractSingle(unsigned long n, const CWYPath& target, const CWYItem& item, bool& goOn) {
    lareader::StreamDecoder decoder;
    const Result r = decoder.Open(fileName);
    if (r == Result::NotArchive) return false;
    if (r != Result::Ok) {
        goOn = ReportResult(r, true, {});
        return true;
    }
    ReaderScope scope(*this, decoder);
    goOn = ExtractFile([&](const lareader::DataSink& sink) { return DecodeAll(decoder, sink); },
                       [] { return true; }, n, target, item);
    return true;
}

bool CVOLaArchive::ExtractLink(const lareader::Entry& e, unsigned long n, const CWYPath& target,
                               const CWYPath& dest) {
    const CWYPath entry = items[extractIds[n]]->FullName();
    auto notMade = [&](unsigned why) { return EntryFailed(entry, why, WY_LoadString(kMsgCannotCreate)); };
    WYLinkResult made = WYLinkResult::Outside;
    if (e.type == EntryType::Symlink) {
        // A link leading out of the destination is not made at all.
        std::string rel;
        if (!Output().Relative(target, rel)) return notMade(WY_ENTRY_LINK_OUTSIDE);
        std::size_t slash = rel.rfind('/');
        if (!WY_LinkTargetInside(slash == std::string::npos ? std::string() : rel.substr(0, slash), e.link))
            return notMade(WY_ENTRY_LINK_OUTSIDE);
        bool replacing = false;
        if (!MayWrite(target, n, replacing)) return !abortFlag;
        const CWYPath to = WriteTarget(target, replacing);
        made = WY_MakeSymlinkInside(Output(), to, e.link);
        if (made == WYLinkResult::Created) Written(to, target, *items[extractIds[n]]);
    } else {
        // A hard link names an earlier entry: linked only when that is a
        // plain file inside the destination.
        const std::string source = CleanName(e.link);
        if (source.empty() || !GetNumber(WYV_USE_FOLDERS)) return notMade(WY_ENTRY_CANNOT_CREATE);
        // A file this walk is still to put in place is where it waits.
        CWYPath sourcePath = dest ^ CWYPath(source);
        if (auto waiting = m_walk.tempOf.find(sourcePath); waiting != m_walk.tempOf.end())
            sourcePath = waiting->second;
        std::string from;
        struct stat st {};
        if (!Output().Relative(sourcePath, from) || !Output().Stat(from, st) || !S_ISREG(st.st_mode))
            return notMade(WY_ENTRY_CANNOT_CREATE);
        bool replacing = false;
        if (!MayWrite(target, n, replacing)) return !abortFlag;
        const CWYPath to = WriteTarget(target, replacing);
        made = WY_MakeHardLinkInside(Output(), to, sourcePath);
        if (made == WYLinkResult::Created) Written(to, target, *items[extractIds[n]]);
    }
    if (made == WYLinkResult::Created) return true;
    return notMade(made == WYLinkResult::Outside ? WY_ENTRY_LINK_OUTSIDE : WY_ENTRY_CANNOT_CREATE);
}

// ---- what one walk writes ----

bool CVOLaArchive::MayWrite(const CWYPath& target, unsigned long n, bool& replacing) {
    replacing = false;
    std::string rel;
    struct stat st {};
    if (m_walk.active && Output().Relative(target, rel) && Output().Stat(rel, st) && !S_ISDIR(st.st_mode)) {
        // Asked now; replaced only when the walk has ended well.
        if (!ManualOverWrite(target, n, false)) return false;
        replacing = true;
        return true;
    }
    return ManualOverWrite(target, n) != 0;
}

CWYPath CVOLaArchive::WriteTarget(const CWYPath& target, bool replacing) {
    if (!replacing) return target;
    CWYPath folder = target;
    folder.CutFile();
    return folder ^ CWYPath(".cvz-" + std::to_string(::getpid()) + "-" + std::to_string(++m_walk.temps));
}

int CVOLaArchive::CreateTempBeside(const CWYPath& temp, mode_t mode) {
    std::string rel;
    if (!Output().IsOpen() || !Output().Relative(temp, rel)) {
        errno = EXDEV;
        return -1;
    }
    return Output().CreateFile(rel, mode, true);
}

void CVOLaArchive::Written(const CWYPath& to, const CWYPath& target, const CWYItem& item) {
    if (!m_walk.active) return;
    m_walk.written.push_back({to, target, item.FullName()});
    if (to != target) m_walk.tempOf[target] = to;
}

void CVOLaArchive::EndWalk(bool good) {
    if (!m_walk.active) return;
    CWYBeneath& out = Output();
    if (good) {
        // The entries that replace existing files go in now, in archive order.
        for (const WalkWrite& w : m_walk.written) {
            if (w.to == w.target) continue;
            std::string fromRel, rel;
            if (!out.Relative(w.to, fromRel)) continue;
            if (out.Relative(w.target, rel) && out.MoveFrom(out, fromRel, rel)) continue;
            (void)out.Remove(fromRel);
            EntryFailed(w.entry, WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreate));
        }
    } else {
        // Nothing of an archive whose check failed is kept as good; what was
        // there before stays as it was.
        bool removedAny = false;
        for (auto w = m_walk.written.rbegin(); w != m_walk.written.rend(); ++w) {
            std::string rel;
            if (!out.Relative(w->to, rel) || !out.Remove(rel)) continue;
            removedAny = true;
            if (w->to == w->target) m_walk.folders.RemoveEmpty(std::string(m_walk.dest), w->entry);
        }
        for (auto f = m_walk.folderEntries.rbegin(); f != m_walk.folderEntries.rend(); ++f)
            m_walk.folders.RemoveEmpty(std::string(m_walk.dest), *f, true);
        if (removedAny && !abortFlag) ReportError(WY_LoadString(kMsgDamagedWalk));
    }
    m_walk = Walk{};
}

bool CVOLaArchive::OpenDestination(CWYPath& dest) {
    dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    dest.ToForwSlash();
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    if (WY_IsDirectory(dest) || WY_CreateFullDir(dest + "/")) return true;
    ReportError(WY_FormatString(430, {dest}));
    return false;
}

bool CVOLaArchive::ExtractOnlyItem(unsigned long n) {
    const CWYItem& item = *items[extractIds[n]];
    CWYPath target;
    GetFullExtPath(n, target);
    target.ToForwSlash();
    if (!MakeOutputFolders(target, false)) {
        EntryFailed(item.FullName(), WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreate));
        return true;
    }
    bool goOn = true;
    return ExtractSingle(n, target, item, goOn);
}

bool CVOLaArchive::ExtractEntry(lareader::Reader& reader, const lareader::Entry& e, unsigned long n,
                                const CWYPath& dest) {
    const CWYItem& item = *items[extractIds[n]];
    CWYPath target;
    GetFullExtPath(n, target);
    target.ToForwSlash();
    if (item.isFolder) {
        if (!GetNumber(WYV_USE_FOLDERS)) return true;
        if (!MakeOutputFolders(target, true))
            return EntryFailed(item.FullName(), WY_ENTRY_CANNOT_CREATE, WY_FormatString(430, {target}));
        std::string rel;
        if (Output().Relative(target, rel) && !rel.empty())
            m_folders.Note(rel, static_cast<std::int64_t>(item.time.GetTime()), e.mode);
        return true;
    }
    if (!MakeOutputFolders(target, false))
        return EntryFailed(item.FullName(), WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreate));
    switch (e.type) {
    case EntryType::File:
        if (e.encrypted) return ReportResult(Result::Encrypted, false, item.FullName());
        return ExtractFile([&](const lareader::DataSink& sink) { return reader.ReadData(sink); },
                           [&] { return reader.Broken(); }, n, target, item);
    case EntryType::Symlink:
    case EntryType::Hardlink:
        return ExtractLink(e, n, target, dest);
    case EntryType::Folder:
    case EntryType::Other:
        break;  // devices and FIFOs are never made
    }
    return true;
}

void CVOLaArchive::_ExtThread() {
    m_totalBytes = 0;
    m_doneBytes = 0;
    // Walk position => place in extractIds.
    std::map<std::int64_t, unsigned long> wanted;
    for (unsigned long n = 0; n < extractIds.size(); ++n) {
        if (extractIds[n] >= items.size()) continue;
        const CWYItem& item = *items[extractIds[n]];
        wanted.emplace(item.handlerData, n);
        if (!item.isFolder) m_totalBytes += item.size;
    }
    if (wanted.empty()) return;

    CWYPath dest;
    if (!OpenDestination(dest)) return;
    m_folders.Clear();
    struct Settle {
        CVOLaArchive& a;
        ~Settle() { a.m_folders.Apply(a.Output()); }
    } settle{*this};

    // The one item of a single compressed file.
    if (m_single && m_family == lareader::Family::Stream && wanted.size() == 1 &&
        ExtractOnlyItem(wanted.begin()->second))
        return;

    lareader::Reader reader;
    Result r = reader.Open(fileName, m_family);
    if (r != Result::Ok) {
        ReportResult(r, true, {});
        return;
    }
    ReaderScope scope(*this, reader);
    std::int64_t ordinal = 0;
    lareader::Entry e;
    while (!abortFlag && !wanted.empty()) {
        r = reader.Next(e);
        if (r == Result::End) break;
        if (r != Result::Ok) {
            ReportResult(r, false, {});
            return;
        }
        auto it = wanted.find(ordinal++);
        if (it == wanted.end()) continue;
        const unsigned long n = it->second;
        wanted.erase(it);
        if (!ExtractEntry(reader, e, n, dest)) return;
    }
}

// ---- testing ----

void CVOLaArchive::_TestThread() {
    m_totalBytes = 0;
    m_doneBytes = 0;
    for (const auto& item : items)
        if (!item->isFolder) m_totalBytes += item->size;
    // The listing before decoded and checked this very file whole.
    const bool walked = m_walkedClean.valid && FileStamp::Of(fileName) == m_walkedClean;
    m_walkedClean = FileStamp{};
    if (walked) {
        Feedback()->Progress(1.0f, fileName);
        return;
    }
    if (m_single && m_family == lareader::Family::Stream && TestSingle()) return;
    lareader::Reader reader;
    Result r = reader.Open(fileName, m_family);
    if (r != Result::Ok) {
        ReportResult(r, true, {});
        return;
    }
    ReaderScope scope(*this, reader);
    lareader::Entry e;
    std::int64_t ordinal = 0;
    bool toldEncrypted = false;
    while (!abortFlag) {
        r = reader.Next(e);
        if (r == Result::End) break;
        std::string name;
        if (ordinal < static_cast<std::int64_t>(items.size()) && items[static_cast<std::size_t>(ordinal)]->handlerData == ordinal)
            name = items[static_cast<std::size_t>(ordinal)]->FullName();
        ++ordinal;
        if (r != Result::Ok) {
            // The walk cannot go on: the rest of the archive is unreadable.
            errorFlag = 1;
            Feedback()->OnTest_Error(name.empty() ? CWYPath(fileName) : CWYPath(name), kTestBadData);
            if (r == Result::TooLarge) ReportError(WY_LoadString(kMsgTooLarge));
            return;
        }
        if (reader.IsSingleFile()) name = SingleItemName();
        else if (name.empty()) name = CleanName(e.name);
        if (e.type != EntryType::File) continue;
        Result d = reader.ReadData([&](const void*, std::size_t size) {
            m_doneBytes += size;
            Progress(name);
            return !abortFlag;
        });
        if (d == Result::Stopped) return;
        if (d != Result::Ok) {
            errorFlag = 1;
            // Said once, then each such entry is named as not checked.
            if (d == Result::Encrypted && !toldEncrypted) {
                toldEncrypted = true;
                ReportError(WY_LoadString(kMsgNotTestedEncrypted));
            }
            Feedback()->OnTest_Error(name, d == Result::Damaged ? kTestBadData : kTestUnchecked);
            if (d == Result::TooLarge) ReportError(WY_LoadString(kMsgTooLarge));
            if (reader.Broken()) return;
        }
    }
}

bool CVOLaArchive::TestSingle() {
    lareader::StreamDecoder decoder;
    const Result r = decoder.Open(fileName);
    if (r == Result::NotArchive) return false;
    if (r != Result::Ok) {
        ReportResult(r, true, {});
        return true;
    }
    ReaderScope scope(*this, decoder);
    const std::string name = SingleItemName();
    const Result d = DecodeAll(decoder, [&](const void*, std::size_t size) {
        m_doneBytes += size;
        Progress(name);
        return !abortFlag;
    });
    if (d == Result::Ok || d == Result::Stopped) return true;
    errorFlag = 1;
    Feedback()->OnTest_Error(name, d == Result::Damaged ? kTestBadData : kTestUnchecked);
    if (d == Result::TooLarge) ReportError(WY_LoadString(kMsgTooLarge));
    return true;
}

// ---- adding ----

std::string CVOLaArchive::StoredName(const CWYPath& path) {
    return WY_AddedEntryName(path, GetNumber(WYV_STORE_FOLDERS) != 0, GetText(WYV_BASE_DIR));
}

void CVOLaArchive::_AddThread() {
    const lawriter::Kind kind = lawriter::KindForName(fileName);
    if (kind == lawriter::Kind::None || m_single) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }
    // Written beside the real file (the name may be a link) and renamed
    // over it when complete; removed on any failure.
    CWYArchiveReplacement replacement;
    if (replacement.Resolve(fileName) != 0) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }
    WY_ReportStaleRemoved(Feedback(), fileName, replacement.RemoveStale());
    if (replacement.Create() < 0) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }
    const std::string temp = replacement.TempPath();

    const unsigned long level = GetNumber(WYV_LEVEL);
    lawriter::Writer writer;
    if (!writer.Open(temp, kind, static_cast<unsigned>(std::min<unsigned long>(level, 3)))) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }

    // What goes in from disk, by stored name; update and freshen compare
    // with the times of the entries already there.
    const unsigned long action = GetNumber(WYV_ACTION);
    std::map<std::string, std::int64_t> existing;
    for (const auto& item : items) existing.emplace(item->FullName(), item->time.GetTime());
    struct Source {
        std::string path;
        std::string name;
        bool folder;
    };
    std::vector<Source> sources;
    std::set<std::string> replaced;
    m_totalBytes = 0;
    m_doneBytes = 0;
    for (const std::string& f : addFiles) {
        const bool folder = !f.empty() && (f.back() == '/' || f.back() == '\\');
        std::string name = StoredName(f);
        if (name.empty()) continue;
        struct stat st {};
        if (!folder && ::stat(f.c_str(), &st) == 0 && (action == WY_ACTION_UPDATE || action == WY_ACTION_FRESHEN)) {
            auto old = existing.find(name);
            const bool there = old != existing.end();
            if ((action == WY_ACTION_FRESHEN && !there) || (there && old->second >= st.st_mtime)) {
                KeepSource(f);
                continue;
            }
        }
        if (!folder && ::stat(f.c_str(), &st) == 0) m_totalBytes += static_cast<std::uint64_t>(st.st_size);
        replaced.insert(name);
        sources.push_back({f, name, folder});
    }

    auto writeFailed = [&] {
        if (!abortFlag) ReportError(WY_LoadString(kMsgWriteDest));
    };

    // The entries kept from the archive as it is.
    if (!items.empty()) {
        lareader::Reader reader;
        Result r = reader.Open(fileName, m_family);
        if (r != Result::Ok) {
            ReportResult(r, true, {});
            return;
        }
        lareader::Entry e;
        while (!abortFlag) {
            r = reader.Next(e);
            if (r == Result::End) break;
            if (r != Result::Ok) {
                ReportResult(r, true, {});
                return;
            }
            const std::string name = CleanName(e.name);
            if (name.empty() || replaced.count(name)) continue;
            bool ok = true;
            switch (e.type) {
            case EntryType::Folder:
                ok = writer.AddFolder(name, e.mtime, e.mode);
                break;
            case EntryType::Symlink:
                ok = writer.AddSymlink(name, e.link, e.mtime);
                break;
            case EntryType::File: {
                // Dropping it from the new archive would lose it.
                if (e.encrypted) {
                    ReportError(WY_LoadString(kMsgCannotCopyEncrypted));
                    return;
                }
                ok = writer.BeginFile(name, e.size, e.mtime, e.mode);
                if (!ok) break;
                Result d = reader.ReadData([&](const void* data, std::size_t size) {
                    if (!writer.Write(data, size)) return false;
                    Feedback()->Progress(Fraction(m_doneBytes, m_totalBytes), name);
                    return !abortFlag;
                });
                if (d != Result::Ok) {
                    if (abortFlag) return;
                    if (d == Result::Stopped) {
                        writeFailed();
                    } else {
                        errorFlag = 1;
                        ReportResult(d, true, name);
                    }
                    return;
                }
                break;
            }
            case EntryType::Hardlink: {
                // Linked to the earlier entry by the name it keeps; one whose
                // target is replaced still links to the new file.
                const std::string target = CleanName(e.link);
                ok = target.empty() || writer.AddHardlink(name, target, e.mtime, e.mode);
                break;
            }
            case EntryType::Other:
                break;  // devices and FIFOs are not carried over
            }
            if (!ok) {
                writeFailed();
                return;
            }
        }
    }

    std::vector<char> buf(kCopyBuffer);
    for (const Source& s : sources) {
        if (abortFlag) return;
        struct stat st {};
        if (s.folder) {
            if (::stat(s.path.c_str(), &st) != 0) st.st_mtime = 0, st.st_mode = 0755;
            if (!writer.AddFolder(s.name, st.st_mtime, static_cast<std::uint32_t>(st.st_mode & 0777))) {
                writeFailed();
                return;
            }
            continue;
        }
        int in = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (in >= 0) ::close(in);
            if (AskYesNo(WY_LoadString(kMsgCannotOpenFile)) != WY_IDYES) {
                errorFlag = 1;
                return;
            }
            KeepSource(s.path);
            continue;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (!writer.BeginFile(s.name, size, st.st_mtime, static_cast<std::uint32_t>(st.st_mode & 0777))) {
            ::close(in);
            writeFailed();
            return;
        }
        std::uint64_t left = size;
        while (left > 0) {
            Feedback()->Progress(Fraction(m_doneBytes, m_totalBytes), s.path);
            if (abortFlag) {
                ::close(in);
                return;
            }
            ssize_t got = ::read(in, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // The file shrank or cannot be read: its header promised more.
                ::close(in);
                ReportError(WY_LoadString(kMsgReadSource));
                return;
            }
            if (!writer.Write(buf.data(), static_cast<std::size_t>(got))) {
                ::close(in);
                writeFailed();
                return;
            }
            left -= static_cast<std::uint64_t>(got);
            m_doneBytes += static_cast<std::uint64_t>(got);
        }
        ::close(in);
    }
    if (abortFlag) return;
    if (!writer.Close()) {
        writeFailed();
        return;
    }
    if (replacement.Commit() != 0) {
        ReportError(WY_LoadString(kMsgCannotCreateArchive));
        return;
    }
    WY_ReportOtherNames(Feedback(), fileName, replacement.OtherNames());
}

CVOLaArchive::ReaderScope::ReaderScope(CVOLaArchive& a, lareader::StreamDecoder& d) : archive(a) {
    archive.m_decoder = &d;
    struct stat st {};
    archive.m_archiveBytes = ::stat(a.fileName.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

CVOLaArchive::ReaderScope::ReaderScope(CVOLaArchive& a, lareader::Reader& r) : archive(a) {
    archive.m_reader = &r;
    struct stat st {};
    archive.m_archiveBytes = ::stat(a.fileName.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
