// Deleting with the user's help, dropped names, temporary destinations and
// running programs.
#include "core/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/archive.h"
#include "core/settings_isolation.h"
#include "core/sync_exec.h"
#include "platform/file_util.h"
#include "support/idle_archive.h"
#include "support/test_support.h"

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::ScriptedUI;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An undeletable file that exists for every user, root included.
const char* kUndeletable = "/proc/self/comm";

// The read-only file and the read-only subfolder must still be removed. The two links inside the
// tree are removed as links, and their targets outside the tree stay.
TEST(DelFullDirOrFile, RemovesTreesButNeverFollowsLinks) {
    TempDir t;
    WriteFile(t / "tree/a.txt", "a");
    WriteFile(t / "tree/sub/b.txt", "b");
    WriteFile(t / "outside/keep.txt", "k");
    ::chmod((t / "tree/a.txt").c_str(), 0444);
    ::chmod((t / "tree/sub").c_str(), 0555);
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "tree/link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "outside/keep.txt").c_str(), (t / "tree/filelink").c_str()), 0);

    ScriptedUI ui;
    int aborted = 0;
    // A trailing slash is accepted. The call returns 1 with no question because every removal
    // succeeded.
    EXPECT_EQ(WY_DelFullDirOrFile(t / "tree/", 1, aborted), 1);
    EXPECT_FALSE(Exists(t / "tree"));
    EXPECT_EQ(ReadFile(t / "outside/keep.txt"), "k");
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_EQ(aborted, 0);

    // Nothing there: success without a question.
    EXPECT_EQ(WY_DelFullDirOrFile(t / "missing", 1, aborted), 1);
    EXPECT_TRUE(ui.Boxes().empty());
}

// Each failure asks Abort/Retry/Ignore. Retry tries again and asks again, Ignore gives up with
// aborted left at 0, and Abort sets it to 1.
TEST(DelFullDirOrFile, FailureAsksRetryIgnoreAbort) {
    struct Case { std::vector<int> answers; std::size_t questions; int aborted; };
    const Case cases[] = {
        {{WY_IDRETRY, WY_IDIGNORE}, 2, 0},
        {{WY_IDABORT}, 1, 1},
    };
    for (const Case& c : cases) {
        ScriptedUI ui;
        for (int a : c.answers) ui.Answer({a});
        int aborted = 0;
        EXPECT_EQ(WY_DelFullDirOrFile(kUndeletable, 1, aborted), 0);
        ASSERT_EQ(ui.Boxes().size(), c.questions);
        EXPECT_NE(ui.Boxes()[0].text.find(kUndeletable), std::string::npos);
        EXPECT_EQ(ui.Boxes()[0].style, unsigned{WY_MB_ABORTRETRYIGNORE | WY_MB_ICONEXCLAMATION});
        EXPECT_EQ(aborted, c.aborted);
    }
    ScriptedUI ui;
    int aborted = 0;
    // With the question flag at 0, the failure is returned silently.
    EXPECT_EQ(WY_DelFullDirOrFile(kUndeletable, 0, aborted), 0);
    EXPECT_TRUE(ui.Boxes().empty());
}

// Each path is reduced to its top entry below the base; "a/b/c.txt" removes the whole "a" tree.
// The base itself, paths that leave it through "..", the same-prefix sibling tmpx, an unrelated
// absolute path and the backslash name are all skipped.
TEST(DelFilesAndDirs, DeletesOnlyTopEntriesBelowTheBase) {
    TempDir t;
    const std::string base = t / "tmp";
    WriteFile(base + "/a/b/c.txt", "c");
    WriteFile(base + "/d.txt", "d");
    WriteFile(base + "/stay.txt", "s");
    WriteFile(t / "victim.txt", "v");
    WriteFile(t / "tmpx/other.txt", "o");
    ScriptedUI ui;
    const std::vector<std::string> paths{
        base + "/a/b/c.txt", base + "/d.txt", base, base + "/", base + "/../victim.txt",
        t / "tmpx/other.txt", "/etc/passwd", base + "\\.."};
    // Skipped paths are not failures: the call still returns 1 and shows no question.
    EXPECT_EQ(WY_DelFilesAndDirs(paths, base, 1), 1);
    EXPECT_FALSE(Exists(base + "/a"));
    EXPECT_FALSE(Exists(base + "/d.txt"));
    EXPECT_TRUE(Exists(base + "/stay.txt"));
    EXPECT_TRUE(Exists(t / "victim.txt"));
    EXPECT_TRUE(Exists(t / "tmpx/other.txt"));
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST(DelFilesAndDirs, FailureEndsWithTheLeftoverMessage) {
    ScriptedUI ui;
    ui.Answer({WY_IDIGNORE, WY_IDOK});
    // Answering Ignore gives 0, followed by a second box with an OK button that names the base
    // folder in quotes.
    EXPECT_EQ(WY_DelFilesAndDirs({kUndeletable}, "/proc/self", 1), 0);
    ASSERT_EQ(ui.Boxes().size(), 2u);
    EXPECT_NE(ui.Boxes()[1].text.find("'/proc/self'"), std::string::npos);
    EXPECT_EQ(ui.Boxes()[1].style, unsigned{WY_MB_OK | WY_MB_ICONEXCLAMATION});
}

// Plain folders gain a trailing slash. File URIs are percent-decoded, trailing '\r' is trimmed,
// '#' lines are dropped and localhost is accepted. Drive names are ignored. A web URL makes the
// result 0 but keeps the good path, and the duplicate appears once. Another host, or an empty
// string, yields nothing.
TEST(GetDragFileList, PathsAndFileUris) {
    TempDir t;
    WriteFile(t / "My Dir/f.txt", "x");
    WriteFile(t / "a.zip", "z");
    struct Case { std::vector<std::string> in; int result; std::vector<std::string> out; };
    const Case cases[] = {
        {{t / "a.zip", t / "My Dir"}, 1, {t / "a.zip", t / "My Dir/"}},
        {{"file://" + t.path() + "/My%20Dir\r", "# comment", "file://localhost" + t.path() + "/a.zip"},
         1, {t / "My Dir/", t / "a.zip"}},
        {{"C:", "C:\\", t / "a.zip"}, 1, {t / "a.zip"}},
        {{t / "a.zip", "https://example.org/x.zip", t / "a.zip"}, 0, {t / "a.zip"}},
        {{"file://otherhost/x"}, 0, {}},
        {{""}, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        EXPECT_EQ(WY_GetDragFileList(c.in, out), c.result) << c.in[0];
        EXPECT_EQ(out, c.out) << c.in[0];
    }
}

// Fills the archive's item list directly, with each index equal to the item's position, so no real
// archive has to be read.
class ItemsOnly : public CIdleArchive {
public:
    void Put(const char* path, const char* name) {
        auto item = std::make_unique<CWYItem>();
        item->path = path;
        item->name = name;
        item->index = static_cast<std::int64_t>(items.size());
        items.push_back(std::move(item));
    }
};

TEST(GetTempDestFileList, StaysInTheTemporaryFolder) {
    ItemsOnly archive;
    archive.Init();
    archive.Put("docs", "a.txt");
    archive.Put("", "b.txt");
    archive.Put("../../etc", "passwd");
    CWYPath temp;
    temp.GetTempDir();
    // Each expected path is the temporary folder joined with a relative path through operator^.
    auto in = [&](const std::string& rel) { return std::string(temp ^ rel); };

    std::vector<std::string> out;
    // With folder parts kept (1), "../../etc" is confined to etc/ inside the temporary folder.
    // Index 99 matches no item and adds nothing. The folder names follow the files, with "../up"
    // reduced to "up".
    WY_GetTempDestFileList({"docs/", "../up"}, {0, 1, 2, 99}, 1, &archive, out);
    EXPECT_EQ(out, (std::vector<std::string>{in("docs/a.txt"), in("b.txt"), in("etc/passwd"),
                                             in("docs/"), in("up")}));
    out.clear();
    // With 0, only the bare names are used, in the order the indexes were given.
    WY_GetTempDestFileList({"docs/"}, {2, 0}, 0, &archive, out);
    EXPECT_EQ(out, (std::vector<std::string>{in("passwd"), in("a.txt")}));
}

TEST(SyncExec, PassesArgumentsVerbatimInTheWorkFolder) {
    TempDir t;
    int code = -1;
    // Each argument reaches the script unsplit and unexpanded. pwd shows the work folder without
    // the trailing slash passed in, and the script's exit code 3 comes back through code.
    ASSERT_EQ(WY_SyncExec("sh", {"-c", "printf '%s|' \"$@\" > out; pwd >> out; cat >> out; exit 3", "sh",
                                 "a b", "c;d", "$HOME", "*"},
                          0, t.path() + "/", &code),
              1);
    EXPECT_EQ(code, 3);
    // Standard input is empty, so cat ended at once.
    EXPECT_EQ(ReadFile(t / "out"), "a b|c;d|$HOME|*|" + t.path() + "\n");

    // Both a program that cannot be found and a file that exists but cannot be executed return 0.
    EXPECT_EQ(WY_SyncExec("corvane-no-such-program", {}, 0, ""), 0);
    EXPECT_EQ(WY_SyncExec(t / "out", {}, 0, ""), 0);  // not executable
}

TEST(ExecCapture, OutputStatusAndTimeLimit) {
    std::string out;
    // Only standard output is captured; the child's exit status is the return value.
    EXPECT_EQ(WY_ExecCapture({"sh", "-c", "echo hello; echo err >&2; exit 4"}, out, 60000), 4);
    EXPECT_EQ(out, "hello\n");
    // A program that cannot be started returns -1.
    EXPECT_EQ(WY_ExecCapture({"corvane-no-such-program"}, out, 5000), -1);

    // A child that hangs, with a grandchild holding the pipe: both go.
    auto start = std::chrono::steady_clock::now();
    // The 300 ms limit must end both the shell and its background sleep, which keeps the pipe
    // open; the call returns -1 well before the 20-second sleeps would end.
    EXPECT_EQ(WY_ExecCapture({"sh", "-c", "sleep 20 & sleep 20"}, out, 300), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
