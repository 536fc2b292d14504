// The batch commands: option parsing, then one archive object driven
// through the registry, its variables and the feedback chain.
#include "app/batch/batch_main.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_sfx.h"
#include "app/batch/batch_strings.h"
#include "app/batch/console_feedback.h"
#include "core/archive_manager.h"
#include "core/new_folders.h"
#include "formats/register_types.h"
#include "core/bug_report.h"
#include "core/code_page.h"
#include "core/desktop.h"
#include "core/startup.h"
#include "core/shown_name.h"
#include "core/sys_exception.h"
#include "platform/file_util.h"
#include "platform/profile.h"

namespace {

struct Options {
    std::string command;            // "list", "test", ...
    std::string archive;
    std::string to;                 // --to
    bool noFolders = false;         // --no-folders
    int overwrite = -1;             // -1 ask, 1 --overwrite, 0 --skip-existing
    std::optional<std::string> password;
    std::vector<std::string> items; // --item, or the ITEMs of --delete
    int level = 3;
    std::string paths;              // none | full | relative ("" = default)
    std::optional<std::string> base;
    bool recurse = false;
    bool subfolders = true;         // a folder named for --add brings its whole tree
    unsigned action = WY_ACTION_ADD;
    std::vector<std::string> files; // FILEs of --add
    std::optional<std::string> comment;
    std::optional<unsigned> encryption;  // --encrypt; else the setting
    std::string codePage;           // --codepage, as WY_CodePageId gives it
};

// The archive whose commit is running, for Ctrl-C.
std::atomic<CWYArchive*> g_running{nullptr};
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
    if (CWYArchive* a = g_running.load()) a->Abort();
}

void PrintErr(const std::string& text) { std::fprintf(stderr, "corvane: %s\n", text.c_str()); }

int Usage(const std::string& problem) {
    PrintErr(problem);
    std::fputs("Try 'corvane --help'.\n", stderr);
    return kBatchUsage;
}

// Parses argv[1..]; returns -1 when the options are fine, else an exit status.
int Parse(int argc, char** argv, Options& o) {
    std::string cmd = argv[1];
    static const char* const kCommands[] = {"--list", "--test", "--extract", "--add",
                                            "--delete", "--comment", "--help", "--version"};
    bool known = false;
    for (const char* c : kCommands) known = known || cmd == c;
    if (!known) return Usage("unknown command '" + cmd + "'");
    o.command = cmd.substr(2);
    if (o.command == "help" || o.command == "version") {
        if (argc > 2) return Usage("--" + o.command + " takes no arguments");
        return -1;
    }

    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string v;
        const bool ext = o.command == "extract", add = o.command == "add";
        if (ext && a == "--to") {
            if (!value(o.to) || o.to.empty()) return Usage("--to needs a folder");
        } else if (ext && a == "--no-folders") {
            o.noFolders = true;
        } else if (ext && (a == "--overwrite" || a == "--skip-existing")) {
            int want = a == "--overwrite" ? 1 : 0;
            if (o.overwrite >= 0 && o.overwrite != want)
                return Usage("--overwrite and --skip-existing exclude each other");
            o.overwrite = want;
        } else if (ext && a == "--item") {
            if (!value(v)) return Usage("--item needs a pattern");
            o.items.push_back(v);
        } else if ((ext || o.command == "list" || o.command == "test" || o.command == "delete") &&
                   a == "--codepage") {
            if (!value(v)) return Usage("--codepage needs a code page");
            o.codePage = WY_CodePageId(v);
            if (o.codePage.empty()) {
                std::string known;
                for (const WYCodePage& p : WY_CodePages()) known += std::string(known.empty() ? "" : " ") + p.id;
                return Usage(BatchFormat(IDS_BATCH_UNKNOWN_CODEPAGE, {v, known}));
            }
        } else if ((ext || add || o.command == "test" || o.command == "list") && a == "--password") {
            if (!value(v)) return Usage("--password needs a password");
            o.password = v;
        } else if (add && a == "--encrypt") {
            if (!value(v) || (v != "aes256" && v != "zipcrypto"))
                return Usage("--encrypt needs aes256 or zipcrypto");
            o.encryption = v == "aes256" ? WY_ENCRYPT_AES256 : WY_ENCRYPT_TRADITIONAL;
        } else if (add && a == "--level") {
            if (!value(v) || v.size() != 1 || v[0] < '0' || v[0] > '3')
                return Usage("--level needs a number from 0 to 3");
            o.level = v[0] - '0';
        } else if (add && a == "--paths") {
            if (!value(v) || (v != "none" && v != "full" && v != "relative"))
                return Usage("--paths needs none, full or relative");
            o.paths = v;
        } else if (add && a == "--base") {
            if (!value(v) || v.empty()) return Usage("--base needs a folder");
            o.base = v;
        } else if (add && a == "--recurse") {
            o.recurse = true;
        } else if (add && a == "--subfolders") {
            o.subfolders = true;
        } else if (add && a == "--no-subfolders") {
            o.subfolders = false;
        } else if (add && a == "--action") {
            if (!value(v)) return Usage("--action needs add, move, update or freshen");
            if (v == "add") o.action = WY_ACTION_ADD;
            else if (v == "move") o.action = WY_ACTION_MOVE;
            else if (v == "update") o.action = WY_ACTION_UPDATE;
            else if (v == "freshen") o.action = WY_ACTION_FRESHEN;
            else return Usage("--action needs add, move, update or freshen");
        } else {
            return Usage("unknown option '" + a + "' for --" + o.command);
        }
    }

    if (positional.empty() || positional[0].empty()) return Usage("--" + o.command + " needs an archive");
    o.archive = positional[0];
    std::vector<std::string> rest(positional.begin() + 1, positional.end());
    if (o.command == "list" || o.command == "test" || o.command == "extract") {
        if (!rest.empty()) return Usage("unexpected argument '" + rest[0] + "'");
    } else if (o.command == "add") {
        if (rest.empty()) return Usage("--add needs at least one file");
        if (o.base && !o.paths.empty() && o.paths != "relative")
            return Usage("--base goes with --paths relative");
        o.files = rest;
    } else if (o.command == "delete") {
        if (rest.empty()) return Usage("--delete needs at least one item");
        o.items = rest;
    } else if (o.command == "comment") {
        if (rest.size() != 1) return Usage("--comment needs the archive and one text");
        o.comment = rest[0];
    }
    return -1;
}

// Runs the queued work and turns the flags into an exit status.
int Commit(CWYArchive& archive) {
    g_running = &archive;
    archive.AsyncCommit();
    archive.Wait();
    g_running = nullptr;
    if (g_interrupted) return kBatchAborted;
    if (archive.IsError()) return kBatchArchiveError;
    if (archive.IsAbort()) return kBatchAborted;
    return kBatchOk;
}

CWYPath Normalised(CWYPath p) {
    p.DelHeadSlash();
    p.DelEndSlash();
    p.ToBackSlash();
    return p;
}

// Whether a request for `pattern` selects anything, the way the worker
// expands it; a plain name of a folder becomes a folder request ("docs" =>
// "docs/") so that it takes the folder's contents too.
bool ResolvePattern(const CWYArchive& archive, std::string& pattern) {
    const auto& items = archive.GetItems();
    CWYPath pat(pattern);
    const bool folderRequest = !pattern.empty() && (pattern.back() == '/' || pattern.back() == '\\');
    if (!folderRequest) {
        for (const auto& it : items)
            if (CWYPath(it->path ^ it->name).Match(pat, 1)) {
                // A folder entry matched by its plain name: take what is in it.
                if (it->isFolder && !pat.IsWildcard()) pattern += '/';
                return true;
            }
        if (pat.IsWildcard()) return false;
        // An implied folder (only its contents are stored).
        const CWYPath folder = Normalised(pat);
        for (const auto& it : items) {
            CWYPath own = Normalised(it->path);
            if (own == folder || own.compare(0, folder.size() + 1, folder + "/") == 0) {
                pattern += '/';
                return true;
            }
        }
        return false;
    }
    const CWYPath folder = Normalised(pat);
    for (const auto& it : items) {
        CWYPath own = Normalised(it->isFolder ? CWYPath(it->path ^ it->name) : it->path);
        if (own == folder || own.compare(0, folder.size() + 1, folder + "/") == 0) return true;
    }
    return false;
}

CWYPath Absolute(const std::string& path) {
    CWYPath p(path);
    p.MakePathAbsolute();
    return p;
}

// `lines` holds what was listed when the archive let its items go; else
// the lines are made from the items it kept.
int RunList(CWYArchive& archive, CListLines& lines) {
    if (!archive.DropsListedItems())
        for (const auto& item : archive.GetItems()) lines.Append(*item);
    const std::string& text = lines.Text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? kBatchOk : kBatchArchiveError;
}

int RunTest(CWYArchive& archive, CConsoleFeedback& fb, const Options& o) {
    archive.Test();
    if (o.password) archive.SetVariable(WYV_PASSWORD, CWYPath(*o.password));
    int rc = Commit(archive);
    if (rc != kBatchOk) return rc;
    if (!fb.TestErrors().empty()) return kBatchArchiveError;
    std::printf("%s\n", BatchString(IDS_BATCH_NO_CORRUPT).c_str());
    return kBatchOk;
}

// `asListed`: nothing was listed yet; the archive lists and extracts
// everything in one reading (ListAndExtractAll).
int RunExtract(CWYArchive& archive, CConsoleFeedback& fb, Options& o, bool asListed = false) {
    for (std::string& pattern : o.items) {
        std::string original = pattern;
        if (!ResolvePattern(archive, pattern)) {
            fb.Say(BatchFormat(IDS_BATCH_NO_MATCH, {original}));
            return kBatchArchiveError;
        }
    }
    if (asListed) {
        archive.ListAndExtractAll();
    } else if (o.items.empty()) {
        archive.ExtractAll();
    } else {
        for (const std::string& pattern : o.items) archive.Extract(CWYPath(pattern));
    }
    if (!o.to.empty()) archive.SetVariable(WYV_DESTINATION, Absolute(o.to));
    archive.SetVariable(WYV_USE_FOLDERS, o.noFolders ? 0UL : 1UL);
    archive.SetVariable(WYV_OVERWRITE, o.overwrite == 1 ? 1UL : 0UL);
    if (o.password) archive.SetVariable(WYV_PASSWORD, CWYPath(*o.password));
    fb.yesToAll = o.overwrite == 1;
    fb.noToAll = o.overwrite == 0;
    // Folders made only for entries that were then refused go again.
    CWYNewFolders made;
    std::error_code here;
    const std::filesystem::path destination =
        o.to.empty() ? std::filesystem::current_path(here) : std::filesystem::path(std::string(Absolute(o.to)));
    if (!o.noFolders) {
        if (asListed)
            fb.OnEachListed([&](const CWYItem& item) { made.NoteItem(destination, item); });
        else
            made.NoteItems(destination, archive.GetItems());
    }
    int rc = Commit(archive);
    fb.OnEachListed(nullptr);
    if (asListed && rc != kBatchOk && fb.NotAnArchive()) rc = kBatchUsage;
    if (!o.noFolders)
        for (const std::string& entry : fb.FailedEntries()) made.RemoveEmpty(destination, entry);
    return rc;
}

int RunAdd(CWYArchive& archive, CConsoleFeedback& fb, Options& o) {
    if (!archive.IsSupported(WY_CAN_ADD)) {
        fb.Say(BatchString(IDS_BATCH_CANNOT_ADD));
        return kBatchUsage;
    }
    if (o.password && !archive.IsSupported(WY_CAN_ENCRYPT)) {
        fb.Say(BatchString(IDS_BATCH_CANNOT_ENCRYPT));
        return kBatchUsage;
    }
    std::string paths = o.paths;
    if (paths.empty()) {
        // Names as the user typed them, as other archivers store them.
        paths = archive.IsSupported(WY_CAN_SAVERELPATH) ? "relative"
                : archive.IsSupported(WY_CAN_SAVEPATH)  ? "full"
                                                        : "none";
        if (o.base && paths != "relative") {
            fb.Say(BatchString(IDS_BATCH_CANNOT_SAVERELPATH));
            return kBatchUsage;
        }
    }
    if (paths == "full" && !archive.IsSupported(WY_CAN_SAVEPATH)) {
        fb.Say(BatchString(IDS_BATCH_CANNOT_SAVEPATH));
        return kBatchUsage;
    }
    if (paths == "relative" && !archive.IsSupported(WY_CAN_SAVERELPATH)) {
        fb.Say(BatchString(IDS_BATCH_CANNOT_SAVERELPATH));
        return kBatchUsage;
    }

    for (const std::string& f : o.files) {
        CWYPath path = Absolute(f);
        if (!path.IsWildcard() && !WY_FileExists(path)) {
            fb.Say(BatchFormat(IDS_BATCH_FILE_NOT_FOUND, {f}));
            return kBatchUsage;
        }
        if (!path.IsWildcard() && WY_IsDirectory(path)) path.AppendSlash();
        archive.Add(path);
    }
    archive.SetVariable(WYV_LEVEL, static_cast<unsigned long>(o.level));
    archive.SetVariable(WYV_ACTION, static_cast<unsigned long>(o.action));
    archive.SetVariable(WYV_RECURSE, o.recurse ? 1UL : 0UL);
    archive.SetVariable(WYV_INC_SUBDIRS, o.subfolders ? 1UL : 0UL);
    archive.SetVariable(WYV_STORE_FOLDERS, paths == "none" ? 0UL : 1UL);
    if (paths == "relative") {
        CWYPath base = Absolute(o.base ? *o.base : std::string("."));
        base.AppendSlash();
        archive.SetVariable(WYV_BASE_DIR, base);
    }
    if (o.password) archive.SetVariable(WYV_PASSWORD, CWYPath(*o.password));
    archive.SetVariable(WYV_ENCRYPTION,
                        static_cast<unsigned long>(o.encryption.value_or(
                            WY_GetProfileInt("ST", "ZipEncryption", WY_ENCRYPT_TRADITIONAL) == WY_ENCRYPT_AES256
                                ? WY_ENCRYPT_AES256
                                : WY_ENCRYPT_TRADITIONAL)));
    return Commit(archive);
}

int RunDelete(CWYArchive& archive, CConsoleFeedback& fb, Options& o) {
    for (std::string& pattern : o.items) {
        std::string original = pattern;
        if (!ResolvePattern(archive, pattern)) {
            fb.Say(BatchFormat(IDS_BATCH_NO_MATCH, {original}));
            return kBatchArchiveError;
        }
    }
    for (const std::string& pattern : o.items) archive.Delete(CWYPath(pattern));
    return Commit(archive);
}

int RunComment(CWYArchive& archive, Options& o) {
    g_running = &archive;
    archive.SetComment(*o.comment);
    archive.Wait();
    g_running = nullptr;
    if (g_interrupted) return kBatchAborted;
    if (archive.IsError()) return kBatchArchiveError;
    return archive.IsAbort() ? kBatchAborted : kBatchOk;
}

// After a listing: the code page that names not stored as Unicode look like,
// when it is not the default they were read in (a code page given with
// --codepage is the user's word).
void SayCodePageGuess(const CWYArchive& archive, const Options& o) {
    if (!archive.HasLegacyNames() || !o.codePage.empty()) return;
    std::string guess = archive.GuessedCodePage();
    std::string used = WY_DefaultCodePage();
    if (guess.empty() || guess == used) return;
    PrintErr(BatchFormat(IDS_BATCH_CODEPAGE_GUESS, {WY_CodePageLabel(guess), used}));
}

// The capability a command needs before anything is read.
bool Refused(CWYArchive& archive, CConsoleFeedback& fb, const std::string& command) {
    struct Need { const char* command; unsigned bit; unsigned message; };
    static const Need kNeeds[] = {
        {"test", WY_CAN_TEST, IDS_BATCH_CANNOT_TEST},
        {"extract", WY_CAN_EXTRACT, IDS_BATCH_CANNOT_EXTRACT},
        {"delete", WY_CAN_DELETE, IDS_BATCH_CANNOT_DELETE},
        {"comment", WY_CAN_COMMENT, IDS_BATCH_CANNOT_COMMENT},
    };
    for (const Need& n : kNeeds)
        if (command == n.command && !archive.IsSupported(n.bit)) {
            fb.Say(BatchString(n.message));
            return true;
        }
    return false;
}

int Run(Options& o) {
    CWYArchiveManager manager;
    WY_RegisterAllTypes(manager);
    WYFoundBy how = WYFoundBy::Nothing;
    std::unique_ptr<CWYArchive> archive(manager.Create(CWYPath(o.archive), &how));
    if (!archive) {
        PrintErr(BatchFormat(IDS_BATCH_NOT_ARCHIVE, {o.archive}));
        return kBatchUsage;
    }
    if (how == WYFoundBy::Contents) {
        const WY_ARCH_TYPE* type = manager.FindType(CWYPath(o.archive));
        PrintErr(BatchFormat(IDS_BATCH_FOUND_BY_CONTENT,
                             {o.archive, type && !type->formatName.empty() ? type->formatName : type ? type->className : ""}));
    }
    const WYFileInfo info = WY_Stat(o.archive);
    if (info.exists && info.isDir) {
        PrintErr(BatchFormat(IDS_BATCH_NOT_ARCHIVE, {o.archive}));
        return kBatchUsage;
    }
    if (!info.exists && o.command != "add") {
        PrintErr(WY_LoadString(402));
        return kBatchUsage;
    }

    CConsoleFeedback fb;
    if (o.password) fb.SetPassword(*o.password);
    archive->SetFeedback(&fb, 0);
    if (Refused(*archive, fb, o.command)) return kBatchUsage;

    if (!o.codePage.empty()) archive->SetNameCodePage(o.codePage);
    // A listing only prints: the items need not be kept, only their lines.
    CListLines listed;
    if (o.command == "list") {
        archive->DropListedItems(true);
        if (archive->DropsListedItems()) fb.CollectListing(&listed);
    }
    // An archive read whole to be listed extracts in that same reading.
    if (info.exists && o.command == "extract" && o.items.empty() && archive->ExtractsAsListed())
        return RunExtract(*archive, fb, o, true);
    if (info.exists) {
        archive->ListFiles();
        int rc = Commit(*archive);
        if (rc != kBatchOk) return fb.NotAnArchive() ? kBatchUsage : rc;
        SayCodePageGuess(*archive, o);
    }
    fb.CollectListing(nullptr);
    if (o.command == "list") return RunList(*archive, listed);
    if (o.command == "test") return RunTest(*archive, fb, o);
    if (o.command == "extract") return RunExtract(*archive, fb, o);
    if (o.command == "add") return RunAdd(*archive, fb, o);
    if (o.command == "delete") return RunDelete(*archive, fb, o);
    return RunComment(*archive, o);
}

}  // namespace

int CorvaneBatchUsageError() {
    std::fputs(BatchString(IDS_BATCH_USAGE).c_str(), stderr);
    return kBatchUsage;
}

int CorvaneBatchMain(int argc, char** argv) {
    if (argc < 2) return CorvaneBatchUsageError();
    if (std::strcmp(argv[1], "--sfx") == 0) return CorvaneBatchSfx(argc, argv);
    Options o;
    if (int rc = Parse(argc, argv, o); rc >= 0) return rc;
    if (o.command == "help") {
        std::fputs(BatchString(IDS_BATCH_USAGE).c_str(), stdout);
        return kBatchOk;
    }
    if (o.command == "version") {
        std::printf("corvane 6.5 (build %s)\n", VO_GetBuildCountString().c_str());
        return kBatchOk;
    }

    WY_Init();
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer its own fault report is worth more.
    VO_SetSysExcTranslator();
#endif
    struct sigaction sa{};
    sa.sa_handler = &OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    try {
        int rc = Run(o);
        if (rc == kBatchAborted) PrintErr(BatchString(IDS_BATCH_ABORTED));
        return rc;
    } catch (const std::exception& e) {
        PrintErr(e.what());
        CVOAutoBugReport report(&e);
        return kBatchArchiveError;
    }
}
