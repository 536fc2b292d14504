// CWYZipFile, reading side: recognition, listing, test and extraction
// through the unzip engine.
//
// Each thread body sets the engine's options and runs it with one of three
// callbacks.  The engine reports in text messages ("archive|field|...");
// the callbacks split them and hand them to the message handlers below,
// which talk to the feedback chain.  The engine's names are already UTF-8
// (it decodes the code page of each entry), so no conversion happens here;
// the include list for a partial extraction is sent in the same form.
#include "formats/zip_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/code_page.h"
#include "core/type_signatures.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "engines/unzip/split_set.h"
#include "engines/unzip/unzip.h"

namespace {

// String ids.
constexpr unsigned kStrNotArchive = 401, kStrNoArchive = 402, kStrDiskFull = 403,
                   kStrCorrupt = 409, kStrArchiveError = 415, kStrUnknownMethod = 416,
                   kStrNewerVersion = 417, kStrBigComment = 418, kStrCannotOpen = 420,
                   kStrCannotCreate = 421, kStrWrongPassword = 423, kStrInternal1004 = 303,
                   kStrInternal1008 = 307, kStrInternal1009 = 308, kStrOutOfMemory = 1002,
                   kStrFilter = 1577, kStrReadError = 1623, kStrSplitZip = 1629;

constexpr std::size_t kEndSearch = 65557;  // largest comment + the 22-byte record
constexpr std::size_t kMaxComment = 10000;
constexpr std::size_t kMaxNameSample = 65536;  // enough bytes of names for a guess

std::uint64_t ToU64(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

unsigned ToUnsigned(std::string_view s) { return static_cast<unsigned>(ToU64(s)); }

std::string_view Field(const std::vector<std::string_view>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string_view();
}

// Reads "a-b-c" or "a:b:c" as three numbers.
void ThreeNumbers(std::string_view s, char sep, int out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t end = s.find(sep);
        out[k] = static_cast<int>(ToU64(s.substr(0, end)));
        if (end == std::string_view::npos) break;
        s.remove_prefix(end + 1);
    }
}

// Clears the engine's options when a thread body ends without running it.
struct EngineOptionsGuard {
    bool ran = false;
    ~EngineOptionsGuard() {
        if (!ran) UnzipReset();
    }
};

}  // namespace

CWYZipFile* CWYZipFile::s_active = nullptr;

std::vector<std::string_view> WY_SplitZipMessage(std::string_view text) {
    std::vector<std::string_view> fields;
    WY_SplitZipMessage(text, fields);
    return fields;
}

void WY_SplitZipMessage(std::string_view text, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
}

std::mutex& CWYZipFile::EngineLock() {
    static std::mutex lock;
    return lock;
}

CWYZipFile::CWYZipFile() {
    capabilities = 0x3FF;
    listsWithoutKeeping = true;
    s_active = this;
}

CWYZipFile::~CWYZipFile() {
    // A stale pointer would reach a destroyed archive from the next run's callbacks.
    if (s_active == this) s_active = nullptr;
}

WY_ARCH_TYPE* CWYZipFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"ZIP", "JAR", "EXE"};
    t->create = [] { return static_cast<CWYArchive*>(new CWYZipFile); };
    t->filter = WY_LoadString(kStrFilter);
    t->className = "CWYZipFile";
    WY_AddKnownRecognition(*t);
    t->signature = [](const unsigned char* head, std::size_t n, const CWYPath& path) {
        if (int s = WY_ZipSignature(head, n, path)) return s;
        // A later piece of a byte-split zip (name.zip.002): the first piece tells.
        const std::string first = wyunzip::ByteSplitFirstPart(path);
        if (first.empty() || first == std::string(path)) return int(WY_SIG_NONE);
        unsigned char start[4] = {};
        int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
        const bool zip = fd >= 0 && ::pread(fd, start, 4, 0) == 4 && std::memcmp(start, "PK\x03\x04", 4) == 0;
        if (fd >= 0) ::close(fd);
        return zip ? int(WY_SIG_LIKELY) : int(WY_SIG_NONE);
    };
    return t;
}

int CWYZipFile::IsZipFile(const CWYPath& path) {
    CWYZipFile zip;
    zip.Open(path);
    return zip.IsArchive();
}

// ---- recognition ----

int CWYZipFile::ReadEOCDR(int& found) {
    found = 0;
    // Pieces of a byte-split archive (name.zip.001, ...) are read joined.
    wyunzip::JoinedFile file;
    if (file.Open(fileName) != 0) return 0;
    byteSplit = file.IsByteSplit() ? 1 : 0;
    missingPiece = file.MayContinue() ? file.NextPiece() : 0;
    const std::uint64_t size = file.Size();
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSearch));
    std::vector<unsigned char> buf(len);
    std::size_t got = file.ReadAt(size - len, buf.data(), len);
    if (got < len) return 0;
    if (len < 6) return 1;
    for (std::size_t i = len - 6 + 1; i-- > 0;) {
        if (buf[i] == 0x50 && buf[i + 1] == 0x4b && buf[i + 2] == 0x05 && buf[i + 3] == 0x06) {
            found = 1;
            if (buf[i + 4] != 0 || buf[i + 5] != 0) multiDisk = 1;
            break;
        }
    }
    return 1;
}

bool CWYZipFile::IsBytePiece() const {
    if (byteSplit) return true;
    // Before a listing: named like a piece whose first piece is there.
    const std::string first = wyunzip::ByteSplitFirstPart(fileName);
    return !first.empty() && ::access(first.c_str(), F_OK) == 0;
}

int CWYZipFile::IsArchive() {
    int found = 0;
    return ReadEOCDR(found) && found ? 1 : 0;
}

int CWYZipFile::IsSupported(unsigned long flags) {
    if (flags & WY_CAN_SFX) {
        if (multiDisk || IsBytePiece() || IsProgramFile(fileName)) return 0;
        CWYPath ext = fileName;
        ext.GetExt();
        if (ext.size() == 3 && std::tolower(static_cast<unsigned char>(ext[0])) == 'e' &&
            std::tolower(static_cast<unsigned char>(ext[1])) == 'x' &&
            std::tolower(static_cast<unsigned char>(ext[2])) == 'e')
            return 0;
    } else {
        if ((flags & WY_CAN_ADD) && multiDisk) return 0;
        // Pieces of a byte-split archive are read, never rewritten.
        if ((flags & (WY_CAN_ADD | WY_CAN_DELETE | WY_CAN_COMMENT | WY_CAN_SPAN)) && IsBytePiece()) return 0;
        if ((flags & WY_CAN_SPAN) && !items.empty()) return 0;
    }
    return CWYArchive::IsSupported(flags);
}

void CWYZipFile::_Init() {
    std::lock_guard lock(EngineLock());
    UnzipReset();
}

void CWYZipFile::SetEngineArchive() {
    if (!UnzipSetArchive(fileName.c_str())) throw std::bad_alloc();
    m_runCodePage = nameCodePage.empty() ? WY_DefaultCodePage() : WY_CodePageId(nameCodePage);
    if (m_runCodePage.empty()) m_runCodePage = "CP437";
    UnzipSetNameDecoder(&CWYZipFile::DecodeLegacyName);
}

std::string CWYZipFile::DecodeLegacyName(std::string_view raw) {
    CWYZipFile* self = s_active;
    if (!self) return std::string();
    if (self->m_sampling) {
        self->m_legacyNames = true;
        if (self->m_legacySample.size() < kMaxNameSample) {
            self->m_legacySample.append(raw);
            self->m_legacySample += '\n';
        }
    }
    // Code page 437 is the engine's own table (an empty answer asks for it).
    if (self->m_runCodePage == "CP437") return std::string();
    return WY_CodePageToUtf8(raw, self->m_runCodePage);
}

// ---- listing ----

void CWYZipFile::_ListThread() {
    m_lastDate.clear();
    m_lastTimeText.clear();
    m_lastFolderField.clear();
    m_lastFolder.clear();
    m_legacyNames = false;
    m_legacySample.clear();
    m_guess.clear();
    hasEncryptedItems = 0;
    multiDisk = 0;
    splitArchive = 0;
    s_active = this;
    for (;;) {
        int found = 0;
        if (!ReadEOCDR(found)) {
            unsigned answer = Feedback()->OnQuestion(WY_FormatString(kStrReadError, {fileName}),
                                                     WY_MB_RETRYCANCEL, 0);
            if (answer != WY_IDRETRY) {
                Abort();
                return;
            }
            continue;
        }
        if (!found && byteSplit && missingPiece) {
            // A piece of a byte-split archive is missing: asked for as a disk.
            if (!Feedback()->DiskPrompt(missingPiece, 0, 1)) {
                Abort();
                return;
            }
            continue;
        }
        if (!found) {
            // Only a removable medium holds one disk of a set; anywhere else
            // a file without the end records is no zip archive, or one cut
            // short, and asking for a disk would only mislead.
            if (!IsOnFloppy()) {
                Feedback()->OnError(WY_LoadString(kStrNotArchive), 0, kStrNotArchive);
                errorFlag = 1;
                return;
            }
            if (!Feedback()->DiskPrompt(0, 0, 0)) {
                Abort();
                return;
            }
            continue;
        }
        break;
    }
    // A set whose parts are files side by side (name.z01 ... name.zip) is read
    // as one archive; any other multi-disk archive on a hard disk is refused.
    if (multiDisk && !IsOnFloppy() && !wyunzip::HasSplitParts(fileName)) splitArchive = 1;

    std::lock_guard lock(EngineLock());
    s_active = this;
    EngineOptionsGuard guard;
    SetEngineArchive();
    UnzipSetListOnly(1);
    UnzipSetCallback(&CWYZipFile::ListCallback);
    guard.ran = true;
    m_sampling = true;
    UnzipRun();
    m_sampling = false;
    m_guess = WY_GuessCodePage(m_legacySample);
    m_legacySample.clear();
}

int CWYZipFile::ListCallback(int, int type, const char* text) {
    CWYZipFile* self = s_active;
    if (!self || !text) return 0;
    switch (type) {
    case UZ_MSG_COMMENT: {
        if (!self->feedback) return 0;
        std::string_view raw = text;
        std::size_t first = raw.find('|');
        std::size_t second = first == std::string_view::npos ? first : raw.find('|', first + 1);
        if (second == std::string_view::npos) return 0;
        std::size_t length = static_cast<std::size_t>(ToU64(raw.substr(first + 1, second - first - 1)));
        length = std::min({length, kMaxComment, raw.size() - second - 1});
        std::string comment(raw.substr(second + 1, length));
        if (!comment.empty()) self->feedback->OnList_Comment(comment);
        return 0;
    }
    case UZ_MSG_DISK:
        return self->Feedback()->DiskPrompt(0, 0, 1) ? 0 : UZ_ANSWER_ABORT;
    case UZ_MSG_LIST: {
        // One vector for every entry of a listing, not one each.
        static thread_local std::vector<std::string_view> fields;
        WY_SplitZipMessage(text, fields);
        self->OnListFile(fields);
        return 0;
    }
    case UZ_MSG_FATAL: {
        auto f = WY_SplitZipMessage(text);
        return self->OnExtError(ToUnsigned(Field(f, 2))) ? 0 : UZ_ANSWER_ABORT;
    }
    case UZ_MSG_WARNING: {
        auto f = WY_SplitZipMessage(text);
        return self->OnExtWarning(CWYPath(Field(f, 1)), ToUnsigned(Field(f, 2))) ? 0 : UZ_ANSWER_ABORT;
    }
    default:
        return 0;
    }
}

void CWYZipFile::OnListFile(const std::vector<std::string_view>& f) {
    if (Field(f, 10) != "0") hasEncryptedItems = 1;
    std::unique_ptr<CWYItem> item = SpareItem();
    const std::string_view folderField = Field(f, 1), nameField = Field(f, 2);
    if (nameField.empty()) {
        // A folder entry: its own name is the last component of the folder field.
        item->isFolder = 1;
        CWYPath folder(folderField);
        WY_NormalizePath(folder);
        CWYPath name = folder;
        name.DelEndSlash();
        name.CutPath();
        folder.DelEndSlash();
        folder.CutFile();
        folder.DelEndSlash();
        folder.DelHeadSlash();
        name.DelEndSlash();
        item->path = std::move(folder);
        item->name = std::move(name);
    } else {
        if (folderField != m_lastFolderField) {
            // Items keep their folder without separators at either end.
            m_lastFolder.assign(folderField);
            WY_NormalizePath(m_lastFolder);
            m_lastFolder.DelEndSlash();
            m_lastFolder.DelHeadSlash();
            m_lastFolderField.assign(folderField);
        }
        item->path.assign(m_lastFolder);
        item->name.assign(nameField);
        item->isFolder = item->name.IsDir(0) ? 1 : 0;
        item->name.DelEndSlash();
    }
    item->size = ToU64(Field(f, 3));
    item->packedSize = ToU64(Field(f, 4));
    // Entries of one archive often share their time: the conversion from
    // local time is made once per distinct value.
    std::string_view dateText = Field(f, 6), timeText = Field(f, 7);
    if (dateText != m_lastDate || timeText != m_lastTimeText) {
        int date[3], time[3];
        ThreeNumbers(dateText, '-', date);
        ThreeNumbers(timeText, ':', time);
        m_lastTime = CWYTime(date[0], date[1], date[2], time[0], time[1], time[2], -1);
        m_lastDate.assign(dateText);
        m_lastTimeText.assign(timeText);
    }
    item->time = m_lastTime;
    item->attributes = static_cast<std::uint32_t>(ToU64(Field(f, 8)));
    item->encrypted = Field(f, 10) != "0" ? 1 : 0;
    AddItem(std::move(item));
}

// ---- test and extraction ----

// What a test and an extraction share before the engine runs: a split set on
// a hard disk is refused (the engine would read the last part again for
// every other part and report damage), the engine is set up with the run's
// callback, and an archive with encrypted entries gets its password.  False
// when the run must not start (the archive is then aborted).
bool CWYZipFile::StartRun(bool testing) {
    if (splitArchive) {
        Feedback()->OnQuestion(WY_LoadString(kStrSplitZip), WY_MB_ICONEXCLAMATION | WY_MB_OK, 0);
        Abort();
        return false;
    }
    s_active = this;
    m_testing = testing;
    SetEngineArchive();
    UnzipSetCallback(&CWYZipFile::RunCallback);
    if (hasEncryptedItems && (feedback || !testing)) {
        // A password already given for this commit is used as it is.
        std::string password = GetText(WYV_PASSWORD);
        // No password given: the run stops as aborted rather than ending
        // as if every entry had been checked (or nothing extracted had
        // been a success).
        if (password.empty() && feedback && !feedback->OnPassword(fileName, password)) {
            Abort();
            return false;
        }
        UnzipSetPassword(password.c_str());
    }
    return true;
}

void CWYZipFile::_TestThread() {
    std::lock_guard lock(EngineLock());
    EngineOptionsGuard guard;
    if (!StartRun(true)) return;
    UnzipSetTestOnly(1);
    guard.ran = true;
    UnzipRun();
}

std::string CWYZipFile::IncludeItem(const CWYItem& item) {
    CWYPath full = item.path ^ item.name;
    full.DelHeadSlash();
    if (item.isFolder) full.AppendSlash();
    full.ToForwSlash();
    std::string out;
    out.reserve(full.size() + 8);
    for (char c : full) {
        if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

void CWYZipFile::_ExtThread() {
    std::lock_guard lock(EngineLock());
    EngineOptionsGuard guard;
    if (!StartRun(false)) return;
    UnzipSetExtractFolder(GetText(WYV_DESTINATION).c_str());
    UnzipSetUseFolders(GetNumber(WYV_USE_FOLDERS) != 0 ? 1 : 0);
    UnzipSetOverwrite(GetNumber(WYV_OVERWRITE) != 0 ? UZ_OVERWRITE_ALWAYS : UZ_OVERWRITE_ASK);
    UnzipSetAttributeMask(GetNumber(WYV_ARCHIVE_ATTR_ONLY) != 0 ? 32 : 39);
    // Plain entries of a larger archive are extracted on every core.
    UnzipSetThreads(0);
    if (extractIds.size() < items.size()) {
        std::string list;
        for (unsigned long id : extractIds) {
            if (id >= items.size()) continue;
            list += IncludeItem(*items[id]);
            list += '|';
        }
        UnzipSetInclude(list.c_str());
    }
    guard.ran = true;
    UnzipRun();
}

int CWYZipFile::RunCallback(int, int type, const char* text) {
    CWYZipFile* self = s_active;
    if (!self || !text) return 0;
    // Two messages an entry: one vector for all of them.
    static thread_local std::vector<std::string_view> f;
    WY_SplitZipMessage(text, f);
    switch (type) {
    case UZ_MSG_TESTING:
    case UZ_MSG_TESTED:
    case UZ_MSG_EXTRACTING:
    case UZ_MSG_EXTRACTED:
        self->OnProgress(f);
        break;
    case UZ_MSG_DISK:
        if (!self->OnExtDiskPrompt(ToUnsigned(Field(f, 1)))) return UZ_ANSWER_ABORT;
        break;
    case UZ_MSG_FATAL:
        if (!self->OnExtError(ToUnsigned(Field(f, 2)))) return UZ_ANSWER_ABORT;
        break;
    case UZ_MSG_WARNING:
        if (self->m_testing) {
            if (!Field(f, 1).empty() &&
                !self->OnTstWarning(CWYPath(Field(f, 1)), ToUnsigned(Field(f, 2))))
                return UZ_ANSWER_ABORT;
        } else if (!self->OnExtWarning(CWYPath(Field(f, 1)), ToUnsigned(Field(f, 2)))) {
            return UZ_ANSWER_ABORT;
        }
        break;
    case UZ_MSG_OVERWRITE: {
        int answer = self->OnOverWrite(f) ? UZ_ANSWER_OVERWRITE : UZ_ANSWER_SKIP;
        return self->abortFlag ? UZ_ANSWER_ABORT : answer;
    }
    default:
        break;
    }
    return self->abortFlag ? UZ_ANSWER_ABORT : 0;
}

// ---- message handlers ----

void CWYZipFile::OnProgress(const std::vector<std::string_view>& f) {
    if (!feedback) return;
    std::uint64_t total = ToU64(Field(f, 7)), done = ToU64(Field(f, 8));
    // All selected entries empty: the run is as good as done.
    float fraction = total == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
    feedback->Progress(std::min(fraction, 1.0f), CWYPath(Field(f, 1)));
}

int CWYZipFile::OnExtDiskPrompt(unsigned disk) {
    if (!feedback) {
        Abort();
        return 0;
    }
    if (!feedback->DiskPrompt(disk, 0, 1)) {
        Abort();
        return 0;
    }
    return 1;
}

void CWYZipFile::ShowError(unsigned stringId) {
    if (feedback) feedback->OnError(WY_LoadString(stringId), 0, 0);
}

int CWYZipFile::OnExtError(unsigned code) {
    const int before = errorFlag;
    errorFlag = 1;
    switch (code) {
    case 1: case 2: case 3: case 51: ShowError(kStrNotArchive); return 0;
    case 4: ShowError(kStrOutOfMemory); return 0;
    case 9: case 10: ShowError(kStrNoArchive); return 0;
    case 12: ShowError(kStrInternal1004); return 0;
    case 50: ShowError(kStrDiskFull); return 0;
    case 255: Abort(); return 1;
    default:
        // For example 11, nothing to extract: not an error of its own, but
        // an entry that failed before (and was passed over) keeps the flag.
        errorFlag = before;
        return 1;
    }
}

int CWYZipFile::Question(unsigned stringId) {
    if (!feedback) return 1;
    unsigned answer = feedback->OnQuestion(WY_LoadString(stringId), WY_MB_ICONQUESTION | WY_MB_YESNO, 0);
    if (answer == WY_IDCANCEL || answer == WY_IDABORT || answer == WY_IDNO) {
        errorFlag = 1;
        return 0;
    }
    return 1;
}

int CWYZipFile::OnExtWarning(const CWYPath& path, unsigned code) {
    switch (code) {
    case 1: case 2: case 3: case 9: case 11: case 13: case 14: case 15: case 19: case 21: case 23:
    case 24:
        // A front end without a person to ask names the entry and goes on.
        if (int go = feedback && !path.empty() ? feedback->OnEntryFailed(path, code) : -1; go >= 0) {
            errorFlag = 1;
            return go;
        }
        break;
    default:
        break;
    }
    switch (code) {
    // 2 (imploded data shorter than stated) is damage like the others.
    case 1: case 2: case 3: case 13: case 15: case 19: case 21: case 23: return Question(kStrCorrupt);
    case 4: case 26: return Question(kStrArchiveError);
    case 8: ShowError(kStrCannotOpen); errorFlag = 1; return 0;
    case 9: return Question(kStrCannotCreate);
    case 10: ShowError(kStrInternal1008); errorFlag = 1; return 0;
    case 11: return Question(kStrUnknownMethod);
    case 12: ShowError(kStrInternal1009); return 0;
    case 14: return Question(kStrWrongPassword);
    case 24: return Question(kStrNewerVersion);
    case 25: return Question(kStrBigComment);
    default: return 1;
    }
}

int CWYZipFile::OnTstWarning(const CWYPath& path, unsigned code) {
    switch (code) {
    case 1: case 2: case 3: case 4: case 13: case 15: case 19: case 21: case 23:
        if (feedback) feedback->OnTest_Error(path, code);
        return 1;
    // An entry the test could not check (unknown method, wrong password,
    // newer version) is reported too: passing over it in silence would
    // make an untested archive look sound.
    case 11: case 14: case 24:
        if (feedback) feedback->OnTest_Error(path, code);
        return 1;
    case 8: ShowError(kStrCannotOpen); errorFlag = 1; return 0;
    case 10: ShowError(kStrInternal1008); errorFlag = 1; return 0;
    case 12: ShowError(kStrInternal1009); return 0;
    default: return 1;
    }
}

int CWYZipFile::OnOverWrite(const std::vector<std::string_view>& f) {
    if (!feedback) return 0;
    return feedback->OnOverWrite(CWYPath(Field(f, 1)), CWYPath(Field(f, 4)), std::string(Field(f, 3)),
                                 std::string(Field(f, 6)), ToU64(Field(f, 2)), ToU64(Field(f, 5)));
}
