// CVOAceFile: listing and extraction of ace archives.
#include "formats/ace_file.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <strings.h>
#include <vector>

#include "engines/ace/ace_layer.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

using namespace wyace;

namespace {

// The handler whose operation is running: the data callback has no user value.
std::atomic<CVOAceFile*> g_running{nullptr};

constexpr unsigned kFilterAce = 1578;
constexpr std::size_t kCommentBuffer = 65536;

// Stored names are bytes of the creator's code page.  UTF-8 passes through;
// anything else is read as Latin-1 so that every name is valid UTF-8.
std::string ToUtf8(const char* raw) {
    std::string s(raw);
    auto valid = [&] {
        for (std::size_t i = 0; i < s.size();) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (n == 0 || i + n > s.size()) return false;
            for (std::size_t k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
            i += n;
        }
        return true;
    };
    if (valid()) return s;
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The entry name as the listing files it: cleaned so that it cannot climb
// out of a folder, no leading or trailing separator.  The extraction looks
// entries up under the same name, so what was listed is what is found.
CWYPath CleanName(const char* raw, bool* endsWithSep = nullptr) {
    CWYPath full = ToUtf8(raw);
    if (endsWithSep) *endsWithSep = !full.empty() && (full.back() == '\\' || full.back() == '/');
    WY_NormalizePath(full);
    while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
    while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    return full;
}

}  // namespace

CVOAceFile::CVOAceFile() { capabilities = WY_CAN_EXTRACT | WY_CAN_TEST; }

WY_ARCH_TYPE* CVOAceFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"ACE"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOAceFile); };
    t->filter = WY_LoadString(kFilterAce);
    t->className = "CVOAceFile";
    return t;
}

void CVOAceFile::_Init() { g_running = this; }

void CVOAceFile::_ListThread() {
    hasEncryptedItems = 0;
    g_running = this;
    std::vector<char> comment(kCommentBuffer + 1, 0);
    AceOpenRecord rec;
    rec.archiveName = fileName.c_str();
    rec.openMode = kAceModeList;
    rec.commentBuffer = comment.data();
    rec.commentBufferSize = static_cast<unsigned>(kCommentBuffer);
    AceHandle h = AceOpenArchive(&rec);
    if (!h) {
        ReportError(rec.openResult, 1);
        return;
    }
    if (feedback)
        feedback->OnList_Comment(rec.commentSize ? ToUtf8(comment.data()) : std::string());

    AceHeaderRecord hd{};
    int r;
    while ((r = AceReadHeader(h, &hd)) == kAceOk) {
        bool endsWithSep = false;
        CWYPath full = CleanName(hd.fileName, &endsWithSep);
        // A name that cleans down to nothing ("..\") names the destination itself.
        if (!full.empty()) {
            auto item = std::make_unique<CWYItem>();
            item->name = full;
            item->name.CutPath();
            item->path = full;
            item->path.CutFile();
            item->isFolder = (endsWithSep || (hd.attributes & kAceAttrFolder)) ? 1 : 0;
            item->size = item->isFolder ? 0 : hd.unpackedSize;
            item->packedSize = hd.packedSize;
            item->time = CWYTime(static_cast<std::uint16_t>(hd.fileTime >> 16),
                                 static_cast<std::uint16_t>(hd.fileTime & 0xFFFF), -1);
            item->attributes = hd.attributes;
            item->encrypted = (hd.flags & kAceHeaderEncrypted) ? 1 : 0;
            if (AceGetFileComment(h, comment.data(), static_cast<unsigned>(comment.size())) > 0)
                item->comment = ToUtf8(comment.data());
            if (item->encrypted) hasEncryptedItems = 1;
            AddItem(std::move(item));
        }
        r = AceProcessFile(h, kAceSkip, nullptr);
        if (r != kAceOk || abortFlag) break;
    }
    if (r != kAceEnd && r != kAceOk) ReportError(r, 0);
    AceCloseArchive(h);
}

// Opens the archive for decoding, with this handler's data callback and the
// progress counters reset; null (reported) when it cannot be opened.
void* CVOAceFile::OpenForDecoding() {
    g_running = this;
    AceOpenRecord rec;
    rec.archiveName = fileName.c_str();
    rec.openMode = kAceModeExtract;
    rec.dataCallback = &CVOAceFile::DataCallback;
    AceHandle h = AceOpenArchive(&rec);
    if (!h) {
        ReportError(rec.openResult, 1);
        return nullptr;
    }
    totalBytes = 0;
    doneBytes = 0;
    return h;
}

void CVOAceFile::_ExtThread() {
    AceHandle h = static_cast<AceHandle>(OpenForDecoding());
    if (!h) return;
    for (unsigned long id : extractIds)
        if (id < items.size() && !items[id]->isFolder) totalBytes += items[id]->size;

    if (!SetPassword(h)) {
        AceCloseArchive(h);
        return;
    }

    AceHeaderRecord hd{};
    int r;
    for (;;) {
        r = AceReadHeader(h, &hd);
        if (r != kAceOk) break;
        curName = CleanName(hd.fileName);
        curName.ToBackSlash();
        writing = 0;
        int op = kAceSkip;
        CWYPath dest;
        unsigned long n = 0;
        if (!curName.empty() && IsExtractCurFile(n)) {
            CWYItem* item = items[extractIds[n]].get();
            GetFullExtPath(n, dest);
            if (item->isFolder) {
                // Folders are made here, empty ones included; the library writes files only.
                if (!CreateDirStruct(dest) && abortFlag) break;
            } else if (ManualOverWrite(dest, n)) {
                if (CreateDirStruct(dest)) {
                    writing = 1;
                    op = kAceExtract;
                } else if (abortFlag) {
                    break;
                }
            } else {
                if (abortFlag) break;
                doneBytes += item->size;
                if (feedback)
                    feedback->Progress(totalBytes ? static_cast<float>(static_cast<double>(doneBytes) /
                                                                       static_cast<double>(totalBytes))
                                                  : 1.0f,
                                       curName);
            }
        }
        int pr = AceProcessFile(h, op, op == kAceExtract ? dest.c_str() : nullptr);
        writing = 0;
        if (pr == kAceOk) continue;
        if (op == kAceExtract && !abortFlag && pr != kAceCancelled) {
            // This entry failed: a batch run names it and goes on.
            unsigned why = 0;
            if (pr == kAceDataCrc) why = WY_ENTRY_CORRUPT;
            else if (pr == kAceBadPassword || pr == kAceEncrypted) why = WY_ENTRY_WRONG_PASSWORD;
            else if (pr == kAceUnsupported) why = WY_ENTRY_UNKNOWN_METHOD;
            if (int go = why && feedback ? feedback->OnEntryFailed(curName, why) : -1; go >= 0) {
                errorFlag = 1;
                if (go) continue;
                r = kAceEnd;
                break;
            }
        }
        // A stop asked for through the callback is no error; otherwise the
        // user decides whether the rest of the archive is wanted.
        if (abortFlag || pr == kAceCancelled || !ReportError(pr, 0)) {
            r = kAceEnd;
            break;
        }
    }
    if (r != kAceEnd && r != kAceOk) ReportError(r, 0);
    AceCloseArchive(h);
}

bool CVOAceFile::SetPassword(void* handle) {
    if (!hasEncryptedItems) return true;
    std::string password = GetText(WYV_PASSWORD);
    if (password.empty() && feedback && !feedback->OnPassword(fileName, password)) return false;
    AceSetPassword(static_cast<AceHandle>(handle), password.c_str());
    return true;
}

void CVOAceFile::_TestThread() {
    // Every entry is decoded and its CRC checked; nothing is written.
    AceHandle h = static_cast<AceHandle>(OpenForDecoding());
    if (!h) return;
    for (auto& item : items)
        if (!item->isFolder) totalBytes += item->size;
    if (!SetPassword(h)) {
        // Nothing checked is not a success.
        AceCloseArchive(h);
        Abort();
        return;
    }
    AceHeaderRecord hd{};
    int r;
    for (;;) {
        r = AceReadHeader(h, &hd);
        if (r != kAceOk) break;
        curName = CleanName(hd.fileName);
        writing = 1;
        int pr = AceProcessFile(h, kAceTest, nullptr);
        writing = 0;
        if (pr == kAceOk) continue;
        if (abortFlag || pr == kAceCancelled) {
            r = kAceEnd;
            break;
        }
        // An entry that is damaged, or that could not be checked at all
        // (no password, a wrong one, an unknown method), is reported by
        // name and the test goes on; an unreadable archive ends it.
        if (pr == kAceDataCrc || pr == kAceBadPassword || pr == kAceEncrypted || pr == kAceUnsupported) {
            errorFlag = 1;
            if (feedback) feedback->OnTest_Error(curName, static_cast<unsigned>(pr));
            continue;
        }
        if (!ReportError(pr, 0)) {
            r = kAceEnd;
            break;
        }
    }
    if (r != kAceEnd && r != kAceOk) ReportError(r, 0);
    AceCloseArchive(h);
}

bool CVOAceFile::IsExtractCurFile(unsigned long& n) const {
    for (unsigned long i = 0; i < extractIds.size(); ++i) {
        unsigned long id = extractIds[i];
        if (id >= items.size()) continue;
        const CWYItem* item = items[id].get();
        CWYPath full = item->path.empty() ? CWYPath(item->name) : item->path ^ item->name;
        full.ToBackSlash();
        while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
        while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
        if (full.size() == curName.size() && ::strcasecmp(full.c_str(), curName.c_str()) == 0) {
            n = i;
            return true;
        }
    }
    return false;
}

int CVOAceFile::DataCallback(unsigned size) {
    CVOAceFile* self = g_running;
    if (!self || !self->writing) return 1;
    if (self->abortFlag) return 0;
    self->doneBytes += size;
    if (self->feedback) {
        float f = self->totalBytes ? static_cast<float>(static_cast<double>(self->doneBytes) /
                                                        static_cast<double>(self->totalBytes))
                                   : 1.0f;
        self->feedback->Progress(std::min(f, 1.0f), self->curName);
    }
    return 1;
}

int CVOAceFile::ReportError(int code, int atOpen) {
    (void)atOpen;  // every ace code reads the same at open and later
    unsigned message = 0;
    bool question = false;
    switch (code) {
    case kAceOk:
    case kAceCancelled: return 1;
    case kAceNoMemory: throw std::bad_alloc();
    case kAceCannotOpen:
    case kAceNoVolume: message = 424; break;
    case kAceDiskFull: message = 403; question = true; break;
    case kAceReadError: message = 425; break;
    case kAceWriteError: message = 426; question = true; break;
    case kAceNotArchive:
    case kAceEnd:
    case kAceBadHeader: message = 401; break;
    case 11: message = 313; break;
    case kAceNoEntry: message = 312; break;
    case kAceBadMode: message = 311; break;
    case kAceBadOperation: message = 314; break;
    case kAceDataCrc: message = 409; question = true; break;
    case kAceBadPassword: message = 423; question = true; break;
    case kAceUnsupported:
    case kAceEncrypted: message = 416; question = true; break;
    default: message = 315; break;
    }
    // Every one of these leaves at least one entry unwritten or damaged, so the
    // operation ends with the error flag whatever the user answers.
    errorFlag = 1;
    if (!question) {
        if (feedback) feedback->OnError(WY_LoadString(message), 0, 0);
        return 0;
    }
    if (!feedback) return 0;
    unsigned answer = feedback->OnQuestion(WY_LoadString(message), WY_MB_YESNO | WY_MB_ICONEXCLAMATION, 0);
    return (answer == WY_IDOK || answer == WY_IDYES || answer == WY_IDRETRY) ? 1 : 0;
}
