// UI services: the current services object and the console services.
//
// Console behaviour:
// - Everything is written to standard error, prefixed with the caption
//   ("Corvane: ..."); standard output stays free for a command's results.
// - Interactive: the question is followed by its answers as letters, for
//   example "[y]es / [n]o / [c]ancel? ", and one line is read from standard
//   input.  The letter, the whole word or (for "n[o]ne") the marked letter is
//   accepted in any case; an empty line chooses the default button; an
//   unknown answer asks again; the end of input gives the safe answer.  A
//   password is read with echo off when standard input is a terminal.
// - Not interactive: no question blocks.  A message box prints its text with
//   the answer taken ("Corvane: Cannot open archive." / "... [No]") and returns
//   the safe answer: Cancel when offered, else No, else Abort
//   (abort/retry/ignore), else OK.  The overwrite question keeps the existing
//   file, the password question gets no password and the disk-change
//   question is cancelled, all without output.
// - Questions from several threads are asked one after the other.
#include "platform/ui_services.h"

#include "platform/string_ids.h"
#include "platform/strings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex& ConsoleMutex() {
    static std::mutex m;
    return m;
}

CWYConsoleUI& DefaultConsole() {
    static CWYConsoleUI ui;
    return ui;
}

std::atomic<CWYUIServices*> g_current{nullptr};

void Print(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(2, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// One line from standard input without reading past it; nullopt at the end
// of input (a last line without newline still counts).
std::optional<std::string> ReadLine() {
    std::string line;
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') return line;
        line += c;
    }
    if (!any) return std::nullopt;
    return line;
}

std::string Trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Choice {
    const char* label;  // with the key letter in brackets: "[y]es", "n[o]ne"
    int answer;
};

char KeyOf(const Choice& c) {
    std::string l = c.label;
    std::size_t b = l.find('[');
    return b != std::string::npos && b + 1 < l.size() ? l[b + 1] : l[0];
}

std::string WordOf(const Choice& c) {
    std::string w;
    for (const char* p = c.label; *p; ++p)
        if (*p != '[' && *p != ']') w += *p;
    return Lower(w);
}

std::string ChoiceLine(const std::vector<Choice>& choices) {
    std::string s;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i) s += " / ";
        s += choices[i].label;
    }
    return s + "? ";
}

// Asks until an answer matches; nullopt at the end of input.
std::optional<int> Ask(const std::string& question, const std::vector<Choice>& choices,
                       std::size_t defaultIndex) {
    Print(question);
    for (;;) {
        Print(ChoiceLine(choices));
        std::optional<std::string> line = ReadLine();
        if (!line) {
            Print("\n");
            return std::nullopt;
        }
        std::string a = Lower(Trimmed(*line));
        if (a.empty()) return choices[defaultIndex].answer;
        for (const Choice& c : choices)
            if (a == WordOf(c) || (a.size() == 1 && a[0] == KeyOf(c))) return c.answer;
    }
}

std::vector<Choice> ButtonsOf(unsigned style) {
    switch (style & WY_MB_TYPEMASK) {
    case WY_MB_OKCANCEL: return {{"[o]k", WY_IDOK}, {"[c]ancel", WY_IDCANCEL}};
    case WY_MB_ABORTRETRYIGNORE:
        return {{"[a]bort", WY_IDABORT}, {"[r]etry", WY_IDRETRY}, {"[i]gnore", WY_IDIGNORE}};
    case WY_MB_YESNOCANCEL: return {{"[y]es", WY_IDYES}, {"[n]o", WY_IDNO}, {"[c]ancel", WY_IDCANCEL}};
    case WY_MB_YESNO: return {{"[y]es", WY_IDYES}, {"[n]o", WY_IDNO}};
    case WY_MB_RETRYCANCEL: return {{"[r]etry", WY_IDRETRY}, {"[c]ancel", WY_IDCANCEL}};
    default: return {{"[o]k", WY_IDOK}};
    }
}

const char* AnswerName(int id) {
    switch (id) {
    case WY_IDOK: return "OK";
    case WY_IDCANCEL: return "Cancel";
    case WY_IDABORT: return "Abort";
    case WY_IDRETRY: return "Retry";
    case WY_IDIGNORE: return "Ignore";
    case WY_IDYES: return "Yes";
    case WY_IDNO: return "No";
    default: return "?";
    }
}

// "Corvane: text" with the text's following lines indented under the first.
std::string WithCaption(const std::string& caption, const std::string& text) {
    std::string prefix = (caption.empty() ? std::string("Corvane") : caption) + ": ";
    std::string out = prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(prefix.size(), ' ');
    }
    return out;
}

std::string SizeText(std::uint64_t size, const std::string& date) {
    std::string s = size == UINT64_MAX ? WY_FormatString(IDS_OVERWRITE_DESCRIPTION, {"?", date})
                                       : WY_FormatString(IDS_OVERWRITE_DESCRIPTION, {size, date});
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

std::string FileNameOf(const std::string& path) {
    std::size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

CWYUIServices& WY_UI() {
    CWYUIServices* ui = g_current.load(std::memory_order_acquire);
    return ui ? *ui : DefaultConsole();
}

void WY_SetUI(CWYUIServices* ui) { g_current.store(ui, std::memory_order_release); }

CWYConsoleUI::CWYConsoleUI(int interactive) : m_interactive(interactive) {}

bool CWYConsoleUI::Interactive() const {
    if (m_interactive >= 0) return m_interactive != 0;
    return ::isatty(0) == 1;
}

int CWYConsoleUI::SafeAnswer(unsigned style) {
    switch (style & WY_MB_TYPEMASK) {
    case WY_MB_OKCANCEL:
    case WY_MB_YESNOCANCEL:
    case WY_MB_RETRYCANCEL: return WY_IDCANCEL;
    case WY_MB_YESNO: return WY_IDNO;
    case WY_MB_ABORTRETRYIGNORE: return WY_IDABORT;
    default: return WY_IDOK;
    }
}

int CWYConsoleUI::MessageBox(WYWindow, const std::string& text, const std::string& caption,
                             unsigned style) {
    std::lock_guard<std::mutex> guard(ConsoleMutex());
    std::vector<Choice> buttons = ButtonsOf(style);
    int safe = SafeAnswer(style);
    if (!Interactive()) {
        std::string line = WithCaption(caption, text);
        if (buttons.size() > 1) line += std::string(" [") + AnswerName(safe) + "]";
        Print(line + "\n");
        return safe;
    }
    std::size_t def = 0;
    if ((style & WY_MB_DEFBUTTON3) == WY_MB_DEFBUTTON3 && buttons.size() > 2) def = 2;
    else if ((style & WY_MB_DEFBUTTON2) && buttons.size() > 1) def = 1;
    if (buttons.size() == 1) {
        Print(WithCaption(caption, text) + "\n(press Enter) ");
        ReadLine();
        return WY_IDOK;
    }
    std::optional<int> a = Ask(WithCaption(caption, text) + "\n", buttons, def);
    return a ? *a : safe;
}

int CWYConsoleUI::OverwriteDialog(WYWindow, const std::string& existing, const std::string& incoming,
                                  const std::string& existingDate, const std::string& incomingDate,
                                  std::uint64_t existingSize, std::uint64_t incomingSize) {
    std::lock_guard<std::mutex> guard(ConsoleMutex());
    (void)incoming;
    std::string name = FileNameOf(existing);
    // A folder needs no question: it is simply used.
    if (name.empty()) return WY_OVR_YES;
    if (!Interactive()) return WY_OVR_NO;
    std::string q = WithCaption("Corvane", WY_FormatString(IDS_OVERWRITE_QUESTION, {name})) + "\n" +
                    "  Replace the existing file (" + SizeText(existingSize, existingDate) + ")\n" +
                    "  with this one (" + SizeText(incomingSize, incomingDate) + ")\n";
    std::optional<int> a = Ask(q,
                               {{"[y]es", WY_OVR_YES},
                                {"[n]o", WY_OVR_NO},
                                {"[a]ll", WY_OVR_YESALL},
                                {"n[o]ne", WY_OVR_NOALL}},
                               1);
    return a ? *a : WY_OVR_NO;
}

bool CWYConsoleUI::PasswordDialog(WYWindow, const std::string& item, std::string& password) {
    std::lock_guard<std::mutex> guard(ConsoleMutex());
    if (!Interactive()) return false;
    Print(WithCaption("Corvane", WY_FormatString(IDS_PASSWORD_PROMPT, {item})) + "\nPassword: ");
    termios saved{};
    bool quiet = ::isatty(0) == 1 && ::tcgetattr(0, &saved) == 0;
    if (quiet) {
        termios t = saved;
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        t.c_lflag |= ECHONL;
        ::tcsetattr(0, TCSAFLUSH, &t);
    }
    std::optional<std::string> line = ReadLine();
    if (quiet) ::tcsetattr(0, TCSAFLUSH, &saved);
    if (!line) {
        Print("\n");
        return false;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    password = *line;
    return true;
}

int CWYConsoleUI::DiskChangeDialog(WYWindow, unsigned disk, bool& wipe) {
    std::lock_guard<std::mutex> guard(ConsoleMutex());
    wipe = false;
    if (!Interactive()) return WY_IDCANCEL;
    std::string q = WithCaption("Corvane", WY_FormatString(IDS_NEW_DISK_PROMPT, {disk})) + "\n";
    enum { kOk, kErase, kCancel };
    std::optional<int> a =
        Ask(q, {{"[o]k", kOk}, {"[e]rase the new disk first", kErase}, {"[c]ancel", kCancel}}, 0);
    if (!a || *a == kCancel) return WY_IDCANCEL;
    wipe = *a == kErase;
    return WY_IDOK;
}
