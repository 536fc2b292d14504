// Console UI services: safe answers without a terminal, scripted answers
// through a pipe on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/ui_services.h"
#include "support/test_support.h"

namespace {

// Runs `body` with standard input reading `input` from a pipe and standard
// error going to a file; returns what was written to standard error.  `rest`
// receives what `body` left unread on standard input.
std::string WithConsole(const std::string& input, const std::function<void()>& body,
                        std::string* rest = nullptr) {
    testsupport::TempDir dir;
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe");
    if (::write(p[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("write");
    ::close(p[1]);
    std::string errPath = dir / "stderr";
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int savedIn = ::dup(0), savedErr = ::dup(2);
    ::dup2(p[0], 0);
    ::dup2(errFd, 2);
    ::close(p[0]);
    ::close(errFd);
    body();
    if (rest) {
        rest->clear();
        char buf[256];
        ssize_t n;
        while ((n = ::read(0, buf, sizeof buf)) > 0) rest->append(buf, static_cast<std::size_t>(n));
    }
    ::dup2(savedIn, 0);
    ::dup2(savedErr, 2);
    ::close(savedIn);
    ::close(savedErr);
    return testsupport::ReadFile(errPath);
}

TEST(ConsoleUI, SafeAnswers) {
    struct Case {
        unsigned style;
        int answer;
    };
    const Case cases[] = {
        {WY_MB_OK, WY_IDOK},
        {WY_MB_OK | WY_MB_ICONSTOP, WY_IDOK},
        {WY_MB_OKCANCEL, WY_IDCANCEL},
        {WY_MB_ABORTRETRYIGNORE | WY_MB_ICONEXCLAMATION, WY_IDABORT},
        {WY_MB_YESNOCANCEL | WY_MB_DEFBUTTON2, WY_IDCANCEL},
        {WY_MB_YESNO | WY_MB_ICONQUESTION, WY_IDNO},
        {WY_MB_RETRYCANCEL, WY_IDCANCEL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CWYConsoleUI::SafeAnswer(c.style), c.answer) << std::hex << c.style;
        CWYConsoleUI ui(0);
        int got = 0;
        std::string left;
        std::string err = WithConsole("y\n", [&] { got = ui.MessageBox(nullptr, "Question?", "", c.style); },
                                      &left);
        EXPECT_EQ(got, c.answer) << std::hex << c.style;
        EXPECT_EQ(left, "y\n") << "a batch answer must not read standard input";
        EXPECT_EQ(err.rfind("Corvane: Question?", 0), 0u) << err;
    }
}

TEST(ConsoleUI, BatchMessagesGoToStandardError) {
    CWYConsoleUI ui(0);
    std::string err = WithConsole("", [&] {
        ui.MessageBox(nullptr, "Cannot open archive.", "Corvane", WY_MB_OK | WY_MB_ICONSTOP);
        ui.MessageBox(nullptr, "First line\nsecond line", "Tool", WY_MB_YESNO | WY_MB_ICONQUESTION);
    });
    EXPECT_EQ(err,
              "Corvane: Cannot open archive.\n"
              "Tool: First line\n"
              "      second line [No]\n");
}

TEST(ConsoleUI, BatchDialogsGiveSafeAnswersQuietly) {
    CWYConsoleUI ui(0);
    int ovr = -1, disk = -1;
    bool pw = true, wipe = true;
    std::string password = "unchanged";
    std::string left;
    std::string err = WithConsole(
        "y\nsecret\n",
        [&] {
            ovr = ui.OverwriteDialog(nullptr, "/d/a.txt", "a.txt", "then", "now", 1, 2);
            pw = ui.PasswordDialog(nullptr, "a.txt", password);
            disk = ui.DiskChangeDialog(nullptr, 2, wipe);
        },
        &left);
    EXPECT_EQ(ovr, WY_OVR_NO);
    EXPECT_FALSE(pw);
    EXPECT_EQ(password, "unchanged");
    EXPECT_EQ(disk, WY_IDCANCEL);
    EXPECT_FALSE(wipe);
    EXPECT_EQ(err, "");
    EXPECT_EQ(left, "y\nsecret\n");
}

TEST(ConsoleUI, ScriptedMessageBoxAnswers) {
    struct Case {
        const char* name;
        unsigned style;
        const char* input;
        int answer;
    };
    const Case cases[] = {
        {"letter", WY_MB_YESNO, "y\n", WY_IDYES},
        {"word any case", WY_MB_YESNO, "No\n", WY_IDNO},
        {"blanks around", WY_MB_YESNOCANCEL, "  c \n", WY_IDCANCEL},
        {"unknown then valid", WY_MB_YESNO, "maybe\nY\n", WY_IDYES},
        {"empty line is the default button", WY_MB_YESNO, "\n", WY_IDYES},
        {"second default button", WY_MB_YESNO | WY_MB_DEFBUTTON2, "\n", WY_IDNO},
        {"third default button", WY_MB_ABORTRETRYIGNORE | WY_MB_DEFBUTTON3, "\n", WY_IDIGNORE},
        {"end of input is the safe answer", WY_MB_YESNOCANCEL, "", WY_IDCANCEL},
        {"end after unknown answers", WY_MB_ABORTRETRYIGNORE, "x\nq\n", WY_IDABORT},
        {"retry", WY_MB_ABORTRETRYIGNORE, "r\n", WY_IDRETRY},
        {"ignore", WY_MB_ABORTRETRYIGNORE, "ignore\n", WY_IDIGNORE},
        {"retry cancel", WY_MB_RETRYCANCEL, "RETRY\n", WY_IDRETRY},
        {"ok cancel", WY_MB_OKCANCEL, "o\n", WY_IDOK},
        {"last line without newline", WY_MB_YESNO, "n", WY_IDNO},
        {"crlf line", WY_MB_YESNO, "y\r\n", WY_IDYES},
        {"ok only takes any line", WY_MB_OK, "whatever\n", WY_IDOK},
        {"ok only at end of input", WY_MB_OK, "", WY_IDOK},
    };
    for (const Case& c : cases) {
        CWYConsoleUI ui(1);
        int got = 0;
        std::string err = WithConsole(c.input, [&] { got = ui.MessageBox(nullptr, "Go on?", "", c.style); });
        EXPECT_EQ(got, c.answer) << c.name;
        EXPECT_EQ(err.rfind("Corvane: Go on?\n", 0), 0u) << c.name << ": " << err;
    }
    // The buttons are offered as letters.
    CWYConsoleUI ui(1);
    std::string err = WithConsole("y\n", [&] { ui.MessageBox(nullptr, "Q", "", WY_MB_YESNOCANCEL); });
    EXPECT_NE(err.find("[y]es / [n]o / [c]ancel? "), std::string::npos) << err;
}

TEST(ConsoleUI, QuestionsReadOneLineEach) {
    CWYConsoleUI ui(1);
    int a = 0, b = 0;
    std::string left;
    WithConsole(
        "y\nn\nspare\n",
        [&] {
            a = ui.MessageBox(nullptr, "first", "", WY_MB_YESNO);
            b = ui.MessageBox(nullptr, "second", "", WY_MB_YESNO);
        },
        &left);
    EXPECT_EQ(a, WY_IDYES);
    EXPECT_EQ(b, WY_IDNO);
    EXPECT_EQ(left, "spare\n");
}

TEST(ConsoleUI, ScriptedOverwriteAnswers) {
    struct Case {
        const char* input;
        int answer;
    };
    const Case cases[] = {
        {"y\n", WY_OVR_YES},   {"n\n", WY_OVR_NO},      {"a\n", WY_OVR_YESALL},
        {"all\n", WY_OVR_YESALL}, {"o\n", WY_OVR_NOALL}, {"NONE\n", WY_OVR_NOALL},
        {"\n", WY_OVR_NO},     {"", WY_OVR_NO},         {"?\nyes\n", WY_OVR_YES},
    };
    for (const Case& c : cases) {
        CWYConsoleUI ui(1);
        int got = -1;
        std::string err = WithConsole(c.input, [&] {
            got = ui.OverwriteDialog(nullptr, "/dest/dir/report.txt", "dir/report.txt",
                                     "May 01 2004 10:00", "June 02 2005 11:30", 10, 5000000000ull);
        });
        EXPECT_EQ(got, c.answer) << '"' << c.input << '"';
        EXPECT_NE(err.find("already contains a file named 'report.txt'"), std::string::npos) << err;
        EXPECT_NE(err.find("10 bytes modified on May 01 2004 10:00"), std::string::npos) << err;
        EXPECT_NE(err.find("5000000000 bytes modified on June 02 2005 11:30"), std::string::npos) << err;
        EXPECT_NE(err.find("[y]es / [n]o / [a]ll / n[o]ne? "), std::string::npos) << err;
    }
    // A folder is used as it is, without a question.
    CWYConsoleUI ui(1);
    int got = -1;
    std::string left;
    WithConsole("n\n", [&] { got = ui.OverwriteDialog(nullptr, "/dest/dir/", "dir/", "", "", 0, 0); },
                &left);
    EXPECT_EQ(got, WY_OVR_YES);
    EXPECT_EQ(left, "n\n");
}

TEST(ConsoleUI, ScriptedPasswordAndDiskAnswers) {
    CWYConsoleUI ui(1);
    std::string pw = "old";
    bool ok = false;
    std::string err = WithConsole("s3cret word\n", [&] { ok = ui.PasswordDialog(nullptr, "docs/a.txt", pw); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(pw, "s3cret word");
    EXPECT_NE(err.find("Please enter password for:"), std::string::npos) << err;
    EXPECT_NE(err.find("docs/a.txt"), std::string::npos) << err;

    WithConsole("\n", [&] { ok = ui.PasswordDialog(nullptr, "a", pw); });
    EXPECT_TRUE(ok);  // an empty password is an answer too
    EXPECT_EQ(pw, "");
    pw = "kept";
    WithConsole("", [&] { ok = ui.PasswordDialog(nullptr, "a", pw); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(pw, "kept");

    struct Case {
        const char* input;
        int answer;
        bool wipe;
    };
    const Case cases[] = {
        {"o\n", WY_IDOK, false}, {"\n", WY_IDOK, false},   {"e\n", WY_IDOK, true},
        {"c\n", WY_IDCANCEL, false}, {"", WY_IDCANCEL, false},
    };
    for (const Case& c : cases) {
        bool wipe = !c.wipe;
        int got = 0;
        err = WithConsole(c.input, [&] { got = ui.DiskChangeDialog(nullptr, 3, wipe); });
        EXPECT_EQ(got, c.answer) << '"' << c.input << '"';
        EXPECT_EQ(wipe, c.wipe) << '"' << c.input << '"';
        EXPECT_NE(err.find("label it as disk #3"), std::string::npos) << err;
    }
}

class RecordingUI : public CWYUIServices {
public:
    int MessageBox(WYWindow, const std::string& text, const std::string&, unsigned) override {
        last = text;
        return WY_IDRETRY;
    }
    int OverwriteDialog(WYWindow, const std::string&, const std::string&, const std::string&,
                        const std::string&, std::uint64_t, std::uint64_t) override {
        return WY_OVR_YESALL;
    }
    bool PasswordDialog(WYWindow, const std::string&, std::string&) override { return false; }
    int DiskChangeDialog(WYWindow, unsigned, bool&) override { return WY_IDOK; }
    std::string last;
};

TEST(UIServices, CurrentServicesCanBeReplaced) {
    EXPECT_NE(dynamic_cast<CWYConsoleUI*>(&WY_UI()), nullptr);
    RecordingUI rec;
    WY_SetUI(&rec);
    EXPECT_EQ(&WY_UI(), &rec);
    EXPECT_EQ(WY_UI().MessageBox(nullptr, "hello", "Corvane", WY_MB_OK), WY_IDRETRY);
    EXPECT_EQ(rec.last, "hello");
    WY_SetUI(nullptr);
    EXPECT_NE(dynamic_cast<CWYConsoleUI*>(&WY_UI()), nullptr);
}

}  // namespace
