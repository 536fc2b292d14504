// The settings file: round trips, lookup rules, location, and safety across
// threads and processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/profile.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Points XDG_CONFIG_HOME at a fresh folder for one test and restores it.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* x = std::getenv("XDG_CONFIG_HOME")) m_saved = x, m_hadSaved = true;
        ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadSaved) ::setenv("XDG_CONFIG_HOME", m_saved.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    std::string Folder() const { return m_dir / "Corvane"; }
    std::string File() const { return m_dir / "Corvane/Corvane.conf"; }

    TempDir m_dir;
    std::string m_saved;
    bool m_hadSaved = false;
};

// Every line of a settings file is a header, a comment, blank, or name=value.
bool Parses(const std::string& text) {
    if (!text.empty() && text.back() != '\n') return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[' && line.back() == ']') continue;
        if (line.find('=') == std::string::npos) return false;
    }
    return true;
}

TEST_F(ProfileTest, LocationAndFolderCreation) {
    EXPECT_EQ(WY_ProfilePath(), m_dir.path() + "/Corvane/Corvane.conf");
    // Reading creates nothing.
    EXPECT_EQ(WY_GetProfileString("ST", "Arj", "dflt"), "dflt");
    EXPECT_EQ(WY_GetProfileInt("ST", "ExtTo", 3), 3);
    EXPECT_FALSE(testsupport::Exists(Folder()));

    ASSERT_TRUE(WY_WriteProfileInt("ST", "ExtTo", 2));
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(WY_GetProfileInt("ST", "ExtTo", 3), 2);

    // Without XDG_CONFIG_HOME (or with a relative one) the file is under $HOME/.config.
    TempDir home;
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(WY_ProfilePath(), home.path() + "/.config/Corvane/Corvane.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(WY_ProfilePath(), home.path() + "/.config/Corvane/Corvane.conf");
    EXPECT_TRUE(WY_WriteProfileString("View", "Mode", "1"));
    EXPECT_EQ(ReadFile(home / ".config/Corvane/Corvane.conf").find("[View]\nMode=1\n") !=
                  std::string::npos,
              true);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST_F(ProfileTest, StringsRoundTrip) {
    const std::string values[] = {
        "",
        "plain",
        "  blanks at both ends  ",
        "two\nlines\n",
        "crlf\r\n",
        "C:\\Program Files\\Arj\\arj.exe",
        "trailing backslash\\",
        "literal \\n is not a newline",
        "a=b=c",
        "[not a section]",
        "# not a comment",
        "; nor this",
        "tab\there",
        std::string("nul\0byte", 8),
        "\x01\x1f\x7f control bytes",
        "\xc3\xa4\xc3\xb6\xc3\xbc utf-8 \xe2\x82\xac",
        std::string(5000, 'x'),
    };
    int i = 0;
    for (const std::string& v : values) {
        std::string name = "v" + std::to_string(i++);
        ASSERT_TRUE(WY_WriteProfileString("Strings", name, v)) << name;
    }
    i = 0;
    for (const std::string& v : values) {
        std::string name = "v" + std::to_string(i++);
        EXPECT_EQ(WY_GetProfileString("Strings", name, "missing"), v) << name;
    }
    // Odd section and value names round-trip too.
    const std::pair<std::string, std::string> names[] = {
        {"BCG\\Toolbar", "Buttons"},
        {"sec]tion", "na=me"},
        {" spaced ", " key "},
        {"[", "#hash"},
        {"", ""},
        {"multi\nline", "k\ney"},
    };
    for (const auto& [s, n] : names) ASSERT_TRUE(WY_WriteProfileString(s, n, s + "|" + n));
    for (const auto& [s, n] : names) EXPECT_EQ(WY_GetProfileString(s, n), s + "|" + n);

    std::string text = ReadFile(File());
    EXPECT_TRUE(Parses(text)) << text;
    // Human readable: plain values are written as they are.
    EXPECT_NE(text.find("[Strings]\n"), std::string::npos);
    EXPECT_NE(text.find("\nv1=plain\n"), std::string::npos);
    EXPECT_NE(text.find("\n[BCG\\\\Toolbar]\n"), std::string::npos);
}

TEST_F(ProfileTest, IntegersAndTheirText) {
    ASSERT_TRUE(WY_WriteProfileInt("ST", "Zero", 0));
    ASSERT_TRUE(WY_WriteProfileInt("ST", "Neg", -12345));
    ASSERT_TRUE(WY_WriteProfileInt("ST", "Max", 2147483647));
    ASSERT_TRUE(WY_WriteProfileInt("ST", "Min", -2147483647 - 1));
    EXPECT_EQ(WY_GetProfileInt("ST", "Zero", 9), 0);
    EXPECT_EQ(WY_GetProfileInt("ST", "Neg", 9), -12345);
    EXPECT_EQ(WY_GetProfileInt("ST", "Max", 9), 2147483647);
    EXPECT_EQ(WY_GetProfileInt("ST", "Min", 9), -2147483647 - 1);
    EXPECT_EQ(WY_GetProfileString("ST", "Neg"), "-12345");

    struct Case {
        const char* text;
        int expected;  // with default 77
    };
    const Case cases[] = {
        {"42", 42},        {"  17 apples", 17}, {"+5", 5},         {"-0", 0},
        {"0x1F", 31},      {"0XfF", 255},       {"0x", 0},         {"abc", 77},
        {"", 77},          {"-", 77},           {" ", 77},         {"4294967295", -1},
        {"4294967296", 0}, {"99999999999999999999", 77},           {"12\n34", 12},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WY_WriteProfileString("Num", "v", c.text));
        EXPECT_EQ(WY_GetProfileInt("Num", "v", 77), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(WY_GetProfileInt("Num", "absent", 77), 77);
    EXPECT_EQ(WY_GetProfileInt("NoSuchSection", "v", -4), -4);
}

TEST_F(ProfileTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    ASSERT_TRUE(WY_WriteProfileString("ShellExt", "ZipAndMail", "1"));
    EXPECT_EQ(WY_GetProfileString("SHELLEXT", "zipandmail"), "1");
    ASSERT_TRUE(WY_WriteProfileString("shellext", "ZIPANDMAIL", "0"));
    EXPECT_EQ(WY_GetProfileString("ShellExt", "ZipAndMail"), "0");
    std::string text = ReadFile(File());
    EXPECT_NE(text.find("[ShellExt]\nZipAndMail=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("shellext"), std::string::npos);
    EXPECT_EQ(text.find("ZIPANDMAIL"), std::string::npos);
}

TEST_F(ProfileTest, HandEditedFileIsReadAndItsCommentsKept) {
    WriteFile(File(),
              "# my settings\r\n"
              "stray=before any section\r\n"
              "[ST]\r\n"
              "  Arj = /usr/bin/arj\r\n"
              "; disabled=1\r\n"
              "garbage line without equals\r\n"
              "ExtTo=2\r\n"
              "ExtTo=3\r\n"
              "\r\n"
              "[View]\n"
              "Cols=5");
    EXPECT_EQ(WY_GetProfileString("ST", "Arj"), "/usr/bin/arj");
    EXPECT_EQ(WY_GetProfileInt("ST", "ExtTo", 0), 2);  // the first one counts
    EXPECT_EQ(WY_GetProfileInt("View", "Cols", 0), 5);  // no newline at the end
    EXPECT_EQ(WY_GetProfileString("", "stray", "none"), "none");
    EXPECT_EQ(WY_GetProfileString("ST", "; disabled", "none"), "none");

    ASSERT_TRUE(WY_WriteProfileString("ST", "Ha", "/opt/ha"));
    std::string text = ReadFile(File());
    EXPECT_NE(text.find("# my settings\n"), std::string::npos);
    EXPECT_NE(text.find("; disabled=1\n"), std::string::npos);
    EXPECT_NE(text.find("garbage line without equals\n"), std::string::npos);
    EXPECT_NE(text.find("Ha=/opt/ha\n\n[View]"), std::string::npos) << text;
    EXPECT_EQ(WY_GetProfileString("ST", "Arj"), "/usr/bin/arj");
    EXPECT_EQ(WY_GetProfileInt("View", "Cols", 0), 5);
}

TEST_F(ProfileTest, DeleteValues) {
    EXPECT_TRUE(WY_DeleteProfileValue("ST", "Nothing"));  // no file yet
    EXPECT_FALSE(testsupport::Exists(Folder()));
    ASSERT_TRUE(WY_WriteProfileString("ST", "A", "1"));
    ASSERT_TRUE(WY_WriteProfileString("ST", "B", "2"));
    EXPECT_TRUE(WY_DeleteProfileValue("st", "a"));
    EXPECT_TRUE(WY_DeleteProfileValue("ST", "A"));       // already gone
    EXPECT_TRUE(WY_DeleteProfileValue("Other", "A"));    // no such section
    EXPECT_EQ(WY_GetProfileString("ST", "A", "gone"), "gone");
    EXPECT_EQ(WY_GetProfileString("ST", "B"), "2");
}

TEST_F(ProfileTest, FailedWriteReportsFailureAndLeavesNoTrace) {
    ASSERT_TRUE(WY_WriteProfileString("ST", "Keep", "yes"));
    // A settings folder that cannot be made: its parent is a file.
    TempDir other;
    WriteFile(other / "file", "x");
    ::setenv("XDG_CONFIG_HOME", (other / "file").c_str(), 1);
    EXPECT_FALSE(WY_WriteProfileString("ST", "Keep", "no"));
    EXPECT_EQ(WY_GetProfileString("ST", "Keep", "default"), "default");
    ::setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    EXPECT_EQ(WY_GetProfileString("ST", "Keep"), "yes");

    // Writes leave only the file and its lock file behind.
    std::vector<std::string> names;
    DIR* d = ::opendir(Folder().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Corvane.conf", "Corvane.conf.lock"}));
}

// Threads and a second process write different values at the same time while
// a reader checks that the file is whole at every moment.  No value may be
// lost, and the file may never be seen half-written.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 3;
    constexpr int kPerThread = 20;
    constexpr int kChild = 30;

    ASSERT_TRUE(WY_WriteProfileString("Start", "x", "1"));  // the file exists for the reader
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int bad = 0;
        for (int i = 0; i < kChild; ++i)
            if (!WY_WriteProfileInt("Child", "k" + std::to_string(i), i * 3)) ++bad;
        ::_exit(bad == 0 ? 0 : 1);
    }

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::size_t lastSize = 0;
        while (!done.load()) {
            std::string text = ReadFile(File());
            ++reads;
            // Values are only ever added, so the file never shrinks; and it
            // always parses completely.
            if (!Parses(text) || text.size() < lastSize ||
                text.find("[Start]\nx=1\n") == std::string::npos)
                ++badReads;
            lastSize = text.size();
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failedWrites{0};
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string section = "Thread" + std::to_string(t);
                if (!WY_WriteProfileString(section, "k" + std::to_string(i),
                                           "value " + std::to_string(t * 1000 + i)))
                    ++failedWrites;
                if (WY_GetProfileString(section, "k" + std::to_string(i)) !=
                    "value " + std::to_string(t * 1000 + i))
                    ++failedWrites;
            }
        });
    }
    for (std::thread& w : writers) w.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    done = true;
    reader.join();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(badReads.load(), 0) << "of " << reads.load() << " reads";
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(WY_GetProfileString("Thread" + std::to_string(t), "k" + std::to_string(i)),
                      "value " + std::to_string(t * 1000 + i));
    for (int i = 0; i < kChild; ++i)
        EXPECT_EQ(WY_GetProfileInt("Child", "k" + std::to_string(i), -1), i * 3);
}

}  // namespace
