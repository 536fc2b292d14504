// Console feedback of the batch commands.
#include "app/batch/console_feedback.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "app/batch/batch_strings.h"
#include "platform/ui_services.h"

namespace {

int TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

// The last `width` bytes of a UTF-8 text, not cutting a character.
std::string Tail(const std::string& s, std::size_t width) {
    if (s.size() <= width) return s;
    std::size_t start = s.size() - width;
    while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
    return "..." + s.substr(start);
}

}  // namespace

CConsoleFeedback::CConsoleFeedback(int progress, int interactive)
    : m_progress(progress < 0 ? ::isatty(STDERR_FILENO) != 0 : progress != 0),
      m_interactive(interactive < 0 ? ::isatty(STDIN_FILENO) != 0 : interactive != 0) {}

CConsoleFeedback::~CConsoleFeedback() { ClearProgress(); }

void CConsoleFeedback::ClearProgress() {
    std::lock_guard lock(m_mutex);
    if (!m_barShown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_barShown = false;
    m_lastPercent = -1;
}

void CConsoleFeedback::Say(const std::string& text) {
    ClearProgress();
    std::lock_guard lock(m_mutex);
    std::fprintf(stderr, "corvane: %s\n", text.c_str());
    std::fflush(stderr);
}

void CConsoleFeedback::OnError(std::string message, int fatal, unsigned code) {
    // A fatal error ends the commit, never the process: the command's exit
    // status reports it.
    (void)fatal;
    if (code == 401) m_notArchive = true;
    ++m_errors;
    Say(message);
}

unsigned CConsoleFeedback::OnQuestion(std::string message, unsigned style, unsigned helpId) {
    ClearProgress();
    if (!m_interactive) {
        Say(message);
        return static_cast<unsigned>(CWYConsoleUI::SafeAnswer(style));
    }
    return CWYCompFeedback::OnQuestion(message, style, helpId);
}

int CConsoleFeedback::OnOverWrite(CWYPath existing, CWYPath incoming, std::string existingDate,
                                  std::string incomingDate, std::uint64_t existingSize,
                                  std::uint64_t incomingSize) {
    if (yesToAll) return 1;
    if (noToAll || !m_interactive) {
        if (!noToAll) Say(BatchFormat(IDS_BATCH_KEPT_EXISTING, {existing}));
        return 0;
    }
    ClearProgress();
    return CWYCompFeedback::OnOverWrite(existing, incoming, existingDate, incomingDate, existingSize,
                                        incomingSize);
}

int CConsoleFeedback::OnPassword(CWYPath item, std::string& password) {
    // The command line's password once per item; asked again for the same
    // item means it was wrong, and only a person can do better.
    if (m_havePassword && item != m_lastPasswordItem) {
        m_lastPasswordItem = item;
        password = m_password;
        return 1;
    }
    if (!m_interactive) {
        // Nobody can answer: say what is missing instead of ending silently.
        if (!m_havePassword) Say(BatchFormat(IDS_BATCH_NEED_PASSWORD, {item}));
        return 0;
    }
    ClearProgress();
    return CWYCompFeedback::OnPassword(item, password);
}

int CConsoleFeedback::DiskPrompt(unsigned disk, int writing, int nextPart) {
    ClearProgress();
    if (!m_interactive) {
        // Disk 0 while reading is the last one, where the directory is: a
        // plain file without it has lost its end.
        Say(disk == 0 && !writing ? BatchString(IDS_BATCH_INCOMPLETE) : BatchFormat(IDS_BATCH_NEED_DISK, {disk}));
        return 0;
    }
    return CWYCompFeedback::DiskPrompt(disk, writing, nextPart);
}

void CConsoleFeedback::OnTest_Error(CWYPath item, unsigned code) {
    // Names as --list shows them, whatever separator the handler used.
    CWYPath shown = item;
    shown.ToForwSlash();
    m_testErrors.push_back(shown);
    // An entry the test could not check is not called corrupt.
    unsigned text;
    switch (code) {
    case 11: text = IDS_BATCH_SKIPPED_METHOD; break;
    case 14: text = IDS_BATCH_SKIPPED_PASSWORD; break;
    case 24: text = IDS_BATCH_SKIPPED_VERSION; break;
    default: text = IDS_BATCH_CORRUPT; break;
    }
    Say(BatchFormat(text, {shown}));
    CWYCompFeedback::OnTest_Error(item, code);
}

int CConsoleFeedback::OnEntryFailed(CWYPath item, unsigned code) {
    {
        std::lock_guard lock(m_mutex);
        m_failedEntries.push_back(item);
    }
    if (m_interactive) return -1;
    CWYPath shown = item;
    shown.ToForwSlash();
    unsigned text;
    switch (code) {
    case WY_ENTRY_UNKNOWN_METHOD: text = IDS_BATCH_SKIPPED_METHOD; break;
    case WY_ENTRY_WRONG_PASSWORD: text = IDS_BATCH_SKIPPED_PASSWORD; break;
    case WY_ENTRY_CANNOT_DECRYPT: text = IDS_BATCH_SKIPPED_CANNOT_DECRYPT; break;
    case WY_ENTRY_NEWER_VERSION: text = IDS_BATCH_SKIPPED_VERSION; break;
    case WY_ENTRY_CANNOT_CREATE: text = IDS_BATCH_NOT_CREATED; break;
    case WY_ENTRY_LINK_OUTSIDE: text = IDS_BATCH_LINK_OUTSIDE; break;
    case WY_ENTRY_UNSAFE_NAME: text = IDS_BATCH_UNSAFE_NAME; break;
    default: text = IDS_BATCH_CORRUPT; break;
    }
    Say(BatchFormat(text, {shown}));
    return 1;
}

void CConsoleFeedback::Progress(float fraction, CWYPath current) {
    CWYCompFeedback::Progress(fraction, current);
    if (!m_progress) return;
    if (!(fraction >= 0.0f)) fraction = 0.0f;  // also catches NaN
    if (fraction > 1.0f) fraction = 1.0f;
    const int percent = static_cast<int>(fraction * 100.0f);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    if (percent == m_lastPercent && now - m_lastDraw < std::chrono::milliseconds(200)) return;
    if (now - m_lastDraw < std::chrono::milliseconds(50) && percent != 100) return;
    m_lastDraw = now;
    m_lastPercent = percent;

    const int width = TerminalWidth();
    const int barWidth = 30;
    const int filled = static_cast<int>(fraction * barWidth);
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '-') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%% ", percent);
    line += pct;
    const std::size_t room = static_cast<std::size_t>(width) - 1 > line.size()
                                 ? static_cast<std::size_t>(width) - 1 - line.size()
                                 : 0;
    if (room > 4) line += Tail(current, room - 3);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    m_barShown = true;
}

void CConsoleFeedback::OnList_File(CWYItem* item) {
    if (m_listing && item) m_listing->Append(*item);
    if (m_onListed && item) m_onListed(*item);
    CWYCompFeedback::OnList_File(item);
}

void CConsoleFeedback::OnList_End() {
    ClearProgress();
    CWYCompFeedback::OnList_End();
}

void CConsoleFeedback::OnTest_End() {
    ClearProgress();
    CWYCompFeedback::OnTest_End();
}

void CConsoleFeedback::OnExt_End() {
    ClearProgress();
    CWYCompFeedback::OnExt_End();
}

void CConsoleFeedback::OnAdd_End() {
    ClearProgress();
    CWYCompFeedback::OnAdd_End();
}
