// Outside programs for the arj, lzh and ha handlers.
#include "formats/external_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/archive_replace.h"
#include "core/file_utils.h"
#include "core/item.h"
#include "core/sync_exec.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"

// Each description gives the entry read from section "ST", the command searched on PATH, and the
// message id reported by RunTestProgram, BeginExtraction and BeginChange when
// WY_FindExternalProgram returns an empty path.
const WYExternalProgram kWYArjProgram{"Arj", "arj", 444};
const WYExternalProgram kWYLhaProgram{"LHA", "lhasa", 454};
const WYExternalProgram kWYHaProgram{"Ha", "ha", 453};

namespace {

// Used with the target path as its argument, by FilesForProgram when a folder cannot be made and
// by RunOnCopy when a file cannot be moved into place.
constexpr unsigned kMsgCannotCreateFile = 449;  // "Cannot create the file: %1!s!"

// stat follows links, so a link to an executable regular file passes. access checks execute
// permission for the real user and group ids.
bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Walks the PATH elements in order and returns the first executable candidate, or an empty string
// when none is found. Because the loop runs while start <= size, an empty last element is visited
// too: "/usr/bin:" tries "/usr/bin/arj" and then "./arj", and an empty PATH tries only "./arj".
std::string SearchPath(const std::string& command) {
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // An empty PATH element is the current folder.
        std::string candidate = end > start ? path.substr(start, end - start) + "/" + command : "./" + command;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

// The setting is trimmed of blanks and tabs at both ends, so "  /opt/arj\t" gives "/opt/arj". A
// non-empty setting is returned without checking that the file exists. Only an empty setting falls
// back to the PATH search.
CWYPath WY_FindExternalProgram(const WYExternalProgram& program) {
    std::string setting = WY_GetProfileString("ST", program.settingEntry);
    while (!setting.empty() && (setting.back() == ' ' || setting.back() == '\t')) setting.pop_back();
    while (!setting.empty() && (setting.front() == ' ' || setting.front() == '\t')) setting.erase(0, 1);
    if (!setting.empty()) return CWYPath(setting);
    return CWYPath(SearchPath(program.commandName));
}

// Only the start is judged: a nonzero result from WY_SyncExec counts as started, and the program's
// exit status is not looked at.
bool WY_RunExternal(const CWYPath& program, const std::vector<std::string>& arguments,
                    const CWYPath& workFolder) {
    // Nobody reads what the programs print; a GUI has no console for it.
    return WY_SyncExec(program, arguments, 0, workFolder) != 0;
}

// The output and exit code are filled through the references passed to WY_SyncExecOutput. started
// only tells whether the program could be run.
WYProgramRun WY_RunExternalCaptured(const CWYPath& program, const std::vector<std::string>& arguments,
                                    const CWYPath& workFolder) {
    WYProgramRun run;
    run.started = WY_SyncExecOutput(program, arguments, workFolder, run.output, run.exitCode) != 0;
    return run;
}

namespace {

// Only spaces and tabs are removed; newlines and carriage returns stay.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// Lines split at '\n' and at '\r' (progress is redrawn with carriage returns).
std::vector<std::string> Lines(const std::string& text, bool splitAtReturn) {
    // A '\r' is never kept. Without splitAtReturn it is dropped, so "a\r\n" gives "a". Empty lines
    // in the middle are kept ("a\n\nb" gives "a", "", "b"), but text after the last break is kept
    // only when it is not empty.
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n' || (splitAtReturn && c == '\r')) {
            lines.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// The output is split only at '\n', so one entry's backspace-redrawn progress stays on one line
// and can be read from it.
std::vector<WYEntryOutcome> WY_ParseArjOutput(const std::string& output) {
    std::vector<WYEntryOutcome> entries;
    std::vector<std::string> lines = Lines(output, false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        WYEntryOutcome e;
        const bool extracting = StartsWith(line, "Extracting ");
        if (extracting || StartsWith(line, "Testing ")) {
            // The name, padded, then " to PATH" when extracting; the status
            // after the last backspace of the progress figures.
            std::size_t start = extracting ? 11 : 8;
            // The first backspace ends the name part. A line without one keeps everything after
            // the prefix as the name part, and its status is empty.
            std::size_t end = line.find('\b');
            if (end == std::string::npos) end = line.size();
            std::string head = line.substr(start, end - start);
            if (extracting) {
                // Only the text before " to " is kept as the name; the destination path after it
                // is dropped.
                std::size_t to = head.find(" to ");
                if (to != std::string::npos) head = head.substr(0, to);
            }
            e.name = Trim(head);
            // The status is the text after the last backspace, for example "OK" in "Extracting a
            // to /d/a\b\b\b\b 100%\b\b\b\b OK".
            std::size_t back = line.rfind('\b');
            std::string status = Trim(back == std::string::npos ? std::string() : line.substr(back + 1));
            // What arj said between the progress figures ("0%Bad file data
            // or bad password, 100%CRC error!"), for the reason.
            std::string said;
            // The loop removes every backspace and turns each run of digits followed by '%' into a
            // space. Digits that are not followed by '%' are kept as they are.
            if (end < line.size()) {
                std::string words;
                for (std::size_t k = end; k < line.size(); ++k) {
                    if (line[k] == '\b') continue;
                    if (line[k] >= '0' && line[k] <= '9') {
                        std::size_t d = k;
                        while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
                        if (d < line.size() && line[d] == '%') {
                            // Setting k to the '%' makes the loop's ++k step past it, so the whole
                            // figure is consumed.
                            k = d;
                            words += ' ';
                            continue;
                        }
                    }
                    words += line[k];
                }
                // Runs of spaces are collapsed and leading spaces dropped. For example, "  0%Bad
                // data\b\b 100%CRC error!" gives "Bad data CRC error!".
                for (char c : words)
                    if (c != ' ' || (!said.empty() && said.back() != ' ')) said += c;
                said = Trim(said);
            }
            // "OK", or "Continued on next volume, OK" for a part of a set.
            e.ok = status.size() >= 2 && status.compare(status.size() - 2, 2, "OK") == 0;
            if (!e.ok) {
                e.reason = said.empty() ? status : said;
                // Cut short: the reason is on the next line that says something.
                if (said.empty() && (status.empty() || status.back() == '%')) {
                    e.reason.clear();
                    for (std::size_t k = i + 1; k < lines.size() && e.reason.empty(); ++k) e.reason = Trim(lines[k]);
                }
            }
            entries.push_back(e);
        } else if (std::size_t at = line.find(", Skipped "); at != std::string::npos) {
            e.name = Trim(line.substr(at + 10));
            e.reason = Trim(line.substr(0, at));
            entries.push_back(e);
        }
    }
    return entries;
}

// The output is split at '\r' as well, because lhasa redraws an entry's line with carriage
// returns; each segment carrying "\t- " is read as one status.
std::vector<WYEntryOutcome> WY_ParseLhasaOutput(const std::string& output) {
    std::vector<WYEntryOutcome> entries;
    for (const std::string& line : Lines(output, true)) {
        std::size_t tab = line.find("\t- ");
        if (tab == std::string::npos) continue;
        // The printed name may carry progress characters in front of it, so it is matched against
        // names already seen rather than used as it is.
        std::string name = line.substr(0, tab);
        std::string status = Trim(line.substr(tab + 3));
        // Progress dots and 'o's lead each redrawn segment: "..o/name".
        WYEntryOutcome* e = nullptr;
        // An entry matches when the name is the same, or when the printed name ends with it and
        // everything before it is '.' or 'o'. For example, known "x/1" matches "..ox/1". The loop
        // has no break, so the last matching entry wins.
        for (auto& known : entries)
            if (known.name == name || (name.size() > known.name.size() &&
                                       name.compare(name.size() - known.name.size(), known.name.size(), known.name) == 0 &&
                                       name.find_first_not_of(".o") == name.size() - known.name.size()))
                e = &known;
        if (!e) {
            // A new name starts as not ok; the status below then sets its outcome.
            entries.push_back(WYEntryOutcome{name, false, {}});
            e = &entries.back();
        }
        // A "busy" status left as an entry's last one means the run ended while it was still being
        // processed.
        const bool busy = StartsWith(status, "Melting") || StartsWith(status, "Testing") ||
                          StartsWith(status, "Extracting");
        e->ok = StartsWith(status, "Melted") || StartsWith(status, "Tested") || StartsWith(status, "Extracted");
        // Each later status for the same entry overwrites the earlier one, so the outcome is
        // always the last thing lhasa printed for it.
        e->reason = e->ok ? std::string() : busy ? std::string("the program stopped") : status;
    }
    return entries;
}

// Splitting at '\r' as well means the last redrawn progress segment counts as a line of its own.
std::string WY_LastOutputLine(const std::string& output) {
    std::vector<std::string> lines = Lines(output, true);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string t = Trim(*it);
        if (!t.empty()) return t;
    }
    return {};
}

// The reason is never empty here. A full stop is added unless it already ends in '.', '!' or '?';
// for example, "a" with "CRC error!" gives "\"a\" was not extracted: CRC error!".
std::string WY_FailedEntryMessage(const std::string& name, const std::string& reason) {
    const std::string why = reason.empty() ? std::string("the program failed") : reason;
    const bool ended = why.back() == '.' || why.back() == '!' || why.back() == '?';
    return "\"" + name + "\" was not extracted: " + why + (ended ? "" : ".");
}

std::string WY_ProgramArchiveArg(CWYPath path) {
    path.MakePathAbsolute();
    return path;
}

// The file is deleted whenever Create got a name, including when opening or writing it failed
// afterwards.
CWYListFile::~CWYListFile() {
    if (!m_path.empty()) WY_DeleteFile(m_path);
}

bool CWYListFile::Create(const std::string& content) {
    CWYPath folder;
    folder.GetTempDir();
    // When the temporary file cannot be made, m_path stays empty, so the destructor deletes
    // nothing.
    m_path = WY_CreateTempFile(folder, "QOP");
    if (m_path.empty()) return false;
    FILE* f = std::fopen(m_path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // A failing fclose also counts as failure, since buffered data is written only when the file
    // is closed.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// An empty name is not treated as unsafe here.
bool WY_IsUnsafeStoredName(const std::string& storedName) {
    if (storedName.empty()) return false;
    if (storedName[0] == '/' || storedName[0] == '\\') return true;
    // Any second character ':' counts as a drive form, so both "C:x" and "a:b" are refused.
    if (storedName.size() >= 2 && storedName[1] == ':') return true;
    std::size_t start = 0;
    // Components are split at both '/' and '\\', and only a component that is exactly ".." is
    // refused. So "a/../b" is refused, while "a/..b" and "..." pass.
    while (start <= storedName.size()) {
        std::size_t end = storedName.find_first_of("/\\", start);
        if (end == std::string::npos) end = storedName.size();
        if (storedName.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Leading slashes are stripped, so "/dir/f" becomes "dir/f", and a folder gets a trailing '/'
// added.
std::string WY_ProgramItemName(const CWYItem& item) {
    std::string name = item.FullName();
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (item.isFolder && !name.empty() && name.back() != '/') name += '/';
    return name;
}

std::string WY_UnsafeEntryMessage(const std::string& storedName) {
    return "Skipped \"" + storedName +
           "\": its name in the archive leads outside the destination folder.";
}

// Backslashes become '/' before the trailing-separator test, so both "d\\" and "d/" mark a folder.
bool WY_FillItemName(CWYItem& item, std::string storedName, bool isFolder) {
    for (char& c : storedName)
        if (c == '\\') c = '/';
    if (!storedName.empty() && storedName.back() == '/') isFolder = true;
    CWYPath full = storedName;
    WY_NormalizePath(full);
    while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
    while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    // Names such as "/" or "" leave nothing after stripping, so no item is filled and false is
    // returned.
    if (full.empty()) return false;
    // The last component becomes the item's name, and what comes before it becomes its path. For
    // example, "dir/sub/f" gives the name "f" in the folder "dir/sub".
    item.name = full;
    item.name.CutPath();
    item.path = full;
    item.path.CutFile();
    item.isFolder = isFolder ? 1 : 0;
    return true;
}

// A test runs with an empty working folder. A missing program and a failed start are each reported
// once, and the caller learns of them through the false result.
bool CWYExternalProgramArchive::RunTestProgram(const WYExternalProgram& which,
                                               const std::vector<std::string>& arguments, WYProgramRun& run) {
    constexpr unsigned kMsgCannotRun = 445;
    CWYPath program = WY_FindExternalProgram(which);
    if (program.empty()) {
        ReportError(WY_LoadString(which.missingMessage));
        return false;
    }
    run = WY_RunExternalCaptured(program, arguments, CWYPath());
    if (!run.started) ReportError(WY_LoadString(kMsgCannotRun));
    return run.started;
}

// Progress advances once per outcome, from 1/n up to 1. When outcomes is empty, the loop body
// never runs, so nothing is divided by zero.
void CWYExternalProgramArchive::ReportTestOutcomes(const WYProgramRun& run, const std::vector<WYEntryOutcome>& outcomes) {
    bool reported = false;
    std::size_t done = 0;
    for (const WYEntryOutcome& e : outcomes) {
        Feedback()->Progress(static_cast<float>(++done) / static_cast<float>(outcomes.size()), e.name);
        if (e.ok) continue;
        Feedback()->OnTest_Error(e.name, 1);
        reported = true;
    }
    // A failed exit that no entry accounts for still reaches the user, reported with the program's
    // last non-blank line.
    if (run.exitCode != 0 && !reported) ReportError(WY_LastOutputLine(run.output));
}

// An empty destination means the current folder. The path is made absolute and given a trailing
// slash before the folders are created. A failed creation only sets errorFlag here.
bool CWYExternalProgramArchive::BeginExtraction(const WYExternalProgram& which, CWYPath& program, CWYPath& dest) {
    program = WY_FindExternalProgram(which);
    if (program.empty()) {
        ReportError(WY_LoadString(which.missingMessage));
        return false;
    }
    dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    dest.MakePathAbsolute();
    dest.AppendSlash();
    if (!WY_CreateFullDir(dest)) {
        errorFlag = 1;
        return false;
    }
    return true;
}

// m_out is closed before its folder is deleted. When Create never set a path, nothing is removed.
CWYPrivateFolder::~CWYPrivateFolder() {
    m_out.Close();
    if (m_path.empty()) return;
    int aborted = 0;
    WY_DelFullDirOrFile(m_path, 0, aborted);
}

// Trailing slashes are dropped, but a lone "/" is kept, so the root gives "/.corvane-XXXXXX"
// rather than "/.corvane-XXXXXX" after an empty prefix. mkdtemp replaces the X's in place, in
// pattern's own buffer.
bool CWYPrivateFolder::Create(const std::string& destination, const std::string& archiveExtension) {
    std::string pattern = destination;
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/.corvane-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;  // mode 0700
    m_path = pattern;
    m_archive = "a." + archiveExtension;
    // m_path is already set when making or opening "out" fails, so the destructor still removes
    // the new folder.
    return ::mkdir(OutPath().c_str(), 0700) == 0 && m_out.Open(OutPath(), false);
}

// The buffer is at most 1 MiB and no bigger than length. For example, 2.5 MiB is copied as 1 MiB,
// 1 MiB and 0.5 MiB. A length of 0 copies nothing and returns true.
bool WY_CopyRange(int in, std::uint64_t offset, std::uint64_t length, int out) {
    std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 20)));
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        if (!WY_PReadAll(in, buf.data(), n, offset) || !WY_WriteAll(out, buf.data(), n)) return false;
        offset += n;
        length -= n;
    }
    return true;
}

std::string WY_StagedName(std::size_t place) { return std::to_string(place); }

// Only the last component is read. It must be 1 to 9 digits with no leading zero, so "0", "012"
// and "12.lzh" all give 0, and the stoul result always fits.
std::size_t WY_StagedPlace(const std::string& printed) {
    std::size_t slash = printed.find_last_of('/');
    std::string last = slash == std::string::npos ? printed : printed.substr(slash + 1);
    if (last.empty() || last.size() > 9 || last.find_first_not_of("0123456789") != std::string::npos ||
        last[0] == '0')
        return 0;
    return static_cast<std::size_t>(std::stoul(last));
}

// Ids beyond items are skipped without a report. Refused entries and folders never reach `own`,
// and folders are made only when folder names are in use.
std::vector<unsigned long> CWYExternalProgramArchive::FilesForProgram(
    const std::function<bool(unsigned long id, const CWYPath& target)>& own) {
    std::vector<unsigned long> files;
    for (unsigned long n = 0; n < extractIds.size(); ++n) {
        const unsigned long id = extractIds[n];
        if (id >= items.size()) continue;
        const CWYItem& item = *items[id];
        if (item.handlerData & kWYUnsafeEntry) {
            EntryRefused(item.FullName());
            continue;
        }
        CWYPath target;
        GetFullExtPath(n, target);
        if (item.isFolder) {
            if (GetNumber(WYV_USE_FOLDERS) && !MakeOutputFolders(target, true))
                EntryNotExtracted(item.FullName(), WY_FormatString(kMsgCannotCreateFile, {target}));
            continue;
        }
        if (!own(id, target)) files.push_back(n);
    }
    // Positions are sorted by item id, so the staged copy and its generated names follow the item
    // order rather than the selection order.
    std::sort(files.begin(), files.end(), [&](unsigned long a, unsigned long b) { return extractIds[a] < extractIds[b]; });
    return files;
}

void CWYExternalProgramArchive::RunOnCopy(const CWYPath& program, const std::vector<std::string>& arguments,
                                          const CWYPath& workFolder, CWYPrivateFolder& folder,
                                          const std::vector<unsigned long>& files,
                                          std::vector<WYEntryOutcome> (*parse)(const std::string&),
                                          const std::string& suffix) {
    constexpr unsigned kMsgCannotRun = 445;
    WYProgramRun run = WY_RunExternalCaptured(program, arguments, workFolder);
    if (!run.started) {
        ReportError(WY_LoadString(kMsgCannotRun));
        return;
    }
    // The program's last line is kept only for a failed exit; it is the fallback reason for
    // entries that have none of their own.
    const std::string failure = run.exitCode != 0 ? WY_LastOutputLine(run.output) : std::string();
    struct Said {
        bool reported = false, ok = false;
        std::string reason;
    };
    // said[i] belongs to files[i] and to the staged name i + 1.
    std::vector<Said> said(files.size());
    if (parse) {
        for (const WYEntryOutcome& e : parse(run.output)) {
            std::size_t place = WY_StagedPlace(e.name);
            // Printed names that are not generated places, or that lie beyond the staged count,
            // are ignored. A place printed twice keeps its last outcome.
            if (place == 0 || place > said.size()) continue;
            said[place - 1] = {true, e.ok, e.reason};
        }
    } else {
        // Without a parser, every file gets the same verdict, taken from the exit code.
        for (Said& s : said) s = {true, run.exitCode == 0, failure.empty() ? std::string("the program failed") : failure};
    }
    bool reported = false;
    // An abort stops the moves. Files not yet moved stay in the private folder and go with it.
    for (std::size_t i = 0; i < files.size() && !abortFlag; ++i) {
        const CWYItem& item = *items[extractIds[files[i]]];
        const std::string name = WY_StagedName(i + 1) + suffix;
        struct stat st {};
        // A plain file of its own: never a link, and never a hard link the
        // program might have made to something else.
        const bool written = folder.Out().Stat(name, st) && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                             (item.size == WY_SIZE_UNKNOWN || static_cast<std::uint64_t>(st.st_size) == item.size);
        // A file is moved only when the program vouched for it and wrote it. A file the parser
        // never mentioned is therefore reported, even after a clean exit.
        if (!said[i].ok || !written) {
            // For example, an entry that lhasa called "CRC error" gets that reason. An entry never
            // mentioned, after a clean exit, gets "the program did not write it".
            std::string why = said[i].reported && !said[i].ok ? said[i].reason
                              : !failure.empty()              ? failure
                                                              : std::string("the program did not write it");
            EntryNotExtracted(item.FullName(), why);
            reported = true;
            continue;
        }
        CWYPath target;
        GetFullExtPath(files[i], target);
        std::string rel;
        // The target must be expressed relative to the output folder, and the file is moved
        // between the two no-follow handles.
        if (!Output().Relative(target, rel) || !Output().MoveFrom(folder.Out(), name, rel)) {
            ReportError(WY_FormatString(kMsgCannotCreateFile, {target}));
            reported = true;
        }
    }
    // The failure line is reported on its own only when no entry was reported, so a failed run is
    // never silent.
    if (!reported && !failure.empty()) ReportError(failure);
}

bool CWYExternalProgramArchive::BeginChange(const WYExternalProgram& which, CWYPath& program, bool adding) {
    program = WY_FindExternalProgram(which);
    if (program.empty()) {
        ReportError(WY_LoadString(which.missingMessage));
        return false;
    }
    constexpr unsigned kMsgCannotCreate = 400;
    // The real path is resolved from fileName. When it cannot be resolved, nothing runs.
    m_changed = WY_RealArchivePath(fileName);
    if (m_changed.empty()) {
        ReportError(WY_LoadString(kMsgCannotCreate));
        return false;
    }
    struct stat st {};
    // The identity, link count, owner and mode recorded here are what EndChange compares against
    // and restores.
    m_changedExisted = ::stat(m_changed.c_str(), &st) == 0;
    if (m_changedExisted)
        m_changedBefore = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                           static_cast<unsigned long long>(st.st_nlink), st.st_uid, st.st_gid,
                           static_cast<unsigned>(st.st_mode & 07777)};
    // A trial create with O_EXCL and O_NOFOLLOW, then removed, shows the archive can be made there
    // before the program runs.
    if (adding && !m_changedExisted) {
        int fd = ::open(m_changed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            ReportError(WY_LoadString(kMsgCannotCreate));
            return false;
        }
        ::close(fd);
        WY_DeleteFile(m_changed);
    }
    return true;
}

void CWYExternalProgramArchive::EndChange() {
    // The method works only once per change, and not at all when the archive did not exist before.
    if (!m_changedExisted || m_changed.empty()) return;
    m_changedExisted = false;
    // O_NONBLOCK keeps the open from waiting when something other than a regular file now stands
    // at the path.
    const int fd = ::open(m_changed.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) return;
    // Only a regular file with a different inode or device, one that replaced the old file, has
    // its owner and mode restored. The chown and chmod results are not checked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (static_cast<unsigned long long>(st.st_ino) != m_changedBefore.ino ||
         static_cast<unsigned long long>(st.st_dev) != m_changedBefore.dev)) {
        // The owner first: a change of owner clears the set-id bits.
        if (::fchown(fd, m_changedBefore.uid, m_changedBefore.gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), m_changedBefore.gid) != 0) {
            // Not ours to give: the file stays ours.
        }
        ::fchmod(fd, m_changedBefore.mode);
        // The message counts the names other than this one that still point at the old content.
        if (m_changedBefore.nlink > 1)
            WY_ReportOtherNames(Feedback(), fileName, static_cast<unsigned long>(m_changedBefore.nlink - 1));
    }
    ::close(fd);
}

void CWYExternalProgramArchive::EntryNotExtracted(const std::string& name, const std::string& reason) {
    std::string lower = reason;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto says = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // The keyword groups are tested in order, ignoring case, and the first match decides. So "Bad
    // file data or bad password" counts as a wrong password, "CRC error!" as corrupt, and an
    // unmatched reason as cannot create.
    const unsigned why = says("password") || says("encrypt")                          ? WY_ENTRY_WRONG_PASSWORD
                         : says("method") || says("unsupported") || says("unknown")  ? WY_ENTRY_UNKNOWN_METHOD
                         : says("crc") || says("corrupt") || says("damage") || says("bad") ? WY_ENTRY_CORRUPT
                                                                                     : WY_ENTRY_CANNOT_CREATE;
    EntryFailedNotice(CWYPath(name), why, WY_FailedEntryMessage(name, reason));
}

// The entry is reported with the unsafe-name kind and its stored name; the program never sees it.
void CWYExternalProgramArchive::EntryRefused(const std::string& name) {
    EntryFailedNotice(CWYPath(name), WY_ENTRY_UNSAFE_NAME, WY_UnsafeEntryMessage(name));
}
