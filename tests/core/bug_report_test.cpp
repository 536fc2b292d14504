// The bug-report offer: its questions, its address and how it is opened.
#include "core/bug_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/settings_isolation.h"
#include "support/test_support.h"

using testsupport::ScriptedUI;

namespace {

// Addresses passed to the recording opener, in call order; each case clears the list first, so the
// count checked is for that case only.
std::vector<std::string> g_opened;
// Installed through VO_SetUrlOpener so that no real program starts; returning true reports the
// open as done.
bool RecordOpen(const std::string& url) {
    g_opened.push_back(url);
    return true;
}

// The fixed prefix must match exactly, with the space, '&', '#' and '%' of the message
// percent-encoded, and the OS keys must follow it.
TEST(BugReport, AddressCarriesEveryKeyEncoded) {
    ::unsetenv("CORVANE_BUG_REPORT_URL");
    std::string url = CVOAutoBugReport::BuildAddress("bad thing & more #1 at 100%");
    EXPECT_EQ(url.rfind(std::string(kVOBugReportPage) +
                            "?Product=Corvane&ProdVer=6.5&ProdBuild=3712&ProdLang=Eng"
                            "&Error=bad%20thing%20%26%20more%20%231%20at%20100%25&OS=",
                        0),
              0u)
        << url;
    EXPECT_NE(url.find("&OSVer="), std::string::npos);
    EXPECT_NE(url.find("&OSBuild="), std::string::npos);
    EXPECT_NE(url.find("&OSSP="), std::string::npos);
    EXPECT_EQ(url.find(' '), std::string::npos);

    // An empty message leaves the Error key out entirely; a 500-character message is cut to 300
    // characters, directly followed by the '&' of the next key.
    EXPECT_EQ(CVOAutoBugReport::BuildAddress("").find("&Error="), std::string::npos);
    std::string longUrl = CVOAutoBugReport::BuildAddress(std::string(500, 'e'));
    EXPECT_NE(longUrl.find("&Error=" + std::string(300, 'e') + "&"), std::string::npos);

    ::setenv("CORVANE_BUG_REPORT_URL", "http://127.0.0.1:9/r", 1);
    // The environment variable replaces only the page; the query keys after '?' stay the same.
    EXPECT_EQ(CVOAutoBugReport::BuildAddress("x").rfind("http://127.0.0.1:9/r?Product=Corvane", 0), 0u);
    ::unsetenv("CORVANE_BUG_REPORT_URL");
}

TEST(BugReport, AsksThenSaysGoodbye) {
    VO_SetUrlOpener(&RecordOpen);
    struct Case { int answer; std::size_t opened; };
    // The answers are scripted in order: the yes/no question first, then the OK of the goodbye
    // box. A yes opens exactly one address and a no opens none.
    for (const Case& c : {Case{WY_IDYES, 1}, Case{WY_IDNO, 0}}) {
        g_opened.clear();
        ScriptedUI ui;
        ui.Answer({c.answer, WY_IDOK});
        {
            std::runtime_error e("broken pipe");
            CVOAutoBugReport report(&e);
            // While the report object lives, only the question has been shown; the goodbye box
            // comes when it is destroyed, so the count reaches 2 only after the scope closes.
            EXPECT_EQ(ui.Boxes().size(), 1u);
        }
        ASSERT_EQ(ui.Boxes().size(), 2u);
        EXPECT_EQ(ui.Boxes()[0].style, unsigned{WY_MB_YESNO | WY_MB_ICONSTOP});
        EXPECT_NE(ui.Boxes()[0].text.find("bug report"), std::string::npos);
        EXPECT_EQ(ui.Boxes()[1].style, unsigned{WY_MB_ICONSTOP});
        EXPECT_NE(ui.Boxes()[1].text.find("will now exit"), std::string::npos);
        ASSERT_EQ(g_opened.size(), c.opened);
        if (c.opened) {
            EXPECT_NE(g_opened[0].find("&Error=broken%20pipe"), std::string::npos);
        }
    }
    // Removes the recording opener so that later tests open nothing through it.
    VO_SetUrlOpener(nullptr);
}

TEST(BugReport, DefaultOpenerStartsTheConfiguredProgram) {
    testsupport::TempDir t;
    const std::string script = t / "opener.sh";
    // The script writes its first argument, without a newline, to a file named after itself plus
    // ".url", so the test can read back what it was given.
    testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n");
    ASSERT_EQ(testsupport::Shell("chmod +x '" + script + "'"), 0);
    ::setenv("CORVANE_URL_OPENER", script.c_str(), 1);
    ASSERT_TRUE(VO_OpenUrl("https://example.org/a?b=c d"));
    std::string got;
    // VO_OpenUrl returns before the child has written, so the file is polled every 10 ms until it
    // has content.
    for (int i = 0; i < 3000 && got.empty(); ++i) {  // the opener is a child: up to 30 s on a busy machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = testsupport::ReadFile(script + ".url");
    }
    // The space survives intact, which shows the address reached the program as a single argument.
    EXPECT_EQ(got, "https://example.org/a?b=c d");
    ::unsetenv("CORVANE_URL_OPENER");
}

}  // namespace
