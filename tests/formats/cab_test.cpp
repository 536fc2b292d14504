// The cab handler through the archive object: the shared fixtures (every
// method, reserved areas, UTF-8 names, split sets) read back against
// cabextract, the next-cabinet questions, damaged and hostile cabinets, and
// creation at every level and in parts, checked by the peer tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "engines/cab/cab_common.h"
#include "engines/cab/cab_compress.h"
#include "formats/cab_file.h"
#include "formats/handler_test_support.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Can abort the run at a chosen progress report.
struct Recorder : HandlerRecorder {
    int abortAtProgress = -1;  // calls Abort on that Progress call (counted from 0)
    void Progress(float f, CWYPath current) override {
        HandlerRecorder::Progress(f, current);
        // The count is taken after the base class has handled the report. It is compared with
        // abortAtProgress + 1, so a value of 3 aborts on the fourth report (list size 4). The
        // archive pointer is checked first because a recorder may not be attached to one yet.
        if (static_cast<int>(progress.size()) == abortAtProgress + 1 && archive) archive->Abort();
    }
};

using Opened = OpenedArchive<CVOCabFile, Recorder>;

// Questions are cancelled unless a test says otherwise.
std::unique_ptr<Opened> Open(const std::string& path) {
    // Each test starts with a cancel answer, so any next-cabinet question ends the run quietly
    // unless the test sets another answer afterwards.
    auto o = OpenWith<CVOCabFile, Recorder>(path);
    o->fb.answer = WY_IDCANCEL;
    return o;
}

// Opens the archive and reads its directory in one step. The reading tests need no further setup
// before checking names, items or extraction.
std::unique_ptr<Opened> List(const std::string& path) {
    auto o = Open(path);
    o->List();
    return o;
}

// Creates `cab` from `files` through the handler.
std::unique_ptr<Opened> Create(const std::string& cab, const std::vector<std::string>& files, unsigned level,
                               const std::string& root = "", unsigned long partKb = 0) {
    // The variables are set before any Add, so every file added is stored under the same level,
    // folder and part settings.
    auto o = Open(cab);
    o->archive->SetVariable(WYV_LEVEL, level);
    // Folder paths are stored only when a base directory is given, and then relative to it. With
    // an empty root only base names are kept.
    o->archive->SetVariable(WYV_STORE_FOLDERS, root.empty() ? 0 : 1);
    if (!root.empty()) o->archive->SetVariable(WYV_BASE_DIR, root);
    // A partKb of 0 writes a single cabinet. Any other value turns on multipart output with that
    // part size; the set tests check it against 40u * 1024 bytes for 40.
    if (partKb) {
        o->archive->SetVariable(WYV_MULTIPART, 1);
        o->archive->SetVariable(WYV_PART_SIZE, partKb);
    }
    for (const std::string& f : files) o->archive->Add(f);
    o->Commit();
    return o;
}

// Copies a fixture into the temporary directory under the given name. A test then controls which
// later parts of a set sit next to it.
std::string CopyFixture(const TempDir& t, const std::string& rel, const std::string& as) {
    std::string to = t / as;
    WriteFile(to, ReadFile(Fixture(rel)));
    return to;
}

unsigned FolderCount(const std::string& cab) {
    std::string d = ReadFile(cab);
    // Reads the 16-bit folder count at offset 26 of the cabinet header. Files of 28 bytes or less
    // give 0 instead of reading past the data.
    return d.size() > 28 ? wycab::Get16(reinterpret_cast<const unsigned char*>(d.data()) + 26) : 0;
}

// A small source tree: compressible text, random data over several blocks,
// an empty file, a UTF-8 name and a subfolder.
std::vector<std::string> MakeSources(const TempDir& t) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    WriteFile(t / "src/text.txt", text);
    // 150000 incompressible bytes span five 32 KiB data blocks, so block boundaries inside one
    // file are exercised.
    WriteFile(t / "src/random.bin", RandomBytes(150000, 7));
    WriteFile(t / "src/empty", "");
    WriteFile(t / "src/sub/\xc3\xa9t\xc3\xa9.txt", "utf-8 name\n");
    // The order matters: files[3] is the UTF-8 name in the subfolder, and the stored-name test
    // uses that index.
    return {t / "src/text.txt", t / "src/random.bin", t / "src/empty", t / "src/sub/\xc3\xa9t\xc3\xa9.txt"};
}

}  // namespace

// Every fixture reads back as cabextract extracts it.
TEST(CabRead, FixturesMatchCabextract) {
    if (!HaveTool("cabextract")) GTEST_SKIP() << "cabextract missing";
    const char* fixtures[] = {
        "cab/cabextract/simple.cab",         "cab/cabextract/mixed.cab",
        "cab/cabextract/dir.cab",            "cab/cabextract/case-utf8.cab",
        "cab/cabextract/split-1.cab",        "cab/libarchive/test_read_format_cab_1.cab",
        "cab/libarchive/test_read_format_cab_2.cab", "cab/libarchive/test_read_format_cab_3.cab",
        "cab/libarchive/test_read_format_cab_multi.p1.cab", "cab/libmspack/normal_2files_2folders.cab",
        "cab/libmspack/reserve_HFD.cab",
    };
    for (const char* rel : fixtures) {
        TempDir t;
        MakeDirs(t / "ref");
        // The reference tree comes first. If cabextract itself fails on a fixture, the loop stops
        // there instead of comparing against an empty tree.
        ASSERT_EQ(testsupport::Run({"cabextract", "-q", "-d", t / "ref", Fixture(rel)}).exitCode, 0) << rel;
        auto o = List(Fixture(rel));
        ASSERT_FALSE(o->archive->IsError()) << rel;
        o->Extract(t / "ours");
        EXPECT_FALSE(o->archive->IsError()) << rel;
        EXPECT_TRUE(o->fb.errors.empty()) << rel;
        EXPECT_TRUE(o->fb.ProgressInRange()) << rel;
        // Both trees are digested by relative name and content, so paths, empty files and UTF-8
        // names must all match cabextract's output.
        EXPECT_EQ(TreeDigest(t / "ours"), TreeDigest(t / "ref")) << rel;
    }
}

TEST(CabRead, SplitSetListsEveryEntryInStoredOrder) {
    auto o = List(Fixture("cab/cabextract/split-1.cab"));
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(o->Names(), (std::vector<std::string>{"small1.bin", "small2.bin", "medium1.bin", "medium2.bin",
                                                    "small3.bin", "medium3.bin"}));
    // Index 3 is medium2.bin in stored order. Its full size is known from the directory.
    EXPECT_EQ(o->archive->GetItems()[3]->size, 50000u);
    // A packed size cannot be given for a single entry of this set, so it is reported as
    // WY_SIZE_UNKNOWN rather than a guess.
    EXPECT_EQ(o->archive->GetItems()[3]->packedSize, WY_SIZE_UNKNOWN);
}

TEST(CabRead, MissingNextPartAsksAndCancelStopsQuietly) {
    TempDir t;
    // Only the first part is copied, so the second part is missing when extraction reaches it.
    CopyFixture(t, "cab/libarchive/test_read_format_cab_multi.p1.cab", "test_read_format_cab_multi.p1.cab");
    auto o = List(t / "test_read_format_cab_multi.p1.cab");
    ASSERT_FALSE(o->archive->IsError());
    ASSERT_EQ(o->Names(), std::vector<std::string>{"ones"});
    o->fb.answer = WY_IDCANCEL;
    o->Extract(t / "out");
    // Exactly one question is asked, and it names the missing part by its expected file name.
    ASSERT_EQ(o->fb.questions.size(), 1u);
    EXPECT_NE(o->fb.questions[0].find("test_read_format_cab_multi.p2.cab"), std::string::npos);
    EXPECT_TRUE(o->fb.errors.empty());
    // Cancelling sets the abort state without recording an error, unlike an unusable part.
    EXPECT_TRUE(o->archive->IsAbort());
    // The half-written entry is not left behind.
    EXPECT_FALSE(Exists(t / "out/ones"));
}

TEST(CabRead, RetryFindsThePartOnceItIsThere) {
    TempDir t;
    CopyFixture(t, "cab/libarchive/test_read_format_cab_multi.p1.cab", "test_read_format_cab_multi.p1.cab");
    auto o = List(t / "test_read_format_cab_multi.p1.cab");
    // The part appears while the question is up.
    struct Putter : Recorder {
        std::string from, to;
        unsigned OnQuestion(std::string m, unsigned s, unsigned h) override {
            WriteFile(to, ReadFile(from));
            return Recorder::OnQuestion(m, s, h);
        }
    } fb;
    fb.from = Fixture("cab/libarchive/test_read_format_cab_multi.p2.cab");
    fb.to = t / "test_read_format_cab_multi.p2.cab";
    fb.answer = WY_IDRETRY;
    // The question and answer now go to this local recorder, so its question list is checked
    // instead of o->fb's.
    o->archive->SetFeedback(&fb, 1);
    o->Extract(t / "out");
    EXPECT_EQ(fb.questions.size(), 1u);
    EXPECT_FALSE(o->archive->IsError());
    // The single entry, "ones", must come out whole (512 bytes) after the retry.
    EXPECT_EQ(ReadFile(t / "out/ones").size(), 512u);
}

TEST(CabRead, UnusableNextPartIsAnError) {
    TempDir t;
    CopyFixture(t, "cab/libarchive/test_read_format_cab_multi.p1.cab", "test_read_format_cab_multi.p1.cab");
    // The next part exists but holds no cabinet. The reader reports an error instead of asking
    // again.
    WriteFile(t / "test_read_format_cab_multi.p2.cab", "not a cabinet at all");
    auto o = List(t / "test_read_format_cab_multi.p1.cab");
    o->Extract(t / "out");
    EXPECT_TRUE(o->archive->IsError());
    ASSERT_EQ(o->fb.errors.size(), 1u);
    // The single error is string resource 1625 filled with the part's bare file name, not its full
    // path.
    EXPECT_EQ(o->fb.errors[0], WY_FormatString(1625, {"test_read_format_cab_multi.p2.cab"}));
}

// Damage in the data of a block: the checksum or the decoder catches it, and
// the run ends with an error rather than success.
TEST(CabRead, DamagedDataIsReported) {
    for (const char* rel : {"cab/cabextract/simple.cab", "cab/libarchive/test_read_format_cab_2.cab"}) {
        TempDir t;
        std::string d = ReadFile(Fixture(rel));
        // Flipping four bits 20 bytes from the end damages the last data block and leaves the
        // headers intact. Listing still succeeds and only extraction fails.
        d[d.size() - 20] = char(d[d.size() - 20] ^ 0x55);
        WriteFile(t / "bad.cab", d);
        auto o = List(t / "bad.cab");
        ASSERT_FALSE(o->archive->IsError()) << rel;
        o->Extract(t / "out");
        EXPECT_TRUE(o->archive->IsError()) << rel;
        EXPECT_FALSE(o->fb.errors.empty()) << rel;
    }
}

TEST(CabRead, NotACabinetIsAnErrorNotAnEmptyList) {
    TempDir t;
    // The three inputs are a wrong signature, a bare 4-byte signature with no header after it, and
    // an empty file. Each must give exactly one error.
    for (const std::string& content : {std::string("MZ not a cabinet"), std::string("MSCF"), std::string()}) {
        WriteFile(t / "x.cab", content);
        auto o = List(t / "x.cab");
        EXPECT_TRUE(o->archive->IsError()) << content;
        EXPECT_EQ(o->fb.errors.size(), 1u) << content;
    }
    // A path that does not exist fails the same way instead of listing nothing.
    auto missing = List(t / "nothing-here.cab");
    EXPECT_TRUE(missing->archive->IsError());
}

// Stored names that climb out or are absolute land inside the destination.
TEST(CabRead, HostileNamesStayInside) {
    TempDir t;
    WriteFile(t / "payload", "x");
    WYCAB_ERF erf;
    WYCAB_CCAB ccab;
    // The cabinet and folder limits are set very high, so the three names go into one cabinet,
    // evil.cab in the temporary directory.
    ccab.cb = 0x7FFFFFFF;
    ccab.cbFolderThresh = 0x3FFFFFFF;
    std::strcpy(ccab.szCab, "evil.cab");
    std::snprintf(ccab.szCabPath, sizeof ccab.szCabPath, "%s/", t.path().c_str());
    WYCabCompContext* c = WY_CabCompCreate(&erf, nullptr, nullptr, nullptr, nullptr, &ccab, nullptr);
    ASSERT_NE(c, nullptr);
    // The names use the format's backslash separator. One climbs up with "..", one starts at the
    // root, and one climbs out after entering a subfolder.
    for (const char* name : {"..\\..\\up.txt", "\\abs.txt", "a\\..\\..\\b.txt"})
        ASSERT_TRUE(WY_CabCompAddFile(c, (t / "payload").c_str(), name, false, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(WY_CabCompFlushCabinet(c, false, nullptr, nullptr));
    WY_CabCompDestroy(c);

    MakeDirs(t / "dest");
    auto o = List(t / "evil.cab");
    // The reader drops the climbing and root parts of each name: "a\..\..\b.txt" becomes "b.txt".
    EXPECT_EQ(o->Names(), (std::vector<std::string>{"up.txt", "abs.txt", "b.txt"}));
    o->Extract(t / "dest");
    EXPECT_TRUE(Exists(t / "dest/up.txt"));
    EXPECT_TRUE(Exists(t / "dest/abs.txt"));
    // Nothing is written into the parent of the destination.
    EXPECT_FALSE(Exists(t / "up.txt"));
}

TEST(CabRead, LinkAtTheTargetIsNotWrittenThrough) {
    TempDir t;
    WriteFile(t / "victim", "keep");
    MakeDirs(t / "dest");
    // A link to victim sits where the entry hello.c of simple.cab would be written. Extraction
    // must replace or refuse it, not write through it.
    ASSERT_EQ(::symlink((t / "victim").c_str(), (t / "dest/hello.c").c_str()), 0);
    auto o = List(Fixture("cab/cabextract/simple.cab"));
    o->Extract(t / "dest");
    EXPECT_EQ(ReadFile(t / "victim"), "keep");
}

TEST(CabFile, AddingIsRefusedOnceTheArchiveHasItems) {
    auto o = List(Fixture("cab/cabextract/simple.cab"));
    // A listed archive offers extraction but not adding, while a fresh object offers both adding
    // and multipart output.
    EXPECT_FALSE(o->archive->IsSupported(WY_CAN_ADD));
    EXPECT_TRUE(o->archive->IsSupported(WY_CAN_EXTRACT));
    CVOCabFile fresh;
    EXPECT_TRUE(fresh.IsSupported(WY_CAN_ADD));
    EXPECT_TRUE(fresh.IsSupported(WY_CAN_MULTIPART));
}

// Creation at every level, checked by the peer tools and by our reader.
TEST(CabWrite, EveryLevelReadsBackEverywhere) {
    for (unsigned level : {0u, 1u, 2u, 3u}) {
        TempDir t;
        std::vector<std::string> files = MakeSources(t);
        auto o = Create(t / "out.cab", files, level, t / "src");
        ASSERT_FALSE(o->archive->IsError()) << level << (o->fb.errors.empty() ? "" : o->fb.errors[0]);
        EXPECT_TRUE(o->fb.ProgressInRange());
        // Level 1 gives every file a folder of its own; level 2 starts a new
        // folder once one holds 200 KiB (the text file alone is over that).
        EXPECT_EQ(FolderCount(t / "out.cab"), level == 1 ? 4u : level == 2 ? 2u : 1u) << level;

        if (HaveTool("cabextract")) {
            // "-t" makes cabextract test every checksum before the tree comparison.
            EXPECT_EQ(testsupport::Run({"cabextract", "-t", t / "out.cab"}).exitCode, 0) << level;
            MakeDirs(t / "ce");
            EXPECT_EQ(testsupport::Run({"cabextract", "-q", "-d", t / "ce", t / "out.cab"}).exitCode, 0);
            EXPECT_EQ(TreeDigest(t / "ce"), TreeDigest(t / "src")) << level;
        }
        if (HaveTool("gcab")) {
            MakeDirs(t / "gc");
            EXPECT_EQ(testsupport::Run({"gcab", "-x", "-C", t / "gc", t / "out.cab"}).exitCode, 0) << level;
            EXPECT_EQ(TreeDigest(t / "gc"), TreeDigest(t / "src")) << level;
        }
        if (HaveTool("lsar")) {
            RunResult r = testsupport::Run({"lsar", t / "out.cab"});
            EXPECT_EQ(r.exitCode, 0);
            // lsar must show the UTF-8 name with its subfolder, which checks how the name is
            // encoded when stored.
            EXPECT_NE(r.out.find("sub/\xc3\xa9t\xc3\xa9.txt"), std::string::npos) << r.out;
        }
        auto back = List(t / "out.cab");
        ASSERT_FALSE(back->archive->IsError());
        back->Extract(t / "ours");
        EXPECT_EQ(TreeDigest(t / "ours"), TreeDigest(t / "src")) << level;
    }
}

TEST(CabWrite, StoredNamesFollowTheFolderVariables) {
    TempDir t;
    std::vector<std::string> files = MakeSources(t);
    struct Case {
        std::string root;
        bool folders;
        std::string expectSub;
    } cases[] = {
        {"", false, "\xc3\xa9t\xc3\xa9.txt"},
        {t / "src", true, "sub/\xc3\xa9t\xc3\xa9.txt"},
        {t.path(), true, "src/sub/\xc3\xa9t\xc3\xa9.txt"},
    };
    for (const Case& c : cases) {
        // The object is built directly and the recorder attached by hand, rather than through
        // Open, so no cancel answer is preset.
        auto o = std::make_unique<Opened>();
        o->archive->Open(t / "n.cab");
        o->archive->SetFeedback(&o->fb, 0);
        o->archive->SetVariable(WYV_LEVEL, 3);
        o->archive->SetVariable(WYV_STORE_FOLDERS, c.folders ? 1 : 0);
        if (!c.root.empty()) o->archive->SetVariable(WYV_BASE_DIR, c.root);
        o->archive->Add(files[3]);
        o->Commit();
        ASSERT_FALSE(o->archive->IsError());
        auto back = List(t / "n.cab");
        EXPECT_EQ(back->Names(), std::vector<std::string>{c.expectSub}) << c.root;
        // Stored with the format's separator and the UTF-8 flag.
        std::string raw = ReadFile(t / "n.cab");
        std::string stored = c.expectSub;
        // The raw cabinet must contain the name with backslashes and the UTF-8 bytes unchanged.
        std::replace(stored.begin(), stored.end(), '/', '\\');
        EXPECT_NE(raw.find(stored), std::string::npos);
        // The cabinet is removed so the next case creates a new one instead of opening the one
        // just written.
        std::remove((t / "n.cab").c_str());
    }
}

TEST(CabWrite, PartsAreNamedInSequenceAndReadAsASet) {
    TempDir t;
    WriteFile(t / "src/a.bin", RandomBytes(100000, 1));
    WriteFile(t / "src/b.bin", RandomBytes(30000, 2));
    WriteFile(t / "src/c.txt", std::string(5000, 'c'));
    // The sources total 100000 + 30000 + 5000 = 135000 bytes, mostly random, against 40960-byte
    // parts. That needs four parts, named backup.cab, then backup_2.cab to backup_4.cab.
    auto o = Create(t / "backup.cab", {t / "src/a.bin", t / "src/b.bin", t / "src/c.txt"}, 3, t / "src", 40);
    ASSERT_FALSE(o->archive->IsError()) << (o->fb.errors.empty() ? "" : o->fb.errors[0]);
    EXPECT_TRUE(Exists(t / "backup.cab"));
    EXPECT_TRUE(Exists(t / "backup_2.cab"));
    EXPECT_TRUE(Exists(t / "backup_3.cab"));
    EXPECT_TRUE(Exists(t / "backup_4.cab"));
    for (const char* part : {"backup.cab", "backup_2.cab", "backup_3.cab", "backup_4.cab"})
        EXPECT_LE(WY_Stat(t / part).size, 40u * 1024) << part;
    if (HaveTool("cabextract")) {
        MakeDirs(t / "ce");
        // cabextract is given only the first part and must follow the set through the remaining
        // parts by itself.
        RunResult r = testsupport::Run({"cabextract", "-d", t / "ce", t / "backup.cab"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(TreeDigest(t / "ce"), TreeDigest(t / "src"));
    }
    auto back = List(t / "backup.cab");
    EXPECT_EQ(back->Names(), (std::vector<std::string>{"a.bin", "b.bin", "c.txt"}));
    back->Extract(t / "ours");
    EXPECT_FALSE(back->archive->IsError());
    EXPECT_EQ(TreeDigest(t / "ours"), TreeDigest(t / "src"));
}

// Sets at every level: a file over several parts and many small files
// (empty ones too), so that files start inside the data block split at a
// boundary, end just before it, and follow a folder that went on into the
// next part.  Every part stays within its size, and cabextract (which joins
// the folders of a set its own way) and our reader get every byte back.
TEST(CabWrite, SetsKeepEveryFileAtEveryLevel) {
    TempDir t;
    std::vector<std::string> files;
    WriteFile(t / "src/big.bin", RandomBytes(150000, 11));
    files.push_back(t / "src/big.bin");
    // The sizes cycle every six files: 0 + 1 + 100 + 700 + 3000 + 9000 = 12801 bytes. Over 240
    // files that is 512040 bytes, plus the 150000-byte big.bin.
    const std::size_t sizes[] = {0, 1, 100, 700, 3000, 9000};
    std::string text;
    // The row numbers (i * 7919) % 1000 change from row to row, so the text compresses without
    // being one repeated line.
    for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " of the table\n";
    for (int i = 0; i < 240; ++i) {
        const std::size_t n = sizes[i % 6];
        std::string name = t / ("src/" + std::string(i % 4 == 0 ? "sub/" : "") + "f" + std::to_string(i));
        // Odd-numbered files take a slice of that text and even-numbered ones random bytes with
        // their own seed, so stored and compressed data are mixed. Every fourth file goes into
        // sub/.
        WriteFile(name, i % 2 ? text.substr(std::size_t(i) * 37 % 10000, n) : RandomBytes(n, unsigned(i)));
        files.push_back(name);
    }
    for (unsigned level : {0u, 1u, 2u, 3u}) {
        const std::string out = t / ("l" + std::to_string(level));
        MakeDirs(out);
        auto o = Create(out + "/backup.cab", files, level, t / "src", 40);
        ASSERT_FALSE(o->archive->IsError()) << level << (o->fb.errors.empty() ? "" : o->fb.errors[0]);
        unsigned parts = 0;
        // Every entry in the level's own directory is a part of the set, so each is counted and
        // checked against the 40 KiB limit.
        for (const WYDirEntry& e : WY_ListDirectory(out)) {
            ++parts;
            EXPECT_LE(WY_Stat(out + "/" + e.name).size, 40u * 1024) << level << " " << e.name;
        }
        EXPECT_GE(parts, 5u) << level;
        EXPECT_TRUE(Exists(out + "/backup_2.cab"));
        if (HaveTool("cabextract")) {
            RunResult r = testsupport::Run({"cabextract", "-t", out + "/backup.cab"});
            EXPECT_EQ(r.exitCode, 0) << level << r.out << r.err;
            // An exit code of 0 is not enough; any warning from cabextract about the set also
            // fails the level.
            EXPECT_EQ((r.out + r.err).find("WARNING"), std::string::npos) << level << r.out << r.err;
            MakeDirs(t / "ce");
            r = testsupport::Run({"cabextract", "-q", "-d", t / "ce", out + "/backup.cab"});
            EXPECT_EQ(r.exitCode, 0) << level << r.err;
            EXPECT_EQ(TreeDigest(t / "ce"), TreeDigest(t / "src")) << level;
            // The extraction trees are cleared after each level, so the next comparison does not
            // see files from the previous one.
            testsupport::Shell("rm -rf '" + t / "ce" + "'");
        }
        auto back = List(out + "/backup.cab");
        ASSERT_FALSE(back->archive->IsError()) << level;
        EXPECT_EQ(back->Names().size(), files.size()) << level;
        back->Extract(t / "ours");
        EXPECT_FALSE(back->archive->IsError()) << level << (back->fb.errors.empty() ? "" : back->fb.errors[0]);
        EXPECT_EQ(TreeDigest(t / "ours"), TreeDigest(t / "src")) << level;
        testsupport::Shell("rm -rf '" + t / "ours" + "'");
    }
}

TEST(CabWrite, ExistingPartAsks) {
    for (unsigned answer : {unsigned(WY_IDIGNORE), unsigned(WY_IDABORT)}) {
        TempDir t;
        WriteFile(t / "src/a.bin", RandomBytes(100000, 1));
        // A leftover second part is already on disk when the set is written, which triggers the
        // overwrite question.
        WriteFile(t / "backup_2.cab", "older file");
        auto o = Open(t / "backup.cab");
        o->fb.answers = {answer};
        // Stored data with 40 KiB parts: 100000 bytes need 100000 / 40960, rounded up to 3 parts.
        // That is why backup_3.cab is expected after Ignore.
        o->archive->SetVariable(WYV_LEVEL, 0UL);
        o->archive->SetVariable(WYV_MULTIPART, 1);
        o->archive->SetVariable(WYV_PART_SIZE, 40);
        o->archive->Add(t / "src/a.bin");
        o->Commit();
        ASSERT_EQ(o->fb.questions.size(), 1u) << answer;
        // The question is string resource 1627 filled with the part's name and its directory, the
        // directory ending in a slash.
        EXPECT_EQ(o->fb.questions[0], WY_FormatString(1627, {"backup_2.cab", t.path() + "/"}));
        if (answer == WY_IDIGNORE) {
            EXPECT_FALSE(o->archive->IsError());
            // Ignore overwrites the old second part and goes on to write the rest of the set.
            EXPECT_NE(ReadFile(t / "backup_2.cab"), "older file");
            EXPECT_TRUE(Exists(t / "backup_3.cab"));
        } else {
            EXPECT_TRUE(o->archive->IsAbort());
            EXPECT_TRUE(o->fb.errors.empty());
            // Abort removes the first part already written and leaves the existing second part
            // untouched.
            EXPECT_FALSE(Exists(t / "backup.cab"));
            EXPECT_EQ(ReadFile(t / "backup_2.cab"), "older file");
        }
    }
}

// An abort or a failure leaves no archive under the name, and an existing
// file of that name as it was.
TEST(CabWrite, AbortOrFailureLeavesNothingBehind) {
    TempDir t;
    // 400000 random bytes produce enough progress reports for the abort at the fourth report to
    // land mid-write.
    WriteFile(t / "src/a.bin", RandomBytes(400000, 3));
    WriteFile(t / "old.cab", "previous contents");
    auto o = Open(t / "old.cab");
    o->fb.abortAtProgress = 3;
    o->archive->SetVariable(WYV_LEVEL, 3);
    o->archive->Add(t / "src/a.bin");
    o->Commit();
    EXPECT_TRUE(o->archive->IsAbort());
    EXPECT_EQ(ReadFile(t / "old.cab"), "previous contents");

    // The second source does not exist, so the whole creation fails instead of writing a cabinet
    // with one entry.
    auto bad = Create(t / "new.cab", {t / "src/a.bin", t / "src/gone.bin"}, 3);
    EXPECT_TRUE(bad->archive->IsError());
    EXPECT_FALSE(Exists(t / "new.cab"));
    // Finds any leftover file whose name starts with ".cab-spool" (a prefix test via rfind at
    // position 0). None may remain after the failure.
    for (const WYDirEntry& e : WY_ListDirectory(t.path())) EXPECT_NE(e.name.rfind(".cab-spool", 0), 0u) << e.name;
}
