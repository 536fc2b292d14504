// CWYZipFile, self-extractors: a self-extracting program is the stub
// "corvane.sfx" from the library's own folder followed by an ordinary zip
// archive.  The unzip engine finds the archive from the end of the file and
// corrects every offset by the size of the program in front, but other
// readers warn about those bytes or refuse the file; so once the stub is in
// front, the offsets stored in the central directory and the end records are
// moved on by its size (zip_offsets.h) and the result is a plain zip archive
// for every reader.  The entries themselves are copied unchanged.  The stub's
// behaviour comes from its settings block (see sfx/sfx_settings.h), which is
// filled here by searching its markers.
//
// Files are never left half made: the combined program is written to a
// temporary file beside the target (core/archive_replace.h: through links,
// locked, stale ones of earlier runs removed), filled in, made executable and
// renamed into place; the settings are checked before anything is written,
// so a value that does not fit changes nothing.  A new program gets mode
// 0755; one that replaces a file keeps that file's owner, group and mode,
// with execute permission added wherever it can be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/archive_replace.h"
#include "formats/zip_file.h"
#include "formats/zip_offsets.h"
#include "platform/string_ids.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

// The writer looks for the markers in this many bytes at the start of the stub.
constexpr std::size_t kSearchSize = 100000;
constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr std::size_t kMessageLimit = 1603;  // start-up message, bytes
constexpr std::size_t kTextLimit = 259;      // folder, command, parameters, bytes

void Message(CWYCompFeedback* fb, const std::string& text, unsigned icon) {
    WY_UI().MessageBox(fb ? fb->ownerWindow : nullptr, text, "Corvane", WY_MB_OK | icon);
}

// Appends the whole of `from` to `to`.
bool CopyAll(int from, int to) {
    std::vector<char> buf(kCopyBlock);
    for (;;) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WY_WriteAll(to, buf.data(), static_cast<std::size_t>(n))) return false;
    }
}

// The mode of the program: 0755 for a new file; an existing one keeps its
// mode, executable wherever it is readable.
mode_t ProgramMode(const CWYArchiveReplacement& target) {
    if (!target.Exists() || !S_ISREG(target.Original().st_mode)) return 0755;
    const mode_t mode = target.Original().st_mode & 07777;
    return mode | ((mode & 0444) >> 2);
}

// One value to be written into the settings block.
struct Patch {
    const char* marker;
    std::string bytes;  // written from the byte in front of the marker
};

}  // namespace

bool CWYZipFile::IsProgramFile(const CWYPath& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool program = ::pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    ::close(fd);
    return program;
}

int CWYZipFile::MakeWin32SFX(const CWYPath& given, const CWYPath& zip) {
    return WriteProgram(given, zip, false);
}

int CWYZipFile::WriteProgram(const std::string& given, const std::string& zip, bool settings) {
    CWYPath stub;
    stub.GetExeDir();
    stub = stub ^ "corvane.sfx";

    CWYArchiveReplacement target;
    int in = -1, zin = -1;
    bool ok = false, patched = true;
    do {
        if (target.Resolve(given) != 0) break;
        WY_ReportStaleRemoved(feedback, given, target.RemoveStale());
        // The stub and the archive are opened first: a missing one changes nothing.
        in = ::open(stub.c_str(), O_RDONLY | O_CLOEXEC);
        zin = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || zin < 0) break;
        const int out = target.Create();
        if (out < 0) break;
        ok = CopyAll(in, out) && CopyAll(zin, out);
        // An archive the offsets cannot be moved for stays as it was: this
        // system's readers correct them while reading.
        ok = ok && WY_AbsoluteZipOffsets(out) != WYOffsetFix::kIoError;
        ok = ok && ::fchmod(out, ProgramMode(target)) == 0;
        // The settings say why they failed themselves.
        if (ok && settings && !SetSFXVariables(CWYPath(target.TempPath()))) ok = patched = false;
        ok = ok && target.Commit() == 0;
    } while (false);
    if (in >= 0) ::close(in);
    if (zin >= 0) ::close(zin);
    if (!ok) {
        target.Discard();
        if (patched) Message(feedback, WY_LoadString(IDS_CANNOT_CREATE_SFX), WY_MB_ICONEXCLAMATION);
        return 0;
    }
    WY_ReportOtherNames(feedback, given, target.OtherNames());
    return 1;
}

int CWYZipFile::SetSFXVariables(const CWYPath& target) {
    // The block's text fields have room for this much; a longer value would
    // run into the next field, so it is refused before anything is written.
    struct Text { unsigned var; std::size_t limit; const char* what; };
    static const Text kTexts[] = {
        {WYV_SFX_MESSAGE, kMessageLimit, "start-up message"},
        {WYV_SFX_FOLDER, kTextLimit, "default folder"},
        {WYV_SFX_COMMAND, kTextLimit, "command"},
        {WYV_SFX_PARAMS, kTextLimit, "command parameters"},
    };
    for (const Text& t : kTexts) {
        const CWYPath value = GetText(t.var);
        if (value.size() > t.limit || value.find('\0') != std::string::npos) {
            Message(feedback,
                    WY_FormatMessage("The self-extractor's %1!s! is too long: it may hold at most %2!d! "
                                     "bytes, and it has %3!d!.",
                                     {t.what, static_cast<long long>(t.limit),
                                      static_cast<long long>(value.size())}),
                    WY_MB_ICONSTOP);
            return 0;
        }
    }

    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Message(feedback, WY_LoadString(IDS_ARCHIVE_READ_ONLY), WY_MB_ICONSTOP);
        return 0;
    }
    // Zero bytes read as 1, so that nothing in the search stops at a zero.
    std::string head(kSearchSize, '\0');
    std::size_t got = 0;
    while (got < kSearchSize) {
        ssize_t n = ::pread(fd, head.data() + got, kSearchSize - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    for (char& c : head)
        if (c == '\0') c = 1;

    auto flag = [&](unsigned var) { return GetNumber(var) ? std::string("1") : std::string(); };
    auto text = [&](unsigned var) {
        CWYPath v = GetText(var);
        return v.empty() ? std::string() : v + std::string(1, '\0');
    };
    const unsigned long style = GetNumber(WYV_SFX_STYLE);
    std::string styleBytes;
    for (int i = 0; i < 4; ++i) styleBytes += static_cast<char>((style >> (8 * i)) & 0xFF);

    // In file order; a value left empty is not looked for.  The style is
    // always written, and it covers its own marker: a stub that has been
    // filled in once is not found again.
    const std::vector<Patch> patches = {
        {"GSOW_START", flag(WYV_SFX_OVERWRITE)},   {"GSEF_START", flag(WYV_SFX_USE_FOLDERS)},
        {"GSAU_START", flag(WYV_SFX_SKIP_DIALOG)}, {"GSUR_START", flag(WYV_SFX_READONLY)},
        {"GSMS_START", styleBytes},                {"GSMG_START", text(WYV_SFX_MESSAGE)},
        {"GSFD_START", text(WYV_SFX_FOLDER)},      {"GSCM_START", text(WYV_SFX_COMMAND)},
        {"GSPM_START", text(WYV_SFX_PARAMS)},
    };
    std::vector<std::pair<std::size_t, const std::string*>> writes;
    std::size_t from = 0;
    for (const Patch& p : patches) {
        if (p.bytes.empty()) continue;
        const std::size_t at = std::string_view(head).find(p.marker, from);
        if (at == std::string_view::npos || at == 0) {
            ::close(fd);
            Message(feedback, WY_LoadString(IDS_SFX_STUB_CORRUPT), WY_MB_ICONSTOP);
            return 0;
        }
        writes.emplace_back(at - 1, &p.bytes);
        from = at;
    }
    bool ok = true;
    for (const auto& [offset, bytes] : writes) {
        std::size_t done = 0;
        while (ok && done < bytes->size()) {
            ssize_t n = ::pwrite(fd, bytes->data() + done, bytes->size() - done,
                                 static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        Message(feedback, WY_LoadString(IDS_ARCHIVE_READ_ONLY), WY_MB_ICONSTOP);
        return 0;
    }
    return 1;
}

void CWYZipFile::ConvertToSFX(CWYPath given) {
    // A failure of an earlier operation says nothing about this one.
    errorFlag = 0;
    abortFlag = 0;
    // Converting a zip onto itself, or a failed conversion, loses nothing:
    // the program is renamed into place only when it is complete.
    if (!WriteProgram(given, fileName, true)) errorFlag = 1;
}
