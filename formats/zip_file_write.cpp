// CWYZipFile, writing side: adding files, deleting entries and setting the
// archive comment through the zip writer (engines/zipwriter/zip_writer.h), with the
// writer's messages turned into progress, questions and errors for the
// feedback chain.
//
// The writer keeps one global option set and calls back through a plain
// function, so every run holds EngineLock() and the callback finds its
// archive through Active().  Which kind of run is active (adding, which also
// serves the comment, or deleting) and how many files it expects are kept
// here for the callback.
//
// Messages from the writer carry file-system paths and entry names in UTF-8
// already, so no code-page conversion is applied to them, and the names to
// delete are passed as the listing showed them (the writer matches them
// against the decoded entry names).
#include <new>

#include "core/archive_replace.h"
#include "engines/zipwriter/zip_writer.h"
#include "formats/zip_file.h"

#include "core/code_page.h"
#include "platform/strings.h"

namespace {

enum class WriteKind { Add, Delete };

WriteKind s_kind = WriteKind::Add;
std::size_t s_expected = 0;     // files in the add list / entries in the delete selection
bool s_copyingSignalled = false;

constexpr int kStop = 255;

// Resets the writer's options when a thread body ends without running it.
struct WriterOptionsGuard {
    bool ran = false;
    ~WriterOptionsGuard() {
        if (!ran) ZipReset();
    }
};

std::string_view FieldOf(const std::vector<std::string_view>& f, std::size_t i) {
    return i < f.size() ? f[i] : std::string_view();
}

std::uint64_t NumberOf(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + unsigned(c - '0');
    }
    return v;
}

// Writer error codes and their messages; 0 means no message.
unsigned AddErrorString(unsigned code) {
    switch (code) {
    case 1: return 400;
    case 2: return 401;
    case 4: return 1002;
    case 5: return 302;
    case 12: return 303;
    case 13: return 402;
    case 14: return 403;
    case 15: return 404;
    case 16: return 304;
    case 17: return 405;
    case 18: return 406;
    case 27: return 305;
    case 50: return 306;
    default: return 0;
    }
}

}  // namespace

// ---- the error and warning tables ----

int CWYZipFile::OnAddError(unsigned code) {
    errorFlag = 1;
    if (code == 255) {
        Abort();
        return 1;
    }
    unsigned id = AddErrorString(code);
    if (!id) {
        // Not an error the user needs to hear about (for example "nothing matched").
        errorFlag = 0;
        return 1;
    }
    if (!feedback) return 1;
    feedback->OnError(WY_LoadString(id), 0, 0);
    return 0;
}

int CWYZipFile::OnAddWarning(unsigned code) {
    unsigned id = code == 2 ? 407 : code == 3 ? 408 : 0;
    if (!id || !feedback) return 1;
    unsigned answer = feedback->OnQuestion(WY_LoadString(id), 36, 0);
    if (answer == WY_IDCANCEL || answer == WY_IDABORT || answer == WY_IDNO) {
        errorFlag = 1;
        return 0;
    }
    return 1;
}

// Stale temporary files removed, or other names of a hard-linked archive.
void CWYZipFile::OnWriteNote(const std::vector<std::string_view>& f) {
    const auto count = static_cast<unsigned>(NumberOf(FieldOf(f, 1)));
    if (NumberOf(FieldOf(f, 2)) == 1) WY_ReportStaleRemoved(feedback, fileName, count);
    else WY_ReportOtherNames(feedback, fileName, count);
}

// ---- the writer's messages ----

int CWYZipFile::WriteCallback(int, int type, const char* text) {
    CWYZipFile* self = s_active;
    if (!self || !text) return 0;
    return self->OnWriteMessage(type, WY_SplitZipMessage(text));
}

int CWYZipFile::OnWriteMessage(int type, const std::vector<std::string_view>& f) {
    // The copy phase is announced once, whether the last file or the
    // writer's own copying message comes first.
    auto copying = [this] {
        if (s_copyingSignalled) return;
        s_copyingSignalled = true;
        if (feedback) feedback->OnCopying();
    };
    int goOn = 1;
    if (s_kind == WriteKind::Add) {
        switch (type) {
        case 12:
        case 13: {
            std::uint64_t total = NumberOf(FieldOf(f, 7)), done = NumberOf(FieldOf(f, 8));
            if (feedback) feedback->Progress(total ? float(double(done) / double(total)) : 1.0f,
                                             CWYPath(FieldOf(f, 1)));
            if (type == 13 && std::size_t(++progressCounter) == s_expected) copying();
            break;
        }
        case 20: {
            unsigned disk = unsigned(NumberOf(FieldOf(f, 1)));
            if (!feedback) {
                Abort();
                goOn = 0;
            } else if (!feedback->DiskPrompt(disk, 1, 1)) {
                Abort();
                goOn = 0;
            }
            break;
        }
        case 22: goOn = OnAddError(unsigned(NumberOf(FieldOf(f, 2)))); break;
        case 23:
            goOn = OnAddWarning(unsigned(NumberOf(FieldOf(f, 2))));
            KeepSource(std::string(FieldOf(f, 1)));  // not in the archive: a move keeps it
            break;
        case 24: {
            int replace = OnOverWrite(f);
            if (abortFlag) return kStop;
            if (!replace) KeepSource(std::string(FieldOf(f, 4)));
            return replace ? 0 : 2;
        }
        case 25: copying(); break;
        case 26: if (feedback) feedback->OnCopied(); break;
        case 27: OnWriteNote(f); break;
        default: break;
        }
    } else {
        switch (type) {
        case 18:
        case 19: {
            std::size_t n = s_expected ? s_expected : 1;
            if (feedback) feedback->Progress(float(double(progressCounter) / double(n)), CWYPath(FieldOf(f, 0)));
            if (type == 19 && std::size_t(++progressCounter) == s_expected) copying();
            break;
        }
        case 22: goOn = OnAddError(unsigned(NumberOf(FieldOf(f, 2)))); break;
        case 23: goOn = OnAddWarning(unsigned(NumberOf(FieldOf(f, 2)))); break;
        case 25: copying(); break;
        case 26: if (feedback) feedback->OnCopied(); break;
        case 27: OnWriteNote(f); break;
        default: break;
        }
    }
    return goOn && !abortFlag ? 0 : kStop;
}

// ---- runs ----

void CWYZipFile::_AddThread() {
    std::lock_guard lock(EngineLock());
    s_active = this;
    progressCounter = 0;
    WriterOptionsGuard guard;
    CWYPath temp;
    temp.GetTempDir();
    ZipSetTempFolder(temp.c_str());

    // ---- a new self-extracting archive (zip_sfx.cpp) ----
    // The stub followed by an empty archive, its settings filled in; the
    // writer then adds to it like to any zip, keeping the stub in front.
    if (GetNumber(WYV_MAKE_SFX)) {
        CWYPath empty;
        empty.GetExeDir();
        if (!MakeWin32SFX(fileName, empty ^ "nullzip.qop") || !SetSFXVariables(fileName)) {
            errorFlag = 1;
            return;
        }
    }
    // ---- end of the self-extractor step ----
    if (!ZipSetArchive(fileName.c_str())) throw std::bad_alloc();
    ZipSetCallback(&CWYZipFile::WriteCallback);
    CWYPath password = GetText(WYV_PASSWORD);
    if (!password.empty() && !ZipSetPassword(password.c_str())) throw std::bad_alloc();
    if (!password.empty() && GetNumber(WYV_ENCRYPTION) == WY_ENCRYPT_AES256) ZipSetEncryption(1);
    ZipSetOverwrite(GetNumber(WYV_OVERWRITE) ? 11 : 10);
    if (GetNumber(WYV_STORE_FOLDERS)) {
        ZipSetRecurse(GetNumber(WYV_RECURSE) ? 1 : 0);
        CWYPath base = GetText(WYV_BASE_DIR);
        if (!base.empty()) {
            ZipSetPathMode(1);
            if (!ZipSetBaseFolder(base.c_str())) throw std::bad_alloc();
        } else {
            ZipSetPathMode(2);
        }
        if (GetNumber(WYV_ADD_FOLDER_ENTRY)) {
            ZipSetOption23(-1);
            ZipSetOption22(-1);
        }
    } else {
        ZipSetRecurse(0);
        ZipSetOption23(0);
        ZipSetOption22(0);
        ZipSetPathMode(0);
    }
    if (GetNumber(WYV_SPANNING) & 1) {
        ZipSetSpanning(1);
        ZipSetSpanSize(0, 0);
    }
    switch (GetNumber(WYV_ACTION)) {
    case WY_ACTION_UPDATE:
        ZipSetUpdate(1);
        ZipSetOverwrite(11);
        break;
    case WY_ACTION_FRESHEN:
        ZipSetFreshen(1);
        ZipSetOverwrite(11);
        break;
    default:
        break;  // moving: the base class removes the sources after success
    }
    unsigned long level = GetNumber(WYV_LEVEL);
    if (level <= 3) ZipSetLevel(int(level));
    ZipSetOption29(1);
    ZipSetOption26(1);
    ZipSetOption28(1);
    ZipSetOption21(1);
    ZipSetAttributeMask(39);

    std::string list;
    for (const std::string& file : addFiles) {
        if (!list.empty()) list += '|';
        list += file;
    }
    if (!ZipSetFiles(list.c_str())) throw std::bad_alloc();
    s_kind = WriteKind::Add;
    s_expected = addFiles.size();
    s_copyingSignalled = false;
    guard.ran = true;
    ZipRun();
}

void CWYZipFile::_DelThread() {
    std::lock_guard lock(EngineLock());
    s_active = this;
    progressCounter = 0;
    WriterOptionsGuard guard;
    CWYPath temp;
    temp.GetTempDir();
    ZipSetTempFolder(temp.c_str());
    if (!ZipSetArchive(fileName.c_str())) throw std::bad_alloc();
    ZipSetCallback(&CWYZipFile::WriteCallback);
    ZipSetDeleteMode(1);
    // Names are matched as the listing showed them, in its code page.
    m_sampling = false;
    m_runCodePage = nameCodePage.empty() ? WY_DefaultCodePage() : WY_CodePageId(nameCodePage);
    if (m_runCodePage.empty()) m_runCodePage = "CP437";
    ZipSetNameDecoder(&CWYZipFile::DecodeLegacyName);
    std::string list;
    for (unsigned long index : deleteIds) {
        if (index >= items.size()) continue;
        const CWYItem& item = *items[index];
        std::string name = item.path ^ item.name;
        for (char& c : name)
            if (c == '\\') c = '/';
        while (!name.empty() && name[0] == '/') name.erase(0, 1);
        if (item.isFolder && (name.empty() || name.back() != '/')) name += '/';
        list += name;
        list += '|';
    }
    if (!ZipSetFiles(list.c_str())) throw std::bad_alloc();
    s_kind = WriteKind::Delete;
    s_expected = deleteIds.size();
    s_copyingSignalled = false;
    guard.ran = true;
    ZipRun();
}

void CWYZipFile::SetComment(std::string comment) {
    std::lock_guard lock(EngineLock());
    s_active = this;
    WriterOptionsGuard guard;
    if (!ZipSetArchive(fileName.c_str())) throw std::bad_alloc();
    ZipSetCallback(&CWYZipFile::WriteCallback);
    if (comment.empty()) {
        ZipClearComment(1);
    } else if (!ZipSetComment(comment.c_str())) {
        throw std::bad_alloc();
    }
    s_kind = WriteKind::Add;
    s_expected = 0;
    s_copyingSignalled = false;
    progressCounter = 0;
    guard.ran = true;
    ZipRun();
}

