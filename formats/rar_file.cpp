// CVORarFile: listing, test and extraction of rar archives.
#include "formats/rar_file.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/safe_links.h"
#include "engines/rar/rar_layer.h"
#include "formats/external_program.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

using namespace rarlayer;

namespace {

constexpr unsigned kFilterRar = 1585;
constexpr unsigned kMsgInternal = 309;      // "Internal Error 1010!"
constexpr unsigned kMsgNotArchive = 401;    // "The file does not appear to be a valid archive."
constexpr unsigned kMsgCorrupt = 409;       // "At least one of the files is corrupt. ... continue?"
constexpr unsigned kMsgNewerNeeded = 417;   // "A newer version of the extraction software is required ..."
constexpr unsigned kMsgCannotCreate = 421;  // "Cannot create one or more of the files ... continue?"
constexpr unsigned kMsgCannotOpen = 424;    // "Cannot open archive!"
constexpr unsigned kMsgReadError = 425;     // "Error reading the archive!"
constexpr unsigned kMsgWriteError = 426;    // "Cannot write the file being extracted. ... continue?"
constexpr unsigned kMsgNextVolume = 429;    // "... insert the disk with the next volume and click Retry."
constexpr unsigned kMsgUnsupported = 434;   // "Error opening archive: '%1' ... unsupported version of %2."
constexpr unsigned kMsgCannotCreateFile = 447;  // "Cannot create file: %1 ... continue extracting files?"

constexpr unsigned kCommentBuffer = 65536;

// "\a\b\" => "a\b": the form in which entry names are compared.
CWYPath CompareForm(CWYPath name) {
    name.ToForwSlash();
    std::replace(name.begin(), name.end(), '/', '\\');
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

// Closes the layer's archive on every way out.
struct ArchiveCloser {
    RarArchive* arc;
    ~ArchiveCloser() {
        if (arc) CloseArchive(arc);
    }
};

}  // namespace

CVORarFile* CVORarFile::s_active = nullptr;

CVORarFile::CVORarFile() {
    hasEncryptedItems = 0;
    capabilities = WY_CAN_EXTRACT | WY_CAN_TEST;
}

WY_ARCH_TYPE* CVORarFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"R||", "RAR"};
    t->create = [] { return static_cast<CWYArchive*>(new CVORarFile); };
    t->filter = WY_LoadString(kFilterRar);
    t->className = "CVORarFile";
    return t;
}

void CVORarFile::_ListThread() {
    hasEncryptedItems = 0;
    headersEncrypted = false;
    listPassword.clear();
    WY_RemoveTree(plainCopyFolder);
    plainCopyFolder.clear();
    plainCopyFirst.clear();
    s_active = this;

    std::vector<char> comment(kCommentBuffer + 1, '\0');
    RarOpenData open;
    open.arcName = fileName;
    open.openMode = RL_OM_LIST;
    open.cmtBuf = comment.data();
    open.cmtBufSize = kCommentBuffer;
    ArchiveCloser arc{OpenArchive(open)};
    if (!arc.arc) {
        // Encrypted headers: only the outside program can read them.
        if (open.openResult == RL_E_PASSWORD) ListOutside();
        else ReportError(open.openResult, 1);
        return;
    }
    std::string text(comment.data(), open.cmtSize);
    if (open.cmtState == RL_CMT_UNREADABLE) {
        // Old-style comments packed into the main header: lsar decodes them.
        CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);
        CWYPath lsar = unar.empty() ? CWYPath() : WY_FindLsar(unar);
        WYRarOutsideListing listing;
        if (!lsar.empty() && WY_RarOutsideList(lsar, OutsideArchiveName(), std::string(), listing) &&
            listing.hasComment)
            text = listing.comment;
    }
    if (feedback) feedback->OnList_Comment(text);
    // Entries that start in a later volume are only known once that volume
    // is read: a missing one is asked for here as in extraction, and a
    // Cancel leaves the listing short without an error on top.
    SetChangeVolProc(arc.arc, &CVORarFile::ChangeVolProc);

    RarHeaderData header;
    int result;
    long index = 0;
    while ((result = ReadHeader(arc.arc, header)) == RL_SUCCESS) {
        auto item = std::make_unique<CWYItem>();
        CWYPath full = header.fileName;
        WY_NormalizePath(full);
        while (!full.empty() && full.front() == '/') full.erase(0, 1);
        while (!full.empty() && full.back() == '/') full.pop_back();
        item->name = full;
        item->name.CutPath();
        item->path = full;
        item->path.CutFile();
        item->isFolder = (item->name.empty() || (header.fileAttr & RL_ATTR_DIRECTORY)) ? 1 : 0;
        item->size = header.unpSize;
        item->packedSize = header.packSize;
        item->time = CWYTime(static_cast<std::uint16_t>(header.fileTime >> 16),
                             static_cast<std::uint16_t>(header.fileTime & 0xFFFF), -1);
        item->attributes = header.fileAttr;
        item->encrypted = (header.flags & RL_FLAG_ENCRYPTED) ? 1 : 0;
        item->handlerData = index++;
        if (item->encrypted) hasEncryptedItems = 1;
        AddItem(std::move(item));
        if ((result = ProcessFile(arc.arc, RL_SKIP, nullptr)) != RL_SUCCESS) break;
        if (abortFlag) break;
    }
    if (result != RL_END_ARCHIVE && !abortFlag) ReportError(result, 0);
}

CWYPath CVORarFile::DestinationRoot() const {
    CWYPath root = GetText(WYV_DESTINATION);
    if (root.empty()) root = ".";
    return root;
}

bool CVORarFile::CannotCreate(const CWYPath& target, unsigned why) {
    return EntryFailed(curName, why, WY_FormatString(kMsgCannotCreateFile, {target}));
}

bool CVORarFile::MakeLink(unsigned kind, const std::string& linkTarget, const CWYPath& root, const CWYPath& target) {
    WYLinkResult made = WYLinkResult::Outside;
    if (kind == RL_LINK_SYMBOLIC) {
        made = WY_MakeSymlinkInside(root, target, linkTarget);
    } else {
        // A hard link or a file copy names an entry extracted before it.
        CWYPath named = linkTarget;
        WY_NormalizePath(named);
        auto done = extracted.find(std::string(CompareForm(named)));
        if (done != extracted.end()) made = WY_MakeHardLinkInside(root, target, done->second);
    }
    if (made == WYLinkResult::Created) return true;
    // Outside the destination, or nothing to link to: said, and the user
    // may go on without it.
    return CannotCreate(target, made == WYLinkResult::Outside && kind == RL_LINK_SYMBOLIC ? WY_ENTRY_LINK_OUTSIDE
                                                                                        : WY_ENTRY_CANNOT_CREATE);
}

void CVORarFile::_ExtThread() {
    s_active = this;
    extracted.clear();
    totalBytes = 0;
    doneBytes = 0;
    for (unsigned long id : extractIds)
        if (id < items.size() && !items[id]->isFolder) totalBytes += items[id]->size;
    std::vector<unsigned long> everything(extractIds.size());
    for (unsigned long i = 0; i < everything.size(); ++i) everything[i] = i;

    std::string password;
    if (hasEncryptedItems && !GetPassword(password)) {
        // Nothing extracted is not a success.
        Abort();
        return;
    }
    // Encrypted RAR 1.5-4.x archives are read from a decrypted copy.
    std::string copy;
    if (hasEncryptedItems && !PlainCopyFor(password, copy)) return;
    if (headersEncrypted && copy.empty()) {
        ExtractOutside(everything, {}, password);
        return;
    }
    // Other encrypted entries: the layer's decoder cannot decrypt.
    CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);
    if (hasEncryptedItems && copy.empty() && !unar.empty()) {
        ExtractOutside(everything, {}, password);
        return;
    }

    RarOpenData open;
    open.arcName = copy.empty() ? std::string(fileName) : copy;
    open.openMode = RL_OM_EXTRACT;
    ArchiveCloser arc{OpenArchive(open)};
    if (!arc.arc) {
        ReportError(open.openResult, 1);
        return;
    }
    const CWYPath root = DestinationRoot();

    if (hasEncryptedItems) SetPassword(arc.arc, password.c_str());
    SetProcessDataProc(arc.arc, &CVORarFile::ProcessDataProc);
    SetChangeVolProc(arc.arc, &CVORarFile::ChangeVolProc);

    RarHeaderData header;
    int result;
    long index = -1;
    while ((result = ReadHeader(arc.arc, header)) == RL_SUCCESS) {
        ++index;
        // Named the way the listing named it, so hostile spellings match too.
        CWYPath stored = header.fileName;
        WY_NormalizePath(stored);
        curName = CompareForm(stored);
        writing = false;
        int operation = RL_SKIP;
        CWYPath target;
        unsigned long n = 0;
        if (IsExtractCurFile(n)) {
            CWYItem* item = items[extractIds[n]].get();
            GetFullExtPath(n, target);
            if (!WY_PathStaysInside(root, target)) {
                // A folder on the way is a link that leads out of the
                // destination (an earlier entry's, or one already on disk).
                if (!CannotCreate(target)) return;
                if (!item->isFolder) doneBytes += item->size;
            } else if (header.linkKind != RL_LINK_NONE && !item->isFolder) {
                // Made here by our rules; the layer has no data to write.
                if (ManualOverWrite(target, n) && CreateDirStruct(target)) {
                    if (!MakeLink(header.linkKind, header.linkTarget, root, target)) return;
                    extracted[std::string(curName)] = std::string(target);
                }
                if (abortFlag) return;
            } else if (item->isFolder || ManualOverWrite(target, n)) {
                // A folder has nothing to overwrite; asking about it would
                // refuse it and lose empty folders.
                if (CreateDirStruct(target)) {
                    writing = true;
                    operation = RL_EXTRACT;
                } else if (abortFlag) {
                    return;
                }
            } else {
                if (!item->isFolder) doneBytes += item->size;
                if (abortFlag) return;
            }
        }
        result = ProcessFile(arc.arc, operation, operation == RL_EXTRACT ? target.c_str() : nullptr);
        if (result == RL_SUCCESS && operation == RL_EXTRACT) extracted[std::string(curName)] = std::string(target);
        if (result == RL_SUCCESS && writing && header.unpSize == 0) {
            // An empty file produces no data block: still show it done.
            Feedback()->Progress(totalBytes ? static_cast<float>(static_cast<double>(doneBytes) /
                                                                 static_cast<double>(totalBytes))
                                            : 1.0f,
                                 curName);
        }
        if ((result == RL_E_BAD_DATA || result == RL_E_UNSUPPORTED || result == RL_E_PASSWORD) && !unar.empty() &&
            HeadersIntact(arc.arc)) {
            // Data the decoder cannot read, or reads wrongly: this entry and
            // every wanted one after it go through the outside program.  The
            // current one was already cleared for overwriting.
            std::vector<unsigned long> rest, approved;
            for (unsigned long i = 0; i < extractIds.size(); ++i)
                if (extractIds[i] < items.size() && items[extractIds[i]]->handlerData >= index) rest.push_back(i);
            if (operation == RL_EXTRACT && IsExtractCurFile(n)) approved.push_back(n);
            ExtractOutside(rest, approved, password);
            return;
        }
        if (result != RL_SUCCESS && operation == RL_EXTRACT && !abortFlag) {
            // This entry failed: named, and the rest follow when the user
            // (or a batch run) goes on.
            unsigned why = 0, question = 0;
            switch (result) {
            case RL_E_BAD_DATA: why = WY_ENTRY_CORRUPT; question = kMsgCorrupt; break;
            case RL_E_UNSUPPORTED:
            case RL_E_PASSWORD: why = WY_ENTRY_UNKNOWN_METHOD; question = kMsgNewerNeeded; break;
            case RL_E_CREATE:
            case RL_E_CLOSE: why = WY_ENTRY_CANNOT_CREATE; question = kMsgCannotCreate; break;
            default: break;
            }
            if (why) {
                if (!EntryFailed(curName, why, WY_LoadString(question))) return;
                continue;
            }
        }
        if (result != RL_SUCCESS) break;
        if (abortFlag) return;
    }
    // A stop by the user (a refused volume, an abort) ends without a message.
    if (result != RL_END_ARCHIVE && !abortFlag) ReportError(result, 0);
}

void CVORarFile::_TestThread() {
    s_active = this;
    std::string password;
    if ((hasEncryptedItems || headersEncrypted) && !GetPassword(password)) {
        // Nothing tested is not a success.
        Abort();
        return;
    }
    std::string copy;
    if ((hasEncryptedItems || headersEncrypted) && !PlainCopyFor(password, copy)) return;
    if (headersEncrypted && copy.empty()) {
        TestOutside({}, true, password);
        return;
    }
    CWYPath unar = WY_FindExternalProgram(kWYUnarProgram);
    RarOpenData open;
    open.arcName = copy.empty() ? std::string(fileName) : copy;
    open.openMode = RL_OM_EXTRACT;
    ArchiveCloser arc{OpenArchive(open)};
    if (!arc.arc) {
        ReportError(open.openResult, 1);
        return;
    }
    totalBytes = 0;
    doneBytes = 0;
    for (const auto& it : items)
        if (!it->isFolder) totalBytes += it->size;
    SetProcessDataProc(arc.arc, &CVORarFile::ProcessDataProc);
    SetChangeVolProc(arc.arc, &CVORarFile::ChangeVolProc);

    // Entries the layer cannot check, for the outside program; after a
    // failure of the decoder, all the rest.
    std::vector<long> outside;
    bool restOutside = false;
    RarHeaderData header;
    int result;
    long index = -1;
    while ((result = ReadHeader(arc.arc, header)) == RL_SUCCESS) {
        ++index;
        CWYPath stored = header.fileName;
        WY_NormalizePath(stored);
        curName = CompareForm(stored);
        const bool encrypted = (header.flags & RL_FLAG_ENCRYPTED) != 0;
        if (encrypted && !unar.empty()) {
            outside.push_back(index);
            if ((result = ProcessFile(arc.arc, RL_SKIP, nullptr)) != RL_SUCCESS) break;
            continue;
        }
        writing = true;
        result = ProcessFile(arc.arc, RL_TEST, nullptr);
        writing = false;
        if (result == RL_SUCCESS) {
            if (header.unpSize == 0 && feedback)
                feedback->Progress(totalBytes ? static_cast<float>(static_cast<double>(doneBytes) /
                                                                   static_cast<double>(totalBytes))
                                              : 1.0f,
                                   curName);
        } else if (result == RL_E_BAD_DATA || result == RL_E_UNSUPPORTED || result == RL_E_PASSWORD) {
            if (!unar.empty() && HeadersIntact(arc.arc)) {
                restOutside = true;
                for (const auto& it : items)
                    if (it->handlerData >= index) outside.push_back(static_cast<long>(it->handlerData));
                break;
            }
            // Every entry is checked: one that cannot be read is reported
            // and the test goes on.
            if (feedback)
                feedback->OnTest_Error(curName, result == RL_E_BAD_DATA ? 1u : 24u);
            result = RL_SUCCESS;
        } else if (abortFlag) {
            return;
        } else {
            break;
        }
        if (abortFlag) return;
    }
    if (!restOutside && result != RL_END_ARCHIVE && result != RL_SUCCESS && !abortFlag) ReportError(result, 0);
    if (!outside.empty() && !abortFlag) TestOutside(outside, false, password);
}

bool CVORarFile::IsExtractCurFile(unsigned long& n) const {
    for (unsigned long i = 0; i < extractIds.size(); ++i) {
        if (extractIds[i] >= items.size()) continue;
        const CWYItem* item = items[extractIds[i]].get();
        CWYPath full = item->path.empty() ? CWYPath(item->name) : item->path ^ item->name;
        if (WY_EqualNoCase(CompareForm(full), curName)) {
            n = i;
            return true;
        }
    }
    return false;
}

int CVORarFile::Question(unsigned id) {
    if (!feedback) return 0;
    unsigned answer = feedback->OnQuestion(WY_LoadString(id), WY_MB_YESNO | WY_MB_ICONEXCLAMATION, 0);
    if (answer == WY_IDOK || answer == WY_IDYES || answer == WY_IDRETRY) return 1;
    errorFlag = 1;
    return 0;
}

int CVORarFile::ReportError(int code, int atOpen) {
    unsigned error = 0;
    switch (code) {
    case RL_SUCCESS:
        return 1;
    case RL_E_NO_MEMORY:
        throw std::bad_alloc();
    case RL_E_BAD_DATA:
        if (atOpen) error = kMsgNotArchive;
        else return Question(kMsgCorrupt);
        break;
    case RL_E_BAD_ARCHIVE:
    case RL_E_UNKNOWN_FORMAT:
        error = kMsgNotArchive;
        break;
    case RL_E_OPEN:
        error = kMsgCannotOpen;
        break;
    case RL_E_CREATE:
    case RL_E_CLOSE:
        return Question(kMsgCannotCreate);
    case RL_E_READ:
        error = kMsgReadError;
        break;
    case RL_E_WRITE:
        return Question(kMsgWriteError);
    case RL_E_UNSUPPORTED:
    case RL_E_PASSWORD:
        // Encrypted data (or headers) and decoder gaps: this build cannot
        // read them, which is not damage.
        if (!atOpen) return Question(kMsgNewerNeeded);
        errorFlag = 1;
        Feedback()->OnError(WY_FormatString(kMsgUnsupported, {fileName, "Rar"}), 0, 0);
        return 0;
    default:
        error = kMsgInternal;
        break;
    }
    CWYArchive::ReportError(WY_LoadString(error));
    return 0;
}

int CVORarFile::ProcessDataProc(const unsigned char*, std::size_t size) {
    CVORarFile* self = s_active;
    if (!self || !self->writing) return 1;
    if (self->abortFlag) return 0;
    self->doneBytes += size;
    float fraction = self->totalBytes ? static_cast<float>(static_cast<double>(self->doneBytes) /
                                                          static_cast<double>(self->totalBytes))
                                      : 1.0f;
    if (self->feedback) self->feedback->Progress(std::min(fraction, 1.0f), self->curName);
    return 1;
}

int CVORarFile::ChangeVolProc(const char*, int mode) {
    CVORarFile* self = s_active;
    if (mode == RL_VOL_NOTIFY) return 1;
    if (mode != RL_VOL_ASK || !self) return 0;
    if (!self->feedback) return 0;  // the missing volume is then reported as an open failure
    unsigned answer = self->feedback->OnQuestion(WY_LoadString(kMsgNextVolume),
                                                 WY_MB_RETRYCANCEL | WY_MB_ICONEXCLAMATION, 0);
    if (answer == WY_IDRETRY) return 1;
    // Cancel: the user stopped the operation; nothing more is said.
    self->Abort();
    return 0;
}
