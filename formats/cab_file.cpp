// CVOCabFile: listing, extraction and creation of cabinet files.
#include "formats/cab_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "core/archive_replace.h"
#include "engines/cab/cab_compress.h"
#include "engines/cab/cab_decompress.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

// String id of the file-type filter, loaded by GetArchType.
constexpr unsigned kFilterCab = 1581;
// Message ids for the questions and errors raised while moving between the parts of a set, in
// OnExtract and OnNextPart.
constexpr unsigned kMsgNextMissing = 1624, kMsgNextCorrupt = 1625, kMsgPartExists = 1627;
constexpr unsigned kMsgCannotCreateFiles = 421;  // "Cannot create one or more of the files ... continue?"
// Folder size threshold for level 2: 204800 = 200 × 1024 bytes.
constexpr std::uint32_t kLevel2FolderThreshold = 204800;
// Folder threshold for every level but 2 (1 GiB - 1). Level 1 ends a folder after each file
// anyway, and levels 0 and 3 keep one folder going.
constexpr std::uint32_t kNoFolderThreshold = 0x3FFFFFFF;
// Size of a single cabinet (2 GiB - 1). It also caps the part size: m_partKb is clamped to this /
// 1024 before the × 1024. For example, 4,000,000 KiB becomes 2,097,151 KiB = 2,147,482,624 bytes,
// which still fits 32 bits.
constexpr std::uint32_t kSingleCabinetMax = 0x7FFFFFFF;

// The extraction whose engine walk is running: the engine's write callback
// has no user value.  The lock lets one cab extraction run at a time.
CVOCabFile* s_extracting = nullptr;
// Built on first use and shared by extraction and test, so s_extracting names one handler for the
// whole of a walk.
std::mutex& ExtractionLock() {
    static std::mutex m;
    return m;
}

}  // namespace

CVOCabFile::CVOCabFile() {
    hasEncryptedItems = 0;
    capabilities = 0x4C3 | WY_CAN_TEST;  // add, extract, test, full and relative folder names, multi-part
}

// Each call allocates a new type record; its create function makes a fresh handler for every
// archive opened.
WY_ARCH_TYPE* CVOCabFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"CAB"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOCabFile); };
    t->filter = WY_LoadString(kFilterCab);
    t->className = "CVOCabFile";
    return t;
}

int CVOCabFile::IsSupported(unsigned long flags) {
    // Once a listing has produced items, the add bit is cleared: a cabinet is only written whole.
    // The base class decides the other bits.
    if (!items.empty()) flags &= ~static_cast<unsigned long>(WY_CAN_ADD);
    return CWYArchive::IsSupported(flags);
}

void CVOCabFile::SplitArchiveName(std::string& folder, std::string& name) const {
    CWYPath f = fileName, n = fileName;
    f.CutFile();
    n.CutPath();
    // CutFile leaves nothing for a file straight under the root ("/a.cab"), so the root is
    // restored here. A bare name ("a.cab") gets "./" on the next line instead.
    if (f.empty() && !fileName.empty() && (fileName[0] == '/' || fileName[0] == '\\')) f = "/";
    if (f.empty()) f = ".";
    f.AppendSlash();
    folder = f;
    name = n;
}

// ---- messages ----

void CVOCabFile::ReportFDIError() {
    // No error recorded in m_erf: nothing to say.
    if (!m_erf.error) return;
    if (abortFlag) return;  // stopped on request: nothing to tell
    unsigned id = 0;
    std::vector<WYMsgArg> args;
    // Maps the engine's failing operation to a message id. The format errors name the archive and
    // "Cab".
    switch (m_erf.oper) {
    case WYCABD_OK: return;
    case WYCABD_CABINET_NOT_FOUND: id = 402; break;
    case WYCABD_NOT_A_CABINET: id = 432; args = {fileName, "Cab"}; break;
    case WYCABD_UNKNOWN_CABINET_VERSION:
    case WYCABD_CORRUPT_CABINET:
    case WYCABD_BAD_COMPR_TYPE:
    case WYCABD_RESERVE_MISMATCH: id = 434; args = {fileName, "Cab"}; break;
    case WYCABD_ALLOC_FAIL: id = 1002; break;
    // A destination that cannot be written is an error like a failed
    // decoder: neither may end looking like success.
    case WYCABD_MDI_FAIL:
    case WYCABD_TARGET_FILE: id = 435; break;
    case WYCABD_WRONG_CABINET: id = 436; args = {fileName}; break;
    // The callback that returned -1 already decided to stop, so the abort only becomes the flag
    // and no message is shown.
    case WYCABD_USER_ABORT: abortFlag = 1; return;
    default: id = 425; break;  // "Error reading the archive!"
    }
    // Every path reaching here has set a message id.
    ReportError(WY_FormatString(id, args));
}

void CVOCabFile::ReportFCIError() {
    if (!m_erf.error) return;
    unsigned id = 0;
    std::string extra;
    switch (m_erf.oper) {
    case WYCABC_OK: return;
    case WYCABC_OPEN_SRC: id = 431; break;
    case WYCABC_READ_SRC: id = 438; break;
    case WYCABC_ALLOC_FAIL: id = 1002; break;
    case WYCABC_TEMP_FILE: id = 439; break;
    case WYCABC_BAD_COMPR_TYPE: id = 310; break;
    case WYCABC_CAB_FILE: id = 441; break;
    // Same as for reading: a stop requested through a callback becomes the abort flag, silently.
    case WYCABC_USER_ABORT: abortFlag = 1; return;
    case WYCABC_MCI_FAIL: id = 442; break;
    case WYCABC_CAB_FORMAT_LIMIT:
        // Sizes and counts beyond the format's 32- and 16-bit fields: say
        // which file could not go in rather than write a wrapped size.
        id = 442;
        // m_current holds the source path of the file being added, set by _AddThread before each
        // WY_CabCompAddFile.
        extra = "\n\n" + m_current + "\n(a cabinet holds files of up to 2 GiB - 1 and up to 2 GiB per cabinet)";
        break;
    default: id = 442; break;
    }
    ReportError(WY_LoadString(id) + extra);
}

// ---- listing ----

long CVOCabFile::ListNotify(int code, WYCAB_NOTIFICATION* n) {
    // The handler comes back through n->user, which is the `this` _ListThread passes to
    // WY_CabDecompCopy.
    auto* self = static_cast<CVOCabFile*>(n->user);
    if (code == WYCABD_NEXT_CABINET) {
        // The listing walks the parts that are there and stops quietly at
        // the first missing or unusable one; extraction asks about it.
        if (n->error != 0) return -1;
        std::string folder, name;
        self->SplitArchiveName(folder, name);
        *n->cabinetPath = folder;
        // Later parts are looked for in the first part's folder.
        return self->abortFlag ? -1 : 0;
    }
    // Only copy-file notifications become items; 0 lets the engine go on past every other
    // notification.
    if (code != WYCABD_COPY_FILE) return 0;
    if (self->abortFlag) return -1;
    CWYPath full = n->name;
    full.ToForwSlash();
    // The trailing separator marks a folder and is checked before normalising and trimming remove
    // it. For example, "dir\sub\" becomes "dir/sub" with name "sub", path "dir/", and a folder
    // flag.
    const bool endsWithSep = !full.empty() && full.back() == '/';
    WY_NormalizePath(full);
    while (!full.empty() && full.front() == '/') full.erase(0, 1);
    while (!full.empty() && full.back() == '/') full.pop_back();
    // The number is taken before the empty-name check, so it counts every copy-file notification
    // in walk order. This is the same way OnExtract counts, which lets extraction and test find
    // items by this number.
    const unsigned long entry = self->m_entry++;
    // Returning 0 skips the entry without decoding it.
    if (full.empty()) return 0;  // names the destination itself: not an item
    auto item = std::make_unique<CWYItem>();
    item->name = full;
    item->name.CutPath();
    item->path = full;
    item->path.CutFile();
    item->isFolder = endsWithSep ? 1 : 0;
    item->size = n->size;
    // Packed sizes are left unknown, since the cabinet compresses whole folders of files together.
    item->packedSize = WY_SIZE_UNKNOWN;
    item->time = CWYTime(n->date, n->time, -1);
    item->attributes = n->attribs;
    // The entry number, which _ExtThread and _TestThread map back to the item.
    item->handlerData = static_cast<std::int64_t>(entry);
    self->AddItem(std::move(item));
    return 0;
}

void CVOCabFile::_ListThread() {
    m_erf = WYCAB_ERF{};
    m_entry = 0;
    // No file operations are given for listing; only the notifications matter.
    WYCabDecompContext* ctx = WY_CabDecompCreate(nullptr, nullptr, nullptr, 1, &m_erf);
    if (!ctx) {
        ReportFDIError();
        return;
    }
    std::string folder, name;
    SplitArchiveName(folder, name);
    bool ok = WY_CabDecompCopy(ctx, name.c_str(), folder.c_str(), 0, ListNotify, nullptr, this);
    WY_CabDecompDestroy(ctx);
    if (!ok) {
        // A set whose later parts are missing lists what is there.
        if (m_erf.oper == WYCABD_USER_ABORT && !abortFlag) return;
        ReportFDIError();
    }
}

// ---- extraction ----

long long CVOCabFile::WriteData(int handle, const void* data, std::size_t size) {
    // The engine's write callback carries no user value, so the handler comes from s_extracting.
    // It is set under ExtractionLock by _ExtThread or _TestThread.
    CVOCabFile* self = s_extracting;
    // -1 tells the engine the write failed, which also ends the walk once the user has stopped.
    if (!self || self->abortFlag) return -1;
    if (!WY_WriteAll(handle, data, size)) return -1;
    self->m_extDone += size;
    if (self->feedback) {
        // A zero total counts as done; the fraction is capped at 1 in case more bytes are written
        // than the listed sizes add up to.
        double f = self->m_extTotal ? double(self->m_extDone) / double(self->m_extTotal) : 1.0;
        self->feedback->Progress(static_cast<float>(std::min(f, 1.0)), self->m_current);
    }
    return static_cast<long long>(size);
}

long CVOCabFile::ExtractNotify(int code, WYCAB_NOTIFICATION* n) {
    // Static entry point for the engine; the handler is in n->user.
    return static_cast<CVOCabFile*>(n->user)->OnExtract(code, n);
}

long CVOCabFile::OnExtract(int code, WYCAB_NOTIFICATION* n) {
    switch (code) {
    case WYCABD_COPY_FILE: {
        if (abortFlag) return -1;
        if (m_testing) {
            // Decoded to /dev/null: every block is read and checked, nothing kept.
            auto t = m_testItems.find(m_entry++);
            if (t == m_testItems.end()) return 0;
            m_current = items[t->second]->FullName();
            // A descriptor of 0 would read as "skip" to the engine, so a low descriptor is moved
            // to 3 or above. The moved copy closes with the original.
            int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && fd < 3) {
                int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                ::close(fd);
                fd = moved;
            }
            if (fd < 0) return -1;
            // Lets _TestThread name this entry if the walk fails while decoding it.
            m_testOpen = true;
            return fd;
        }
        const unsigned long entry = m_entry++;
        auto it = m_wanted.find(entry);
        // Entries that were not asked for are skipped.
        if (it == m_wanted.end()) return 0;
        const unsigned long pos = it->second;
        CWYItem* item = items[extractIds[pos]].get();
        CWYPath target;
        GetFullExtPath(pos, target);
        // A failure to create the folders stops the whole extraction with the error flag set.
        if (!MakeOutputFolders(target, item->isFolder != 0)) {
            errorFlag = 1;
            abortFlag = 1;
            return -1;
        }
        if (item->isFolder) return 0;
        // A declined overwrite skips the entry; the walk ends only if the question set the abort
        // flag.
        if (!ManualOverWrite(target, pos)) return abortFlag ? -1 : 0;
        m_current = item->FullName();
        // Never through a link, on the way or planted at the target.
        int fd = CreateOutputFile(target);
        if (fd == 0) {  // 0 means "skip" to the engine
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
        if (fd < 0) {
            // When EntryFailed says to go on, only this entry is skipped and the error flag is
            // kept. Otherwise the extraction stops.
            if (EntryFailed(item->FullName(), WY_ENTRY_CANNOT_CREATE, WY_LoadString(kMsgCannotCreateFiles))) {
                errorFlag = 1;
                return 0;
            }
            errorFlag = 1;
            abortFlag = 1;
            return -1;
        }
        // Kept until the file is closed, so a failed decode or walk can delete the incomplete
        // file.
        m_openTarget = target;
        return fd;
    }
    case WYCABD_CLOSE_FILE_INFO: {
        if (m_testing) {
            ::close(n->handle);
            m_testOpen = false;
            return 1;
        }
        // Both access and modification time get the entry's DOS date and time. A failing futimens
        // is not reported.
        std::int64_t t = CWYTime(n->date, n->time, -1).GetTime();
        struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        ::futimens(n->handle, ts);
        int rc = ::close(n->handle);
        m_openTarget.clear();
        // Only a failing close counts against the file; it ends the walk.
        if (rc != 0) {
            ReportError(WY_LoadString(435));
            return -1;
        }
        return 1;
    }
    case WYCABD_ENTRY_FAILED: {
        // The entry being decoded did not decode.  A test names it and goes
        // on; what an extraction wrote of it goes, and a batch run names it
        // and goes on, where the window stops with the cabinet's error.
        if (m_testing) {
            m_testOpen = false;
            if (feedback) feedback->OnTest_Error(m_current, 1);
            return abortFlag ? -1 : 1;
        }
        // The partial output is deleted before anything else is decided.
        if (!m_openTarget.empty()) WY_DeleteFile(m_openTarget);
        m_openTarget.clear();
        if (abortFlag) return -1;
        // Without feedback, or with a negative answer, the walk ends with the cabinet's error. An
        // answer of 0 sets the error and abort flags. A positive answer sets the error flag and
        // returns 1 to go on with the next entry.
        if (int go = feedback ? feedback->OnEntryFailed(m_current, WY_ENTRY_CORRUPT) : -1; go >= 0) {
            errorFlag = 1;
            if (go) return 1;
            abortFlag = 1;
        }
        return -1;
    }
    case WYCABD_NEXT_CABINET: {
        std::string folder, name;
        SplitArchiveName(folder, name);
        switch (n->error) {
        case 0:
            *n->cabinetPath = folder;
            return abortFlag ? -1 : 0;
        case WYCABD_CABINET_NOT_FOUND: {
            unsigned answer = Feedback()->OnQuestion(WY_FormatString(kMsgNextMissing, {n->name, folder}),
                                                     WY_MB_RETRYCANCEL | WY_MB_ICONEXCLAMATION, 0);
            // Retry returns 0, so the engine looks for the part again; anything else ends the
            // walk.
            return answer == WY_IDRETRY ? 0 : -1;
        }
        case WYCABD_NOT_A_CABINET:
        case WYCABD_UNKNOWN_CABINET_VERSION:
        case WYCABD_CORRUPT_CABINET:
        case WYCABD_BAD_COMPR_TYPE:
        case WYCABD_RESERVE_MISMATCH:
        case WYCABD_WRONG_CABINET:
            ReportError(WY_FormatString(kMsgNextCorrupt, {n->name}));
            return -1;
        // Other errors on the way to the next part let the engine go on.
        default:
            return 0;
        }
    }
    default:
        return 0;
    }
}

void CVOCabFile::_ExtThread() {
    // Held for the whole walk, because s_extracting must not change while WriteData may be called.
    std::lock_guard lock(ExtractionLock());
    s_extracting = this;
    m_erf = WYCAB_ERF{};
    m_entry = 0;
    m_extTotal = m_extDone = 0;
    m_wanted.clear();
    for (unsigned long pos = 0; pos < extractIds.size(); ++pos) {
        unsigned long id = extractIds[pos];
        // Ids beyond the item list are ignored. Folders add nothing to the byte total but are
        // still mapped, so OnExtract creates them.
        if (id >= items.size()) continue;
        const CWYItem* item = items[id].get();
        if (!item->isFolder) m_extTotal += item->size;
        m_wanted.emplace(static_cast<unsigned long>(item->handlerData), pos);
    }
    WYCAB_FILEOPS ops = WY_CabPosixFileOps();
    // All output goes through WriteData for progress and for stopping on abort.
    ops.write = WriteData;
    WYCabDecompContext* ctx = WY_CabDecompCreate(nullptr, nullptr, &ops, 1, &m_erf);
    if (!ctx) {
        ReportFDIError();
        // Cleared on every way out, before the lock is released.
        s_extracting = nullptr;
        return;
    }
    std::string folder, name;
    SplitArchiveName(folder, name);
    bool ok = WY_CabDecompCopy(ctx, name.c_str(), folder.c_str(), 0, ExtractNotify, nullptr, this);
    WY_CabDecompDestroy(ctx);
    if (!m_openTarget.empty()) {
        // The entry that was being written when the walk failed is incomplete.
        WY_DeleteFile(m_openTarget);
        m_openTarget.clear();
    }
    if (!ok) ReportFDIError();
    s_extracting = nullptr;
}

// ---- test ----

void CVOCabFile::_TestThread() {
    std::lock_guard lock(ExtractionLock());
    s_extracting = this;
    m_erf = WYCAB_ERF{};
    m_entry = 0;
    m_extTotal = m_extDone = 0;
    m_testItems.clear();
    // Every file item is tested, keyed by the entry number stored at listing; the value is used as
    // an index into items.
    for (const auto& it : items) {
        if (it->isFolder) continue;
        m_extTotal += it->size;
        m_testItems.emplace(static_cast<unsigned long>(it->handlerData), static_cast<unsigned long>(it->index));
    }
    m_testing = true;
    m_testOpen = false;
    WYCAB_FILEOPS ops = WY_CabPosixFileOps();
    ops.write = WriteData;
    WYCabDecompContext* ctx = WY_CabDecompCreate(nullptr, nullptr, &ops, 1, &m_erf);
    bool ok = false;
    if (ctx) {
        std::string folder, name;
        SplitArchiveName(folder, name);
        ok = WY_CabDecompCopy(ctx, name.c_str(), folder.c_str(), 0, ExtractNotify, nullptr, this);
        WY_CabDecompDestroy(ctx);
    }
    m_testing = false;
    s_extracting = nullptr;
    // A walk that succeeded, or that stopped on request, has nothing to report.
    if (ok || abortFlag) return;
    // The entry being decoded when the walk failed is the damaged one.
    if (m_testOpen && feedback) {
        feedback->OnTest_Error(m_current, 1);
        m_testOpen = false;
        return;
    }
    ReportFDIError();
}

// ---- creation ----

long CVOCabFile::AddStatus(unsigned code, std::uint32_t, std::uint32_t b, void* user) {
    auto* self = static_cast<CVOCabFile*>(user);
    // The cabinet status is answered even after an abort: with the part size in bytes for a
    // multi-part set, and otherwise with b as given.
    if (code == WYCABC_STATUS_CABINET) return self->m_multiPart ? long(self->m_partKb * 1024) : long(b);
    if (self->abortFlag) return -1;
    // File status: b bytes more of the sources have been read.
    if (code == WYCABC_STATUS_FILE) {
        self->m_addDone += b;
        double f = self->m_addTotal ? double(self->m_addDone) / double(self->m_addTotal) : 1.0;
        self->Feedback()->Progress(static_cast<float>(std::min(f, 1.0)), self->m_current);
    }
    return 0;
}

bool CVOCabFile::GetNextCabinet(WYCAB_CCAB* ccab, std::uint32_t, void* user) {
    return static_cast<CVOCabFile*>(user)->OnNextPart(ccab);
}

bool CVOCabFile::OnNextPart(WYCAB_CCAB* ccab) {
    // A single cabinet never needs a new name.
    if (!m_multiPart) return true;
    std::string folder, name;
    SplitArchiveName(folder, name);
    std::string next;
    // The second part takes the first's stem: "a.cab" gives "a_2.cab".
    if (ccab->iCab <= 1) {
        CWYPath stem = name;
        stem.CutExt();
        next = stem + "_2.cab";
    } else {
        // Later parts replace the number after the last underscore. For example, "my_set_2.cab"
        // with iCab 2 gives "my_set_3.cab"; an underscore inside the stem survives because only
        // the last one is cut.
        std::string current = ccab->szCab;
        std::size_t us = current.rfind('_');
        next = current.substr(0, us == std::string::npos ? current.size() : us) + "_" +
               std::to_string(ccab->iCab + 1) + ".cab";
    }
    // The name must fit szCab with its terminator; false ends the creation.
    if (next.size() >= sizeof ccab->szCab) return false;
    std::memcpy(ccab->szCab, next.c_str(), next.size() + 1);
    // An existing file of that name is asked about. Retry checks again, Ignore deletes it, and
    // anything else ends the creation.
    while (WY_Stat(folder + next, false).exists) {
        unsigned answer = Feedback()->OnQuestion(WY_FormatString(kMsgPartExists, {next, folder}),
                                                 WY_MB_ABORTRETRYIGNORE | WY_MB_ICONEXCLAMATION, 0);
        if (answer == WY_IDRETRY) continue;
        if (answer != WY_IDIGNORE) return false;
        WY_DeleteFile(folder + next);
        break;
    }
    return true;
}

void CVOCabFile::_AddThread() {
    m_erf = WYCAB_ERF{};
    std::string folder, name;
    SplitArchiveName(folder, name);
    // Levels above 3 are treated as 3.
    const unsigned long level = std::min<unsigned long>(GetNumber(WYV_LEVEL), 3);
    m_multiPart = GetNumber(WYV_MULTIPART) != 0;
    m_partKb = GetNumber(WYV_PART_SIZE);
    const bool storeFolders = GetNumber(WYV_STORE_FOLDERS) != 0;

    WYCAB_CCAB ccab;
    ccab.cb = m_multiPart ? std::uint32_t(std::min<unsigned long>(m_partKb, kSingleCabinetMax / 1024) * 1024)
                          : kSingleCabinetMax;
    ccab.cbFolderThresh = level == 2 ? kLevel2FolderThreshold : kNoFolderThreshold;
    // A random 16-bit set id shared by every part of this set.
    ccab.setID = static_cast<std::uint16_t>(std::random_device{}());
    // Names longer than the engine's fixed buffers are reported as a cabinet-file error with
    // ENAMETOOLONG.
    if (name.size() >= sizeof ccab.szCab || folder.size() >= sizeof ccab.szCabPath) {
        m_erf = WYCAB_ERF{WYCABC_CAB_FILE, ENAMETOOLONG, true};
        ReportFCIError();
        return;
    }
    std::memcpy(ccab.szCab, name.c_str(), name.size() + 1);
    std::memcpy(ccab.szCabPath, folder.c_str(), folder.size() + 1);

    // The engine writes each cabinet beside the real file of its name; what
    // the user hears about is the first cabinet's: temporary files a killed
    // run left, and other names of a hard-linked file.
    CWYArchiveReplacement first;
    const bool resolved = first.Resolve(fileName) == 0;
    if (resolved) WY_ReportStaleRemoved(Feedback(), fileName, first.RemoveStale());

    WYCabCompContext* ctx = WY_CabCompCreate(&m_erf, nullptr, nullptr, nullptr, nullptr, &ccab, this);
    if (!ctx) {
        ReportFCIError();
        return;
    }
    // Destroys the engine context on every return below.
    struct Destroyer {
        WYCabCompContext* c;
        ~Destroyer() { WY_CabCompDestroy(c); }
    } destroyer{ctx};

    m_addTotal = m_addDone = 0;
    for (const std::string& path : addFiles) {
        long long s = WY_GetFileSize(path);
        // Files whose size cannot be read, or that are empty, add nothing to the progress total.
        if (s > 0) m_addTotal += static_cast<std::uint64_t>(s);
    }

    CWYPath root;
    if (variables[WYV_BASE_DIR]) root = GetText(WYV_BASE_DIR);
    if (!root.empty()) {
        root.AppendSlash();
        // A root of only a separator, or one whose full path cannot be made, is dropped. Stored
        // names then keep the whole path minus its leading slashes.
        if (root == "/" || root == "\\" || !root.GetFullPath()) root.clear();
        if (!root.empty()) root.AppendSlash();
    }

    // Level 0 stores; every other level compresses.
    const unsigned type = level ? 1 : 0;
    for (const std::string& path : addFiles) {
        if (abortFlag) return;
        // Directories themselves are not stored; folders appear only within the stored file names.
        if (WY_IsDirectory(path)) continue;
        CWYPath stored = path;
        if (storeFolders) {
            if (!root.empty()) stored.GetRelativePath(root);
        } else {
            stored.CutPath();
        }
        stored.ToForwSlash();
        WY_NormalizePath(stored);
        while (!stored.empty() && stored.front() == '/') stored.erase(0, 1);
        m_current = path;
        // At level 1 the folder is flushed after each file, so each file gets a folder of its own.
        if (!WY_CabCompAddFile(ctx, path.c_str(), stored.c_str(), false, GetNextCabinet, AddStatus, nullptr, type) ||
            (level == 1 && !WY_CabCompFlushFolder(ctx, GetNextCabinet, AddStatus))) {
            ReportFCIError();
            KeepSource(path);
            return;
        }
    }
    if (abortFlag) return;
    // Writes the last cabinet; the earlier parts of a multi-part set were written as the size
    // limit was reached.
    if (!WY_CabCompFlushCabinet(ctx, false, GetNextCabinet, AddStatus)) {
        ReportFCIError();
        return;
    }
    // Other names of the archive are reported only after the cabinet is complete.
    if (resolved) WY_ReportOtherNames(Feedback(), fileName, first.OtherNames());
}
