// Running unar and lsar for the rar handler.
#include "formats/rar_outside.h"

#include <sys/stat.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/sync_exec.h"
#include "formats/json_value.h"
#include "platform/file_util.h"
#include "platform/profile.h"

const WYExternalProgram kWYUnarProgram{"Unar", "unar", 7301};

namespace {

// Listings and tests of big archives take a while, but a program that
// spins on a damaged archive must end: a minute, plus ten seconds for every
// mebibyte of archive (far slower than any real test runs).
int ListTimeoutMs(const std::string& archive) {
    struct stat st {};
    const long long mib = ::stat(archive.c_str(), &st) == 0 ? st.st_size / (1 << 20) : 0;
    const long long ms = 60'000 + mib * 10'000;
    return ms > 6 * 3600 * 1000 ? 6 * 3600 * 1000 : static_cast<int>(ms);
}
constexpr std::size_t kMaxListing = 64u << 20;

// lsar's error number for a missing or wrong password.
constexpr std::uint64_t kLsarPasswordError = 15;

// The password stays in the arguments, where other users can read it in the
// process list while the program runs: lsar takes one only there (it never
// asks for it, not even on a terminal), and unar asks only on a terminal,
// which would need a pseudo-terminal around every extraction and still
// leave the listing and the test of the same archive showing it.
void AddPassword(std::vector<std::string>& argv, const std::string& password) {
    if (password.empty()) return;
    argv.push_back("-p");
    argv.push_back(password);
}

// Runs lsar in one of its modes ("-j" listing, "-t" test) on the archive;
// its output goes to `text`.  The exit status, or -1 when it did not run.
int RunLsar(const CWYPath& lsar, const char* mode, const std::string& archive, const std::string& password,
            std::string& text) {
    std::vector<std::string> argv{lsar, mode, "-nr"};
    AddPassword(argv, password);
    argv.push_back("--");
    argv.push_back(archive);
    return WY_ExecCapture(argv, text, ListTimeoutMs(archive), kMaxListing);
}

}  // namespace

CWYPath WY_FindLsar(const CWYPath& unar) {
    static const WYExternalProgram lsar{"Lsar", "lsar", kWYUnarProgram.missingMessage};
    // A setting of its own first, then the one beside unar, then PATH.
    if (!WY_GetProfileString("ST", lsar.settingEntry).empty()) return WY_FindExternalProgram(lsar);
    std::string u = unar;
    std::size_t slash = u.rfind('/');
    if (slash != std::string::npos) {
        std::string beside = u.substr(0, slash + 1) + "lsar";
        if (::access(beside.c_str(), X_OK) == 0) return CWYPath(beside);
    }
    return WY_FindExternalProgram(lsar);
}

bool WY_ParseLsarDate(const std::string& text, std::int64_t& t) {
    int y, mo, d, h, mi, s;
    char sign = '+';
    int off = 0;
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d %c%d", &y, &mo, &d, &h, &mi, &s, &sign, &off);
    if (n < 6 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    t = static_cast<std::int64_t>(timegm(&tm));
    if (n == 8) {
        std::int64_t seconds = (off / 100) * 3600 + (off % 100) * 60;
        t += sign == '-' ? seconds : -seconds;
    }
    return true;
}

bool WY_RarOutsideList(const CWYPath& lsar, const std::string& archive, const std::string& password,
                       WYRarOutsideListing& out) {
    out = WYRarOutsideListing{};
    if (lsar.empty()) return false;
    std::string text;
    int status = RunLsar(lsar, "-j", archive, password, text);
    if (status < 0) return false;
    WYJson doc;
    if (!WY_ParseJson(text, doc)) return false;
    if (const WYJson* err = doc.Get("lsarError")) {
        out.failed = true;
        if (err->AsU64() == kLsarPasswordError) out.wrongPassword = true;
    }
    if (const WYJson* f = doc.Get("lsarFormatName"); f && f->kind == WYJson::String)
        out.format5 = f->text == "RAR 5";
    if (const WYJson* props = doc.Get("lsarProperties")) {
        if (const WYJson* c = props->Get("XADComment"); c && c->kind == WYJson::String) {
            out.hasComment = true;
            out.comment = c->text;
        }
    }
    const WYJson* contents = doc.Get("lsarContents");
    if (!contents || contents->kind != WYJson::Array) return false;
    for (const WYJson& e : contents->items) {
        const WYJson* name = e.Get("XADFileName");
        if (!name || name->kind != WYJson::String) continue;
        WYRarOutsideEntry r;
        r.name = name->text;
        if (const WYJson* v = e.Get("XADIndex")) r.index = v->AsU64();
        if (const WYJson* v = e.Get("XADFileSize")) r.size = v->AsU64();
        if (const WYJson* v = e.Get("XADCompressedSize")) r.packedSize = v->AsU64();
        if (const WYJson* v = e.Get("XADIsDirectory")) r.folder = v->IsTrue();
        if (const WYJson* v = e.Get("XADIsLink")) r.link = v->IsTrue();
        if (const WYJson* v = e.Get("XADIsEncrypted")) r.encrypted = v->IsTrue();
        if (const WYJson* v = e.Get("RARCRC32"); v && v->kind == WYJson::Number && !r.folder) {
            r.crc = static_cast<std::uint32_t>(v->AsU64());
            // RAR 5 archives may keep no CRC32, or a keyed one for encrypted
            // entries; only a RAR 2-4 CRC, or a plain one, is checked here.
            r.hasCrc = true;
        }
        if (const WYJson* v = e.Get("XADLastModificationDate"); v && v->kind == WYJson::String)
            r.hasTime = WY_ParseLsarDate(v->text, r.mtime);
        out.entries.push_back(std::move(r));
    }
    return true;
}

bool WY_RarOutsideTest(const CWYPath& lsar, const std::string& archive, const std::string& password,
                       WYRarTestResult& out) {
    out = WYRarTestResult{};
    if (lsar.empty()) return false;
    std::string text;
    int status = RunLsar(lsar, "-t", archive, password, text);
    if (status < 0) return false;
    // "archive: FORMAT", then "name... OK." (or a failure) per entry with
    // data, "name... " for folders and links, then "N passed, M failed.".
    std::size_t start = text.find('\n');
    start = start == std::string::npos ? text.size() : start + 1;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("Archive parsing failed!", 0) == 0) {
            out.failed = true;
            if (line.find("password") != std::string::npos) out.wrongPassword = true;
            continue;
        }
        std::size_t sep = line.rfind("... ");
        if (sep == std::string::npos) {
            if (line.size() > 4 && line.compare(line.size() - 4, 4, "... ") != 0 &&
                line.find(" passed, ") == std::string::npos)
                out.failed = true;
            continue;
        }
        std::string result = line.substr(sep + 4);
        WYRarTestLine r;
        r.name = line.substr(0, sep);
        // Folders and links have nothing to check.
        r.ok = result == "OK." || result.empty();
        r.wrongPassword = !r.ok && (result.find("password") != std::string::npos);
        out.lines.push_back(std::move(r));
    }
    // Whatever lsar printed, a failing exit with no failing entry means
    // something was not checked.
    if (status != 0) {
        bool anyFailed = false;
        for (const auto& l : out.lines)
            if (!l.ok) anyFailed = true;
        if (!anyFailed) out.failed = true;
    }
    return true;
}

bool WY_RarOutsideExtract(const CWYPath& unar, const std::string& archive, const std::string& password,
                          const std::vector<std::uint64_t>& indexes, const std::string& folder, int& exitCode) {
    exitCode = -1;
    // -D: no containing folder; -f: the private folder is ours alone;
    // -nr: an archive inside is a file like any other; -k skip: no
    // resource-fork side files.
    std::vector<std::string> args{"-o", folder, "-D", "-f", "-q", "-nr", "-k", "skip"};
    AddPassword(args, password);
    args.push_back("-i");
    args.push_back("--");
    args.push_back(archive);
    for (std::uint64_t i : indexes) args.push_back(std::to_string(i));
    return WY_SyncExec(unar, args, 0, CWYPath(folder), &exitCode) != 0;
}

namespace {

int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) ::rmdir(path);
    else ::unlink(path);
    return 0;
}

}  // namespace

void WY_RemoveTree(const std::string& folder) {
    if (folder.empty()) return;
    ::nftw(folder.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}
