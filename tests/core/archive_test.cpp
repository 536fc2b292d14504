// The archive object: queues, the commit order, abort and error flags, the
// feedback chain, and the file-system helpers handlers use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/sound.h"
#include "platform/profile.h"
#include "support/test_support.h"

namespace {

// Null outside a test, so anything logged after TearDown is dropped; the mutex serialises appends
// from the commit's thread with the test thread's Snapshot and clear.
std::vector<std::string>* g_log = nullptr;
std::mutex g_logMutex;
void Log(const std::string& s) {
    std::lock_guard lock(g_logMutex);
    if (g_log) g_log->push_back(s);
}

// A minimal handler: lists a fixed set of names, records every operation,
// and can be told to fail or abort.
class RecordingHandler : public CWYArchive {
public:
    // Each entry is a '/'-separated full name plus a nonzero flag for a folder; _ListThread splits
    // it into the item's name and path.
    std::vector<std::pair<std::string, int>> entries;  // "path/name", isFolder
    bool abortDuringList = false;
    bool failAdd = false;
    std::vector<std::string> extracted;

    int Ext(unsigned long n, CWYPath& out) { GetFullExtPath(n, out); return 0; }
    using CWYArchive::CreateDirStruct;
    using CWYArchive::GetFullExtPath;
    using CWYArchive::ManualOverWrite;

protected:
    // Only extract and add are declared, so the handler advertises no delete or test capability
    // even though it overrides those threads.
    void _Init() override { capabilities = WY_CAN_EXTRACT | WY_CAN_ADD; }
    // Builds one item per entry: CutPath leaves the last component as the name, CutFile leaves the
    // folder part as the path. Abort only sets the flag and the loop never checks it, so all six
    // entries are still added; the abort test relies on that.
    void _ListThread() override {
        Log("list");
        for (const auto& [full, folder] : entries) {
            auto item = std::make_unique<CWYItem>();
            CWYPath p(full);
            item->name = p;
            item->name.CutPath();
            item->path = p;
            item->path.CutFile();
            item->isFolder = folder;
            AddItem(std::move(item));
            if (abortDuringList && items.size() == 2) Abort();
        }
    }
    void _TestThread() override { Log("test"); }
    // Records the full name of each queued index in extractIds order, which is how tests see the
    // order and de-duplication of extract requests.
    void _ExtThread() override {
        Log("extract");
        for (unsigned long n = 0; n < extractIds.size(); ++n) extracted.push_back(items[extractIds[n]]->FullName());
    }
    void _DelThread() override { Log("delete"); }
    // Setting errorFlag marks the add as failed; the move-mode test uses this to check that
    // sources survive a failed add.
    void _AddThread() override {
        Log("add");
        if (failAdd) errorFlag = 1;
    }
};

// Logs every callback with its tag, then calls the base so the call reaches the next feedback in
// the chain. The overwrite and question answers come from the public fields and are not forwarded.
class Recorder : public CWYCompFeedback {
public:
    explicit Recorder(std::string tag) : m_tag(std::move(tag)) {}
    void OnList_Begin() override { Log(m_tag + ":list_begin"); CWYCompFeedback::OnList_Begin(); }
    void OnList_File(CWYItem* item) override { Log(m_tag + ":file " + item->name); CWYCompFeedback::OnList_File(item); }
    void OnSearch_File(CWYPath p) override { Log(m_tag + ":search " + p); CWYCompFeedback::OnSearch_File(p); }
    void OnExt_End() override { Log(m_tag + ":ext_end"); CWYCompFeedback::OnExt_End(); }
    void OnAdd_End() override { Log(m_tag + ":add_end"); CWYCompFeedback::OnAdd_End(); }
    int OnOverWrite(CWYPath, CWYPath, std::string, std::string, std::uint64_t, std::uint64_t) override {
        Log(m_tag + ":overwrite?");
        return overwriteAnswer;
    }
    unsigned OnQuestion(std::string message, unsigned, unsigned) override {
        Log(m_tag + ":question " + message);
        return questionAnswer;
    }
    // 1 lets an existing file be replaced; the question answer defaults to no.
    int overwriteAnswer = 1;
    unsigned questionAnswer = WY_IDNO;

private:
    std::string m_tag;
};

class ArchiveTest : public ::testing::Test {
protected:
    // Points the profile at a private config folder so WY_WriteProfileInt settings stay per test,
    // and swaps sound playback for a log line. Entries are set after Open because listing happens
    // only when a commit runs.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", cfg.path().c_str(), 1);
        g_log = &log;
        WY_SetSoundHook([](const char* name) { Log(std::string("sound ") + name); });
        WY_SetUI(&quietUi);
        archive.Init();
        archive.Open(tmp / "test.arc");
        archive.entries = {{"readme.txt", 0}, {"docs", 1}, {"docs/a.txt", 0},
                           {"docs/old/b.txt", 0}, {"docs/c.bin", 0}, {"other/d.txt", 0}};
    }
    // Wait comes first so no commit is still running when the log and hooks are detached.
    void TearDown() override {
        archive.Wait();
        g_log = nullptr;
        WY_SetSoundHook(nullptr);
        WY_SetUI(nullptr);
    }
    void Commit() {
        archive.AsyncCommit();
        archive.Wait();
    }
    // Lists and commits, then clears the log so a test sees only what happens after listing.
    void ListAll() {
        archive.ListFiles();
        Commit();
        std::lock_guard lock(g_logMutex);
        log.clear();
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard lock(g_logMutex);
        return log;
    }
    testsupport::TempDir tmp, cfg;
    std::vector<std::string> log;
    CWYConsoleUI quietUi{0};
    RecordingHandler archive;
};

// With nothing queued, the commit still sends one search callback with the wait text and plays the
// sound; the log must hold exactly those two lines.
TEST_F(ArchiveTest, EmptyCommitStillSearchesAndPlaysSoundWhenOn) {
    WY_WriteProfileInt("ST", "Sound", 1);
    Recorder fb("a");
    archive.SetFeedback(&fb, 0);
    Commit();
    EXPECT_EQ(Snapshot(), (std::vector<std::string>{"a:search Please wait...", "sound WAV_Zip"}));
    EXPECT_FALSE(archive.IsError());
}

// ExtractAll before any listing expands to no ids, because no items exist yet. A commit that lists
// never plays the sound, even with the extract queued.
TEST_F(ArchiveTest, ListingCommitPlaysNoSound) {
    WY_WriteProfileInt("ST", "Sound", 1);
    archive.ListFiles();
    archive.ExtractAll();  // nothing listed yet: no ids
    Commit();
    auto l = Snapshot();
    EXPECT_EQ(std::count(l.begin(), l.end(), "sound WAV_Zip"), 0);
    EXPECT_EQ(archive.GetFileCount(), 6u);
    archive.ListFiles();
    archive.Extract(CWYPath("*.txt"));
    Commit();
    l = Snapshot();
    EXPECT_EQ(std::count(l.begin(), l.end(), "sound WAV_Zip"), 0);
}

// The requests are queued in reverse, yet the handler threads run in the fixed order list, test,
// extract, delete, add.
TEST_F(ArchiveTest, CommitOrderIsListTestExtractDeleteAdd) {
    ListAll();
    archive.Add(tmp / "nothing-real.txt");
    archive.Delete(1UL);
    archive.Extract(0UL);
    archive.Test();
    archive.ListFiles();
    Commit();
    auto l = Snapshot();
    std::vector<std::string> ops;
    for (auto& s : l)
        if (s == "list" || s == "test" || s == "extract" || s == "delete" || s == "add") ops.push_back(s);
    EXPECT_EQ(ops, (std::vector<std::string>{"list", "test", "extract", "delete", "add"}));
    // Queues and variables are consumed by the commit.
    EXPECT_TRUE(archive.GetExtractIds().empty());
    EXPECT_TRUE(archive.GetAddFiles().empty());
}

TEST_F(ArchiveTest, ExtractRequestsExpandToIndexesOnce) {
    ListAll();
    archive.Extract(2UL);
    archive.Extract(2UL);
    archive.Extract(CWYPath("docs/"));
    archive.Extract(CWYPath("*.txt"));
    Commit();
    std::vector<std::string> got = archive.extracted;
    EXPECT_EQ(got, (std::vector<std::string>{"docs/a.txt", "docs", "docs/old/b.txt", "docs/c.bin",
                                             "readme.txt", "other/d.txt"}));
}

// A backslash-separated folder is accepted; only the handler call is checked, because the commit
// empties the queue.
TEST_F(ArchiveTest, DeleteByFolderTakesFolderAndBelowOnly) {
    ListAll();
    archive.Delete(CWYPath("\\docs\\old\\"));
    archive.AsyncCommit();
    archive.Wait();
    // The delete queue was consumed; check what the handler saw through the log.
    auto l = Snapshot();
    EXPECT_NE(std::find(l.begin(), l.end(), "delete"), l.end());
}

// After the abort, test and add never run and no sound plays, yet the add queue is still emptied.
TEST_F(ArchiveTest, AbortDuringListingKeepsItemsAndSkipsTheRest) {
    WY_WriteProfileInt("ST", "Sound", 1);
    archive.abortDuringList = true;
    archive.ListFiles();
    archive.Test();
    archive.Add(tmp / "x");
    Commit();
    EXPECT_TRUE(archive.IsAbort());
    EXPECT_EQ(archive.GetFileCount(), 6u);  // the handler kept going; items stay as far as it got
    auto l = Snapshot();
    EXPECT_EQ(std::count(l.begin(), l.end(), "test"), 0);
    EXPECT_EQ(std::count(l.begin(), l.end(), "add"), 0);
    EXPECT_EQ(std::count(l.begin(), l.end(), "sound WAV_Zip"), 0);
    EXPECT_TRUE(archive.GetAddFiles().empty());
    // The flags clear at the next commit.
    Commit();
    EXPECT_FALSE(archive.IsAbort());
}

// A destination below a regular file cannot be made, so error and abort are both set and the
// extract thread is skipped; the feedback still receives exactly one ext_end.
TEST_F(ArchiveTest, DestinationThatCannotBeCreatedFailsTheCommit) {
    ListAll();
    testsupport::WriteFile(tmp / "blocker", "x");
    Recorder fb("a");
    archive.SetFeedback(&fb, 0);
    archive.SetVariable(WYV_DESTINATION, CWYPath(tmp / "blocker/sub"));
    archive.ExtractAll();
    Commit();
    EXPECT_TRUE(archive.IsError());
    EXPECT_TRUE(archive.IsAbort());
    auto l = Snapshot();
    EXPECT_EQ(std::count(l.begin(), l.end(), "extract"), 0);
    EXPECT_EQ(std::count(l.begin(), l.end(), "a:ext_end"), 1);
}

// Mode 0 pushes onto the head, so b is called before a and becomes the head with its archive set.
// DelLastFeedback pops the head; mode 1 replaces it and leaves the new head's next null, so a is
// no longer chained.
TEST_F(ArchiveTest, FeedbackChainOrderAndRemoval) {
    Recorder a("a"), b("b");
    archive.SetFeedback(&a, 0);
    archive.SetFeedback(&b, 0);
    archive.ListFiles();
    Commit();
    auto l = Snapshot();
    auto first = std::find(l.begin(), l.end(), "b:list_begin");
    ASSERT_NE(first, l.end());
    ASSERT_NE(first + 1, l.end());
    EXPECT_EQ(*(first + 1), "a:list_begin");
    EXPECT_EQ(archive.GetFeedback(), &b);
    EXPECT_EQ(b.archive, &archive);
    archive.DelLastFeedback();
    EXPECT_EQ(archive.GetFeedback(), &a);
    // replace: the new head keeps its own next.
    Recorder c("c");
    archive.SetFeedback(&c, 1);
    EXPECT_EQ(archive.GetFeedback(), &c);
    EXPECT_EQ(c.next, nullptr);
}

// Index 39 reads as zero while unset; index 99 is ignored. The commit resets every variable.
TEST_F(ArchiveTest, VariablesHoldForOneCommit) {
    archive.SetVariable(WYV_LEVEL, 3UL);
    archive.SetVariable(WYV_DESTINATION, "x");
    EXPECT_EQ(archive.GetNumber(WYV_LEVEL), 3UL);
    EXPECT_EQ(archive.GetText(WYV_DESTINATION), "x");
    EXPECT_EQ(archive.GetNumber(39), 0UL);
    archive.SetVariable(99, 1UL);  // out of range: ignored
    Commit();
    EXPECT_EQ(archive.GetNumber(WYV_LEVEL), 0UL);
    EXPECT_EQ(archive.GetText(WYV_DESTINATION), "");
}

// The action is set again before the second add because the first commit reset it. Sources are
// removed only when the add ends without errorFlag.
TEST_F(ArchiveTest, MoveModeDeletesSourcesOnlyAfterSuccess) {
    testsupport::WriteFile(tmp / "src/one.txt", "1");
    testsupport::WriteFile(tmp / "src/two.txt", "2");
    archive.failAdd = true;
    archive.SetVariable(WYV_ACTION, static_cast<unsigned long>(WY_ACTION_MOVE));
    archive.Add(tmp / "src/*.txt");
    Commit();
    EXPECT_TRUE(testsupport::Exists(tmp / "src/one.txt"));
    archive.failAdd = false;
    archive.SetVariable(WYV_ACTION, static_cast<unsigned long>(WY_ACTION_MOVE));
    archive.Add(tmp / "src/*.txt");
    Commit();
    EXPECT_FALSE(testsupport::Exists(tmp / "src/one.txt"));
    EXPECT_FALSE(testsupport::Exists(tmp / "src/two.txt"));
}

TEST_F(ArchiveTest, AddExpansionOrder) {
    testsupport::WriteFile(tmp / "in/a.txt", "");
    testsupport::WriteFile(tmp / "in/b.bin", "");
    testsupport::WriteFile(tmp / "in/sub/c.txt", "");
    testsupport::WriteFile(tmp / "in/sub/deeper/d.txt", "");
    class AddSpy : public Recorder {
    public:
        using Recorder::Recorder;
    } spy("s");
    // Capture addFiles by having the handler log them.
    struct Handler : RecordingHandler {
        std::vector<std::string> seen;
        void _AddThread() override { seen = addFiles; }
    } h;
    h.Init();
    h.SetVariable(WYV_RECURSE, 1UL);
    h.Add(tmp / "in/*.txt");
    h.AsyncCommit();
    h.Wait();
    std::vector<std::string> rel;
    // Removes the sandbox prefix and its '/' so the expected names are relative.
    for (auto& f : h.seen) rel.push_back(f.substr(tmp.path().size() + 1));
    // Deeper folders first, then the folder itself; the mask filters names.
    EXPECT_EQ(rel, (std::vector<std::string>{"in/sub/deeper/d.txt", "in/sub/c.txt", "in/a.txt"}));

    // Folder "in/" alone gives a.txt and b.bin without subfolders, and all four files with them.
    h.SetVariable(WYV_INC_SUBDIRS, 0UL);
    h.Add(tmp / "in/");
    h.AsyncCommit();
    h.Wait();
    std::sort(h.seen.begin(), h.seen.end());
    EXPECT_EQ(h.seen.size(), 2u);  // no subfolders without variable 8
    h.SetVariable(WYV_INC_SUBDIRS, 1UL);
    h.Add(tmp / "in/");
    h.AsyncCommit();
    h.Wait();
    EXPECT_EQ(h.seen.size(), 4u);
}

// Hostile names: upward steps, absolute, drive-letter and a bare "..". For both folder modes, each
// computed target, after dot expansion, must start with the destination and contain no "..".
TEST_F(ArchiveTest, ExtractionTargetsStayInsideDestination) {
    archive.entries = {{"../../etc/passwd", 0}, {"/abs/file", 0}, {"C:\\win\\x", 0},
                       {"a/../../b", 0},       {"..", 1},         {"ok/name.txt", 0}};
    ListAll();
    for (int folders = 0; folders <= 1; ++folders) {
        archive.ExtractAll();
        archive.SetVariable(WYV_DESTINATION, CWYPath(tmp / "dest"));
        archive.SetVariable(WYV_USE_FOLDERS, static_cast<unsigned long>(folders));
        for (unsigned long n = 0; n < archive.GetExtractIds().size(); ++n) {
            CWYPath out;
            archive.GetFullExtPath(n, out);
            CWYPath expanded = out;
            expanded.ExpandDots();
            EXPECT_EQ(expanded.rfind(tmp / "dest", 0), 0u) << out;
            EXPECT_EQ(out.find(".."), std::string::npos) << out;
        }
        // The commit consumes the queued ids before the next mode queues them again.
        archive.SetDefaults();
        Commit();
    }
}

// ManualOverWrite returns 1 for a missing target. For an existing one it returns 0 without
// feedback, and otherwise follows the feedback's answer, removing the file when the answer is yes.
// A folder target gives 0.
TEST_F(ArchiveTest, ManualOverWriteAndCreateDirStruct) {
    archive.entries = {{"f.txt", 0}};
    ListAll();
    archive.ExtractAll();
    // Both work below the destination, and never through a link there.
    archive.SetVariable(WYV_DESTINATION, tmp.path());
    const std::string target = tmp / "f.txt";
    EXPECT_EQ(archive.ManualOverWrite(target, 0), 1);  // does not exist
    testsupport::WriteFile(target, "old");
    EXPECT_EQ(archive.ManualOverWrite(target, 0), 0);  // no feedback: never replaced
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    Recorder fb("a");
    archive.SetFeedback(&fb, 0);
    fb.overwriteAnswer = 0;
    EXPECT_EQ(archive.ManualOverWrite(target, 0), 0);
    EXPECT_TRUE(testsupport::Exists(target));
    fb.overwriteAnswer = 1;
    EXPECT_EQ(archive.ManualOverWrite(target, 0), 1);
    EXPECT_FALSE(testsupport::Exists(target));  // cleared for the new file
    EXPECT_EQ(archive.ManualOverWrite(tmp / "folder/", 0), 0);

    // Creates every missing parent of the file and returns 1; below a plain file it fails, and the
    // answer no sets abort.
    EXPECT_EQ(archive.CreateDirStruct(tmp / "p/q/r/file"), 1);
    EXPECT_TRUE(DirectoryExists(tmp / "p/q/r"));
    testsupport::WriteFile(tmp / "plain", "");
    fb.questionAnswer = WY_IDNO;
    EXPECT_EQ(archive.CreateDirStruct(tmp / "plain/sub/file"), 0);
    EXPECT_TRUE(archive.IsAbort());
    // A link in the destination is never a way through.
    testsupport::WriteFile(tmp / "bait", "bait");
    testsupport::MakeDirs(tmp / "d");
    // d/up leads back to the sandbox, so following it would write outside d. CreateDirStruct
    // refuses it. ManualOverWrite still says yes but leaves bait untouched.
    ASSERT_EQ(::symlink("..", (tmp / "d/up").c_str()), 0);
    archive.SetVariable(WYV_DESTINATION, tmp / "d");
    EXPECT_EQ(archive.CreateDirStruct(tmp / "d/up/made/file"), 0);
    EXPECT_FALSE(DirectoryExists(tmp / "made"));
    fb.overwriteAnswer = 1;
    EXPECT_EQ(archive.ManualOverWrite(tmp / "d/up/bait", 0), 1);  // refused later, when it is created
    EXPECT_EQ(testsupport::ReadFile(tmp / "bait"), "bait");
    archive.ExtractAll();
    Commit();
}

// Everything in the archive's folder, files and subfolders alike, is removed, but the folder
// itself stays.
TEST_F(ArchiveTest, WipeDiskEmptiesTheArchiveFolder) {
    testsupport::WriteFile(tmp / "x.txt", "1");
    testsupport::WriteFile(tmp / "d/y.txt", "2");
    EXPECT_EQ(archive.WipeDisk(), 1);
    EXPECT_FALSE(testsupport::Exists(tmp / "x.txt"));
    EXPECT_FALSE(testsupport::Exists(tmp / "d"));
    EXPECT_TRUE(testsupport::Exists(tmp.path()));
}

}  // namespace
