#include "sfx/sfx_tui.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sfx/sfx_strings.h"

namespace sfx {
namespace {

// ---- terminal state, shared with the signal handlers ----

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_rawActive = 0;     // raw mode is applied now
volatile sig_atomic_t g_cursorHidden = 0;
struct termios g_saved;
struct termios g_raw;
int g_outFd = STDOUT_FILENO;

void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: only tcsetattr and write.
void RestoreTerminalNow() {
    if (g_cursorHidden) WriteAll(g_outFd, "\x1b[?25h", 6);
    if (g_rawActive) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

void OnInterrupt(int) { g_interrupted = 1; }

void OnFatalSignal(int sig) {
    RestoreTerminalNow();
    g_rawActive = 0;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void OnStop(int) {
    const int saved = errno;
    RestoreTerminalNow();
    ::kill(::getpid(), SIGSTOP);
    // Continued: take the terminal back the way it was.
    if (g_rawActive) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_raw);
    if (g_cursorHidden) WriteAll(g_outFd, "\x1b[?25l", 6);
    errno = saved;
}

void RestoreAtExit() {
    RestoreTerminalNow();
    g_rawActive = 0;
    g_cursorHidden = 0;
}

// Raw mode for as long as a screen waits for keys (nests).
int g_rawDepth = 0;

void EnterRaw() {
    if (g_rawDepth++ > 0) return;
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    g_raw = g_saved;
    // Keys one at a time without echo; signals (Ctrl-C, Ctrl-Z) and output
    // processing stay as they are.
    g_raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    g_raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_raw) == 0) g_rawActive = 1;
}

void LeaveRaw() {
    if (g_rawDepth == 0 || --g_rawDepth > 0) return;
    if (g_rawActive) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
        g_rawActive = 0;
    }
}

struct RawGuard {
    RawGuard() { EnterRaw(); }
    ~RawGuard() { LeaveRaw(); }
    RawGuard(const RawGuard&) = delete;
    RawGuard& operator=(const RawGuard&) = delete;
};

// ---- keys ----

enum Key : int {
    kNone = -1, kEnter = -2, kEsc = -3, kBackspace = -4, kUp = -5, kDown = -6, kLeft = -7,
    kRight = -8, kTab = -9, kBackTab = -10, kInterrupt = -11, kEof = -12, kClearLine = -13,
};

std::string g_pending;
bool g_eof = false;

// Reads what is waiting (up to `timeoutMs`; -1 waits).  false on timeout.
bool Fill(int timeoutMs) {
    if (g_eof) return false;
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return false;
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        g_eof = true;
        return false;
    }
    if (n < 0) return false;
    g_pending.append(buf, static_cast<std::size_t>(n));
    return true;
}

// One key, waiting up to `timeoutMs` (-1: until there is one).
int ReadKey(int timeoutMs) {
    for (;;) {
        if (g_interrupted) {
            g_interrupted = 0;
            return kInterrupt;
        }
        if (g_pending.empty()) {
            if (g_eof) return kEof;
            if (!Fill(timeoutMs)) {
                if (g_interrupted) continue;
                if (g_eof) return kEof;
                if (timeoutMs >= 0) return kNone;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(g_pending[0]);
        if (c == 0x1b) {
            if (g_pending.size() == 1) Fill(30);  // an escape sequence arrives at once
            if (g_pending.size() >= 2 && (g_pending[1] == '[' || g_pending[1] == 'O')) {
                std::size_t end = 2;
                while (end < g_pending.size() &&
                       !(g_pending[end] >= 0x40 && g_pending[end] <= 0x7e))
                    ++end;
                if (end >= g_pending.size()) {
                    g_pending.clear();  // an unfinished sequence: drop it
                    continue;
                }
                char final = g_pending[end];
                g_pending.erase(0, end + 1);
                switch (final) {
                case 'A': return kUp;
                case 'B': return kDown;
                case 'C': return kRight;
                case 'D': return kLeft;
                case 'Z': return kBackTab;
                default: continue;
                }
            }
            g_pending.erase(0, 1);
            return kEsc;
        }
        g_pending.erase(0, 1);
        switch (c) {
        case '\r': case '\n': return kEnter;
        case '\t': return kTab;
        case 0x7f: case 0x08: return kBackspace;
        case 0x15: return kClearLine;
        case 0x03: return kInterrupt;
        case 0x04: return kEof;
        default: break;
        }
        if (c < 0x20) continue;
        return c;
    }
}

// ---- drawing ----

bool Fancy() {
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

bool Colour() { return Fancy() && !std::getenv("NO_COLOR"); }

int Width() {
    struct winsize ws{};
    int w = 80;
    if (::ioctl(g_outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) w = ws.ws_col;
    if (w < 24) w = 24;
    if (w > 160) w = 160;
    return w;
}

std::size_t Columns(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first `cols` characters of s (whole UTF-8 sequences).
std::string Head(const std::string& s, std::size_t cols) {
    std::size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == cols) break;
            ++n;
        }
    }
    return s.substr(0, i);
}

// Keeps the end of a long path: "...tail".
std::string FitTail(const std::string& s, std::size_t cols) {
    std::size_t have = Columns(s);
    if (have <= cols) return s;
    if (cols <= 3) return Head(s, cols);
    std::size_t skip = have - (cols - 3), n = 0, i = 0;
    for (; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == skip) break;
    return "..." + s.substr(i);
}

// Word-wraps printable text into lines of at most `cols` characters.
std::vector<std::string> Wrap(const std::string& text, std::size_t cols) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string line;
        std::size_t i = 0;
        while (i < para.size()) {
            std::size_t sp = para.find(' ', i);
            std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            i = sp == std::string::npos ? para.size() : sp + 1;
            while (Columns(word) > cols) {  // a word longer than the line
                if (!line.empty()) {
                    out.push_back(line);
                    line.clear();
                }
                std::string head = Head(word, cols);
                out.push_back(head);
                word.erase(0, head.size());
            }
            if (line.empty()) line = word;
            else if (Columns(line) + 1 + Columns(word) <= cols) line += " " + word;
            else {
                out.push_back(line);
                line = word;
            }
        }
        out.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string Esc(const char* seq) { return Fancy() ? std::string(seq) : std::string(); }
std::string Bold(const std::string& s) { return Esc("\x1b[1m") + s + Esc("\x1b[0m"); }
std::string Dim(const std::string& s) { return Esc("\x1b[2m") + s + Esc("\x1b[0m"); }
std::string Reverse(const std::string& s) { return Fancy() ? "\x1b[7m" + s + "\x1b[0m" : s; }
std::string Tint(const char* colour, const std::string& s) {
    return Colour() ? std::string(colour) + s + "\x1b[0m" : s;
}

void Out(const std::string& s) { WriteAll(g_outFd, s.data(), s.size()); }

// A block of lines that can be drawn again in place.
class Canvas {
public:
    void Draw(const std::vector<std::string>& rows) {
        std::string s;
        if (m_lines > 0) {
            if (Fancy()) {
                if (m_lines > 1) s += "\x1b[" + std::to_string(m_lines - 1) + "A";
                s += "\r\x1b[J";
            } else {
                s += "\n";
            }
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i) s += "\n";
            s += rows[i];
        }
        Out(s);
        m_lines = static_cast<int>(rows.size());
    }
    // Leaves what is drawn on the screen and moves below it.
    void Commit() {
        if (m_lines > 0) Out("\n");
        m_lines = 0;
    }

private:
    int m_lines = 0;
};

struct Button {
    int answer;
    unsigned label;
    char hotkey;
};

std::vector<Button> ButtonsOf(std::uint32_t style) {
    switch (style & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, IDS_BTN_OK, 'o'}, {IDCANCEL, IDS_BTN_CANCEL, 'c'}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, IDS_BTN_ABORT, 'a'}, {IDRETRY, IDS_BTN_RETRY, 'r'}, {IDIGNORE, IDS_BTN_IGNORE, 'i'}};
    case MB_YESNOCANCEL:
        return {{IDYES, IDS_BTN_YES, 'y'}, {IDNO, IDS_BTN_NO, 'n'}, {IDCANCEL, IDS_BTN_CANCEL, 'c'}};
    case MB_YESNO: return {{IDYES, IDS_BTN_YES, 'y'}, {IDNO, IDS_BTN_NO, 'n'}};
    case MB_RETRYCANCEL: return {{IDRETRY, IDS_BTN_RETRY, 'r'}, {IDCANCEL, IDS_BTN_CANCEL, 'c'}};
    case MB_RETRYIGNORECANCEL:
        return {{IDRETRY, IDS_BTN_RETRY, 'r'}, {IDIGNORE, IDS_BTN_IGNORE, 'i'}, {IDCANCEL, IDS_BTN_CANCEL, 'c'}};
    default: return {{IDOK, IDS_BTN_OK, 'o'}};
    }
}

std::string AnswerName(int answer) {
    switch (answer) {
    case IDOK: return LoadString(IDS_BTN_OK);
    case IDCANCEL: return LoadString(IDS_BTN_CANCEL);
    case IDABORT: return LoadString(IDS_BTN_ABORT);
    case IDRETRY: return LoadString(IDS_BTN_RETRY);
    case IDIGNORE: return LoadString(IDS_BTN_IGNORE);
    case IDYES: return LoadString(IDS_BTN_YES);
    default: return LoadString(IDS_BTN_NO);
    }
}

std::string IconLabel(std::uint32_t style) {
    switch (style & 0xF0) {
    case MB_ICONSTOP: return Tint("\x1b[1;31m", "[x] ");
    case MB_ICONQUESTION: return Tint("\x1b[1;36m", "[?] ");
    case MB_ICONWARNING: return Tint("\x1b[1;33m", "[!] ");
    case MB_ICONINFORMATION: return Tint("\x1b[1;34m", "[i] ");
    default: return std::string();
    }
}

// ---- the terminal interface ----

class TerminalUi : public Ui {
public:
    explicit TerminalUi(bool assumeYes) : m_yes(assumeYes) {
        g_outFd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDERR_FILENO;
    }
    ~TerminalUi() override { Release(); }

    bool MainScreen(std::string& folder, bool& overwrite, bool& extractFolders, bool folderFixed) override;
    int MessageBox(const std::string& text, const std::string& caption, std::uint32_t style) override;
    bool Password(std::string& password) override;
    void ProgressBegin() override;
    void ProgressSet(int percent) override;
    void ProgressEnd() override;
    bool PollCancel() override;
    void Release() override {
        if (m_inProgress) ProgressEnd();
        while (g_rawDepth > 0) LeaveRaw();
    }

private:
    // Moves off the progress bar before something else is drawn.
    void BreakProgressLine() {
        if (m_barDrawn) {
            Out("\n");
            m_barDrawn = false;
        }
    }
    void DrawBar();

    bool m_yes;
    bool m_inProgress = false;
    bool m_barDrawn = false;
    bool m_cancelled = false;
    int m_percent = -1;
};

bool TerminalUi::MainScreen(std::string& folder, bool& overwrite, bool& extractFolders,
                            bool folderFixed) {
    BreakProgressLine();
    RawGuard raw;
    enum { kFolder, kOverwrite, kFolders, kStart, kAbout, kClose, kItems };
    int focus = kStart;
    bool editing = false;
    std::string edit;
    Canvas canvas;

    for (;;) {
        const std::size_t w = static_cast<std::size_t>(Width()) - 2;
        std::vector<std::string> rows;
        rows.push_back(" " + Bold(LoadString(IDS_MAIN_CAPTION)));
        rows.push_back("");
        for (const std::string& l : Wrap(LoadString(IDS_MAIN_PROMPT), w - 1)) rows.push_back(" " + l);
        rows.push_back("");
        rows.push_back(" " + LoadString(IDS_FOLDER_LABEL));
        {
            const std::string browse = "[" + LoadString(IDS_BROWSE) + "]";
            std::string shown = Printable(editing ? edit : folder, false);
            std::string line;
            if (editing) {
                line = "   " + FitTail(shown, w > 8 ? w - 6 : 2) + Reverse(" ");
            } else {
                std::string text = FitTail(shown.empty() ? std::string(".") : shown,
                                           w > browse.size() + 8 ? w - browse.size() - 6 : 2);
                if (folderFixed) line = "   " + text + "  " + Dim(LoadString(IDS_FOLDER_FIXED));
                else line = "   " + (focus == kFolder ? Reverse(text) : text) + "  " +
                            (focus == kFolder ? Reverse(browse) : browse);
            }
            rows.push_back(line);
        }
        rows.push_back("");
        auto check = [&](bool on, unsigned label, int item) {
            std::string box = std::string(on ? "[x] " : "[ ] ") + LoadString(label);
            return "   " + (focus == item ? Reverse(box) : box);
        };
        rows.push_back(check(overwrite, IDS_OVERWRITE, kOverwrite));
        rows.push_back(check(extractFolders, IDS_EXTRACT_FOLDERS, kFolders));
        rows.push_back("");
        auto button = [&](unsigned label, int item) {
            std::string b = "< " + LoadString(label) + " >";
            return focus == item ? Reverse(b) : (item == kStart ? Bold(b) : b);
        };
        rows.push_back("   " + button(IDS_START, kStart) + "   " + button(IDS_ABOUT_BUTTON, kAbout) +
                       "   " + button(IDS_CLOSE, kClose));
        rows.push_back("");
        rows.push_back(" " + Dim(Head(LoadString(editing ? IDS_EDIT_KEYS : IDS_MAIN_KEYS), w)));
        if (g_pending.empty()) canvas.Draw(rows);  // typed-ahead keys first

        int key = ReadKey(-1);
        if (editing) {
            if (key == kEnter) {
                folder = edit;
                editing = false;
            } else if (key == kEsc || key == kInterrupt || key == kEof) {
                editing = false;
                if (key == kEof) {
                    canvas.Commit();
                    return false;
                }
            } else if (key == kBackspace) {
                while (!edit.empty() && (static_cast<unsigned char>(edit.back()) & 0xC0) == 0x80) edit.pop_back();
                if (!edit.empty()) edit.pop_back();
            } else if (key == kClearLine) {
                edit.clear();
            } else if (key >= 0x20 && edit.size() < 1000) {
                edit += static_cast<char>(key);
            }
            continue;
        }
        auto activate = [&](int item) -> int {  // 1 start, 0 close, -1 stay
            switch (item) {
            case kFolder:
                if (!folderFixed) {
                    editing = true;
                    edit = folder;
                }
                return -1;
            case kOverwrite: overwrite = !overwrite; return -1;
            case kFolders: extractFolders = !extractFolders; return -1;
            case kStart: return 1;
            case kAbout:
                canvas.Commit();
                MessageBox(LoadString(IDS_ABOUT_TEXT), LoadString(IDS_ABOUT_CAPTION),
                           MB_OK | MB_ICONINFORMATION);
                return -1;
            default: return 0;
            }
        };
        int result = -1;
        switch (key) {
        case kTab: case kDown: case kRight:
            do focus = (focus + 1) % kItems; while (focus == kFolder && folderFixed);
            break;
        case kBackTab: case kUp: case kLeft:
            do focus = (focus + kItems - 1) % kItems; while (focus == kFolder && folderFixed);
            break;
        case ' ':
            if (focus == kOverwrite || focus == kFolders) result = activate(focus);
            break;
        case kEnter: result = activate(focus); break;
        case kEsc: case kInterrupt: case kEof: case 'q': case 'Q': case 'c': case 'C': result = 0; break;
        case 's': case 'S': result = 1; break;
        case 'a': case 'A': result = activate(kAbout); break;
        case 'o': case 'O': focus = kOverwrite; result = activate(kOverwrite); break;
        case 'e': case 'E': focus = kFolders; result = activate(kFolders); break;
        case 'f': case 'F': case '.':
            if (!folderFixed) {
                focus = kFolder;
                result = activate(kFolder);
            }
            break;
        default: break;
        }
        if (result >= 0) {
            canvas.Commit();
            return result == 1;
        }
    }
}

int TerminalUi::MessageBox(const std::string& text, const std::string& caption, std::uint32_t style) {
    BreakProgressLine();
    std::vector<Button> buttons = ButtonsOf(style);
    std::size_t focus = 0;
    if ((style & MB_DEFBUTTON3) == MB_DEFBUTTON3 && buttons.size() > 2) focus = 2;
    else if ((style & MB_DEFBUTTON2) && buttons.size() > 1) focus = 1;

    const std::size_t w = static_cast<std::size_t>(Width()) - 2;
    std::vector<std::string> head;
    head.push_back(" " + IconLabel(style) + Bold(Printable(caption, false)));
    for (const std::string& l : Wrap(Printable(text, true), w - 2)) head.push_back("   " + l);
    head.push_back("");

    Canvas canvas;
    auto finish = [&](int answer) {
        std::vector<std::string> rows = head;
        rows.push_back("   -> " + AnswerName(answer));
        canvas.Draw(rows);
        canvas.Commit();
        return answer;
    };
    if (m_yes) return finish(YesAnswer(style));

    RawGuard raw;
    for (;;) {
        std::vector<std::string> rows = head;
        std::string line = "  ";
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            std::string label = "< " + LoadString(buttons[i].label) + " >";
            line += " " + (i == focus ? Reverse(label) : label);
        }
        rows.push_back(line);
        if (g_pending.empty()) canvas.Draw(rows);

        int key = ReadKey(-1);
        switch (key) {
        case kEnter: return finish(buttons[focus].answer);
        case kTab: case kRight: focus = (focus + 1) % buttons.size(); break;
        case kBackTab: case kLeft: focus = (focus + buttons.size() - 1) % buttons.size(); break;
        case kEsc: case kInterrupt: case kEof: {
            int answer = buttons.size() == 1 ? buttons[0].answer : SafeAnswer(style);
            for (const Button& b : buttons)
                if (b.answer == IDCANCEL) answer = IDCANCEL;
            return finish(answer);
        }
        default:
            if (key >= 0)
                for (const Button& b : buttons)
                    if (std::tolower(key) == b.hotkey) return finish(b.answer);
            break;
        }
    }
}

bool TerminalUi::Password(std::string& password) {
    BreakProgressLine();
    RawGuard raw;
    Canvas canvas;
    std::string typed;
    for (;;) {
        std::vector<std::string> rows;
        rows.push_back(" " + Bold(LoadString(IDS_PROGRESS_CAPTION)));
        rows.push_back("   " + LoadString(IDS_PASSWORD_PROMPT) + " " +
                       std::string(std::min<std::size_t>(Columns(typed), 40), '*') + Reverse(" "));
        rows.push_back("   " + Dim(LoadString(IDS_PASSWORD_KEYS)));
        if (g_pending.empty()) canvas.Draw(rows);
        int key = ReadKey(-1);
        if (key == kEnter) {
            password = typed;
            canvas.Commit();
            return true;
        }
        if (key == kEsc || key == kInterrupt || key == kEof) {
            canvas.Commit();
            return false;
        }
        if (key == kBackspace) {
            while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80) typed.pop_back();
            if (!typed.empty()) typed.pop_back();
        } else if (key == kClearLine) {
            typed.clear();
        } else if (key >= 0x20 && typed.size() < 299) {
            typed += static_cast<char>(key);
        }
    }
}

void TerminalUi::ProgressBegin() {
    EnterRaw();
    m_inProgress = true;
    m_cancelled = false;
    m_percent = -1;
    Out(" " + Bold(LoadString(IDS_PROGRESS_CAPTION)) + "\n   " + LoadString(IDS_PROGRESS_TEXT) + "\n");
    if (Fancy()) {
        Out("\x1b[?25l");
        g_cursorHidden = 1;
    }
    ProgressSet(0);
}

void TerminalUi::DrawBar() {
    const int w = std::min(Width() - 24, 50);
    const int filled = w * m_percent / 100;
    std::string bar = "\r   [" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(w - filled), '.') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", m_percent);
    bar += pct;
    bar += "  " + Dim(LoadString(IDS_PROGRESS_KEYS));
    if (Fancy()) bar += "\x1b[K";
    Out(bar);
    m_barDrawn = true;
}

void TerminalUi::ProgressSet(int percent) {
    if (!m_inProgress) return;
    percent = std::max(0, std::min(100, percent));
    if (percent == m_percent && m_barDrawn) return;
    // Without cursor control only whole steps of ten are worth a line each.
    if (!Fancy() && m_barDrawn && percent / 10 == m_percent / 10) return;
    m_percent = percent;
    DrawBar();
}

void TerminalUi::ProgressEnd() {
    if (!m_inProgress) return;
    BreakProgressLine();
    if (g_cursorHidden) {
        Out("\x1b[?25h");
        g_cursorHidden = 0;
    }
    m_inProgress = false;
    LeaveRaw();
}

bool TerminalUi::PollCancel() {
    if (m_cancelled) return true;
    if (g_interrupted) {
        g_interrupted = 0;
        m_cancelled = true;
        return true;
    }
    for (;;) {
        int key = ReadKey(0);
        if (key == kNone) break;
        if (key == kEsc || key == kInterrupt || key == kEof || key == 'c' || key == 'C' || key == 'q' ||
            key == 'Q') {
            m_cancelled = true;
            break;
        }
    }
    return m_cancelled;
}

// ---- no terminal ----

class QuietUi : public Ui {
public:
    explicit QuietUi(bool assumeYes) : m_yes(assumeYes) {}
    bool MainScreen(std::string&, bool&, bool&, bool) override { return true; }
    int MessageBox(const std::string& text, const std::string& caption, std::uint32_t style) override {
        const int answer = m_yes ? YesAnswer(style) : SafeAnswer(style);
        std::string line = Printable(caption, false) + ": " + Printable(text, true);
        if (ButtonsOf(style).size() > 1) line += " [" + AnswerName(answer) + "]";
        line += "\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
        return answer;
    }
    bool Password(std::string&) override {
        std::string line = LoadString(IDS_PROGRESS_CAPTION) + ": " + LoadString(IDS_PASSWORD_PROMPT) +
                           " [" + LoadString(IDS_BTN_CANCEL) + "]\n";
        WriteAll(STDERR_FILENO, line.data(), line.size());
        return false;
    }
    void ProgressBegin() override {}
    void ProgressSet(int) override {}
    void ProgressEnd() override {}
    bool PollCancel() override { return g_interrupted != 0; }
    void Release() override {}

private:
    bool m_yes;
};

}  // namespace

std::unique_ptr<Ui> MakeTerminalUi(bool assumeYes) { return std::make_unique<TerminalUi>(assumeYes); }
std::unique_ptr<Ui> MakeQuietUi(bool assumeYes) { return std::make_unique<QuietUi>(assumeYes); }

bool HaveTerminal() {
    return ::isatty(STDIN_FILENO) && (::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO));
}

std::string Printable(const std::string& text, bool keepNewlines) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keepNewlines) out += '\n';
        else if (c == '\t') out += ' ';
        else if (c < 0x20 || c == 0x7f) out += '?';
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';  // a C1 control written as UTF-8
            ++i;
        } else out += static_cast<char>(c);
    }
    return out;
}

int SafeAnswer(std::uint32_t style) {
    switch (style & 0x0F) {
    case MB_OKCANCEL: case MB_YESNOCANCEL: case MB_RETRYCANCEL: case MB_RETRYIGNORECANCEL: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

int YesAnswer(std::uint32_t style) {
    switch (style & 0x0F) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: case MB_RETRYIGNORECANCEL: return IDIGNORE;
    case MB_YESNOCANCEL: case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

void InstallSignalHandlers() {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = &OnInterrupt;
    sa.sa_flags = 0;  // no restart: a waiting read returns and sees the request
    ::sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = &OnFatalSignal;
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = &OnStop;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &sa, nullptr);
    std::atexit(&RestoreAtExit);
}

}  // namespace sfx
