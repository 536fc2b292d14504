#include "sfx/sfx_flow.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sfx/sfx_strings.h"
#include "engines/unzip/unzip.h"

extern char** environ;

namespace sfx {
namespace {

std::string Caption() { return LoadString(IDS_PROGRESS_CAPTION); }

std::string HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The desktop folder from the user's folder settings, else ~/Desktop.
std::string DesktopDir() {
    const std::string home = HomeDir();
    std::string config;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
    else config = home + "/.config";
    std::FILE* in = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!in) return home + "/Desktop";
    char buf[1024];
    std::string found;
    while (found.empty() && std::fgets(buf, sizeof buf, in)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string key = "XDG_DESKTOP_DIR=";
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') found = value;
    }
    std::fclose(in);
    return found.empty() ? home + "/Desktop" : found;
}

std::string TempDir() {
    if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

// ---- one extraction ----

struct RunState {
    Ui* ui = nullptr;
    bool corruptAccepted = false;   // for the whole process
    bool retryPassword = false;
    std::string password;
    bool cancelled = false;         // Esc, Ctrl-C
    bool declined = false;          // a question answered with stop
    bool otherDisk = false;         // the archive asked for another disk of a set
    std::vector<std::string> retryNames;
};
RunState* g_state = nullptr;

std::vector<std::string> Fields(const char* text) {
    std::vector<std::string> out(1);
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '|') out.emplace_back();
        else out.back() += *p;
    }
    return out;
}

unsigned long long Number(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? std::strtoull(f[i].c_str(), nullptr, 10) : 0;
}

bool IsCorruptWarning(unsigned long long code) {
    switch (code) {
    case 1: case 3: case 4: case 11: case 13: case 15: case 19: case 21: case 23: case 24: case 26:
        return true;
    default:
        return false;
    }
}

// An include item that matches exactly this stored name.
std::string Literal(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[') out += std::string("[") + c + "]";
        else if (c == '\\') out += '/';
        else out += c;
    }
    return out;
}

int GoOn(RunState& st) {
    if (st.ui->PollCancel()) st.cancelled = true;
    return st.cancelled ? UZ_ANSWER_ABORT : 1;
}

int EngineCallback(int, int type, const char* text) {
    RunState& st = *g_state;
    if (st.ui->PollCancel()) st.cancelled = true;
    if (st.cancelled) return UZ_ANSWER_ABORT;
    const std::vector<std::string> f = Fields(text);
    switch (type) {
    case UZ_MSG_EXTRACTING:
    case UZ_MSG_EXTRACTED: {
        const unsigned long long total = Number(f, 7), done = Number(f, 8);
        // Nothing to read at all (only empty entries) counts as done.
        const int percent = total == 0 ? 100
                                       : static_cast<int>(static_cast<long double>(done) * 100 /
                                                              static_cast<long double>(total) + 0.5L);
        st.ui->ProgressSet(percent);
        return GoOn(st);
    }
    case UZ_MSG_WARNING: {
        const unsigned long long code = Number(f, 2);
        if (IsCorruptWarning(code)) {
            if (!st.corruptAccepted) {
                int a = st.ui->MessageBox(LoadString(IDS_ASK_CORRUPT), Caption(), MB_YESNO | MB_ICONWARNING);
                if (a != IDYES) {
                    st.declined = true;
                    return UZ_ANSWER_ABORT;
                }
                st.corruptAccepted = true;
            }
            return GoOn(st);
        }
        if (code == 9) {
            // The engine can only go on or stop; Retry goes on and unzips
            // the file again once this run is over.
            int a = st.ui->MessageBox(LoadString(IDS_ASK_CANNOT_CREATE), Caption(),
                                      MB_RETRYIGNORECANCEL | MB_ICONWARNING);
            if (a != IDRETRY && a != IDIGNORE) {
                st.declined = true;
                return UZ_ANSWER_ABORT;
            }
            if (a == IDRETRY && f.size() > 1 && !f[1].empty()) st.retryNames.push_back(f[1]);
            return GoOn(st);
        }
        if (code == 12 || code == 14) {
            std::string typed;
            if (st.ui->Password(typed)) {
                st.password = typed;
                st.retryPassword = true;
            } else {
                st.declined = true;
            }
            return UZ_ANSWER_ABORT;  // this run ends; a typed password runs it again
        }
        return GoOn(st);
    }
    case UZ_MSG_DISK:
        // The stub carries one file: an archive that wants another disk is
        // damaged, and answering "inserted" would only read the same file
        // again, for ever when it never matches.
        st.otherDisk = true;
        return UZ_ANSWER_ABORT;
    case UZ_MSG_OVERWRITE: {
        const std::string file = f.size() > 1 ? f[1] : std::string();
        int a = st.ui->MessageBox(FormatString(IDS_ASK_REPLACE, file), Caption(), MB_YESNO | MB_ICONQUESTION);
        return a == IDYES ? UZ_ANSWER_OVERWRITE : UZ_ANSWER_SKIP;
    }
    default:
        return GoOn(st);
    }
}

enum class Outcome { kDone, kFailed, kCancelled };

[[noreturn]] void OutOfMemory(Ui& ui) {
    ui.ProgressEnd();
    ui.MessageBox(LoadString(IDS_ERR_MEMORY), Caption(), MB_OK | MB_ICONSTOP);
    ui.Release();
    std::exit(kExitFailed);
}

Outcome Extract(Ui& ui, const std::string& ownFile, const std::string& folder, bool overwrite,
                bool useFolders) {
    static RunState st;  // the corrupt-files answer holds for the whole process
    st.ui = &ui;
    st.cancelled = false;
    st.declined = false;
    st.otherDisk = false;
    g_state = &st;

    ui.ProgressBegin();
    std::string include;
    for (;;) {
        st.retryPassword = false;
        st.retryNames.clear();
        if (!UnzipSetArchive(ownFile.c_str()) || !UnzipSetCallback(&EngineCallback)) OutOfMemory(ui);
        if (!st.password.empty()) UnzipSetPassword(st.password.c_str());
        UnzipSetOverwrite(overwrite ? UZ_OVERWRITE_ALWAYS : UZ_OVERWRITE_ASK);
        UnzipSetAttributeMask(39);
        UnzipSetUseFolders(useFolders ? 1 : 0);
        UnzipSetParentWindow(nullptr);
        if (!UnzipSetExtractFolder(folder.c_str())) OutOfMemory(ui);
        if (!include.empty()) UnzipSetInclude(include.c_str());
        UnzipRun();
        ui.ProgressSet(0);
        if (st.retryPassword) continue;  // everything again, now with the password
        if (!st.retryNames.empty() && !st.cancelled && !st.declined) {
            include.clear();
            for (const std::string& n : st.retryNames) include += Literal(n) + "|";
            continue;
        }
        break;
    }
    ui.ProgressEnd();

    const int err = UnzipGetError();
    if (err == 0 || err == 11) return Outcome::kDone;
    if (err == UZ_ANSWER_ABORT && !st.otherDisk) return st.cancelled ? Outcome::kCancelled : Outcome::kFailed;
    unsigned text;
    switch (st.otherDisk ? 1 : err) {
    case 1: case 2: case 3: case 51: case 101: text = IDS_ERR_CORRUPT; break;
    case 4: text = IDS_ERR_MEMORY; break;
    case 9: text = IDS_ERR_EMPTY; break;
    case 10: text = IDS_ERR_OPEN; break;
    case 50: text = IDS_ERR_DISK_FULL; break;
    default: text = IDS_ERR_UNKNOWN; break;
    }
    ui.MessageBox(LoadString(text), Caption(), MB_OK | MB_ICONSTOP);
    return Outcome::kFailed;
}

// ---- the command ----

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        if (IsExecutableFile(dir + "/" + name)) return true;
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

int Spawn(Ui& ui, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        ui.MessageBox(FormatString(IDS_CANNOT_START, args[0], std::strerror(rc)), Caption(),
                      MB_OK | MB_ICONSTOP);
        return kExitFailed;
    }
    // The program shares the terminal: wait for it, and leave Ctrl-C to it.
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &old, nullptr);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitFailed;
}

int RunCommand(Ui& ui, const std::string& folder, const Settings& s) {
    ui.Release();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
        ui.MessageBox(FormatString(IDS_CANNOT_ENTER, folder, std::strerror(errno)), Caption(),
                      MB_OK | MB_ICONSTOP);
        return kExitFailed;
    }
    // With no command the parameters name what to open.
    std::string target = s.command.empty() ? s.params : s.command;
    for (char& c : target)
        if (c == '\\') c = '/';
    if (target.empty()) return kExitOk;

    std::string program;
    if (target.find('/') != std::string::npos) {
        if (IsExecutableFile(target)) program = target;
    } else if (::access(target.c_str(), F_OK) == 0) {
        if (IsExecutableFile(target)) program = "./" + target;  // the folder's own, not one on PATH
    } else if (OnPath(target)) {
        program = target;
    }
    if (program.empty()) return Spawn(ui, {"xdg-open", target});
    std::vector<std::string> args{program};
    if (!s.command.empty())
        for (std::string& a : SplitParams(s.params)) args.push_back(std::move(a));
    return Spawn(ui, args);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine cl;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (a == "--help" || a == "-h")) {
            cl.help = true;
            continue;
        }
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a[1] == '-') {
            cl.error = FormatString(IDS_BAD_OPTION, a);
            return cl;
        }
        for (std::size_t j = 1; j < a.size(); ++j) {
            const char c = a[j];
            if (c == 'o') {
                cl.overwrite = true;
            } else if (c == 'y') {
                cl.yes = true;
            } else if (c == 'h') {
                cl.help = true;
            } else if (c == 'd') {
                if (j + 1 < a.size()) cl.dir = a.substr(j + 1);
                else if (i + 1 < argc) cl.dir = argv[++i];
                else {
                    cl.error = FormatString(IDS_NEEDS_VALUE, "-d");
                    return cl;
                }
                if (cl.dir.empty()) {
                    cl.error = FormatString(IDS_NEEDS_VALUE, "-d");
                    return cl;
                }
                cl.haveDir = true;
                break;
            } else {
                cl.error = FormatString(IDS_BAD_OPTION, std::string("-") + c);
                return cl;
            }
        }
    }
    return cl;
}

std::string ExpandFolder(const std::string& setting) {
    std::string out;
    if (setting.size() > 1 && setting[0] == '%') {
        switch (std::tolower(static_cast<unsigned char>(setting[1]))) {
        case 'd': out = DesktopDir(); break;
        case 'p': out = "/opt"; break;
        case 's': out = "/usr/bin"; break;
        case 't': out = TempDir(); break;
        case 'w': out = "/usr"; break;
        default: out = setting.substr(0, 3); break;
        }
        for (char& c : out)
            if (c == '\\') c = '/';
        if (out.empty() || out.back() != '/') out += '/';
        if (setting.size() > 2) out += setting.substr(3);
    } else {
        out = setting;
    }
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::vector<std::string> SplitParams(const std::string& text) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escapable = i + 1 < text.size() &&
                               std::strchr(quote == '"' ? "\"\\" : "\"'\\ \t", text[i + 1]) != nullptr;
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else cur += c;
        } else if (c == '\\' && quote != '\'' && escapable) {
            cur += text[++i];
            inWord = true;
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else cur += c;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(cur);
    return words;
}

int RunSelfExtractor(const Settings& s, const CommandLine& cl, Ui& ui, const std::string& ownFile,
                     bool haveTerminal) {
    std::string folder = ExpandFolder(s.folder);
    const bool folderFixed = !folder.empty() && s.folderReadOnly;
    if (cl.haveDir) {
        if (folderFixed && cl.dir != folder) {
            ui.MessageBox(FormatString(IDS_FOLDER_IS_FIXED, folder), Caption(), MB_OK | MB_ICONSTOP);
            return kExitUsage;
        }
        folder = cl.dir;
    }

    if (!s.message.empty()) {
        const int answer = ui.MessageBox(s.message, Caption(), s.style);
        if (answer != IDOK && answer != IDYES) return kExitCancelled;
    }

    bool overwrite = s.overwrite || cl.overwrite;
    bool useFolders = s.extractFolders;
    // Without a terminal, or when the command line chose for the user,
    // nobody is there to press Start.
    const bool skip = s.skipDialog || !haveTerminal || cl.haveDir || cl.yes;
    if (!skip && !ui.MainScreen(folder, overwrite, useFolders, folderFixed)) return kExitCancelled;

    const Outcome outcome = Extract(ui, ownFile, folder, overwrite, useFolders);
    if (outcome == Outcome::kCancelled) return kExitCancelled;
    if (outcome == Outcome::kFailed) return kExitFailed;
    if (s.command.empty() && s.params.empty()) return kExitOk;
    return RunCommand(ui, folder, s);
}

}  // namespace sfx
