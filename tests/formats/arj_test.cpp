// The arj handler: listing of the shared fixtures and of crafted archives
// (garbage, noise marks, truncation, hostile names), and every change and
// extraction through the real arj program or a stand-in that records its
// command line.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/arj_file.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "formats/handler_test_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Recorder = HandlerRecorder;
using Opened = OpenedArchive<CVOArjFile>;
// Each run is looked at on its own.
std::unique_ptr<Opened> List(const std::string& path) {
    // freshRuns is set on the listed object so that each Commit on it is judged by itself. Later
    // tests rely on this when they expect exactly one message after a second or third Commit on
    // the same object.
    auto o = ListWith<CVOArjFile>(path);
    o->freshRuns = true;
    return o;
}

// Settings of their own for every test, so the user's never count.
class ArjTest : public ::testing::Test {
protected:
    TempDir tmp;
    TempDir config;
    // XDG_CONFIG_HOME points at the private config folder for the fixture's lifetime, so profile
    // writes made by a test, such as choosing the arj program, land there. Members are built in
    // declaration order, so config already exists when xdg reads its path.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
    std::string log = tmp / "standin.log";
    // Makes a stand-in the configured arj program.
    void UseStandIn() {
        MakeDirs(tmp / "bin");
        WY_WriteProfileString("ST", "arj", WriteStandInProgram(tmp / "bin", "fake-arj", log));
    }
};

// ---- crafted archives ----


// One basic header with its CRC and an empty extended-header chain.
std::string Header(const std::string& name, std::uint8_t fileType, std::uint32_t compressed,
                   std::uint32_t original, const std::string& comment = "", std::uint8_t flags = 0) {
    // The 30 bytes written before the name are the fixed part of the basic header. Its first byte
    // repeats that count so that a reader knows where the name begins.
    std::string h;
    h += char(30);                  // first header size
    h += char(11);                  // version
    h += char(1);                   // minimum version
    h += char(0);                   // host: MS-DOS
    h += char(flags);
    h += char(0);                   // method: stored
    h += char(fileType);
    h += char(0);
    // This is a packed DOS time: years since 1980 in bits 25 to 31, month in 21 to 24, day in 16
    // to 20, hour in 11 to 15, minute in 5 to 10, and halved seconds in 0 to 4. The final 3
    // therefore stands for 6 seconds.
    h += Le32((40u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u);  // 2020-01-02 03:04:06
    h += Le32(compressed);
    h += Le32(original);
    h += Le32(0);                   // CRC of the data (not checked by the listing)
    h += Le16(0);                   // offset of the name within the path
    h += Le16(0x20);                // access mode
    h += Le16(0);                   // host data
    h += name + '\0' + comment + '\0';
    // The CRC covers only h, the body after the mark and size field. The result is laid out as
    // mark, 16-bit body size, body, 32-bit CRC and a zero extended-header size, so the body size
    // is 30 plus the name and comment lengths plus their two NUL bytes.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())));
    return "\x60\xEA" + Le16(static_cast<unsigned>(h.size())) + h + Le32(crc) + Le16(0);
}

// File type 2 marks the main archive header, so its name is not listed as an entry. Its comment is
// what the listing reports as the archive comment.
std::string MainHeader(const std::string& comment = "") { return Header("crafted.arj", 2, 0, 0, comment); }
// This builds a stored entry: the packed and original sizes are both the data length, and the data
// follows the header directly.
std::string Entry(const std::string& name, const std::string& data) {
    return Header(name, 0, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(data.size())) + data;
}
// The end marker is the header mark with a body size of zero.
const std::string kEnd = std::string("\x60\xEA\x00\x00", 4);

// After the main header come three entries: two stored files, one of them under a
// backslash-separated folder, and a type-3 folder entry. The listing turns all of them into
// forward-slash names.
std::string SmallArchive() {
    return MainHeader("archive note") + Entry("a.txt", "hello") + Entry("sub\\b.txt", "bee!") +
           Header("sub\\", 3, 0, 0) + kEnd;
}

TEST_F(ArjTest, ListsCraftedArchive) {
    WriteFile(tmp / "a.arj", SmallArchive());
    auto o = List(tmp / "a.arj");
    EXPECT_FALSE(o->archive->IsError());
    // Entries() gives each name with its original size; the folder entry shows with a trailing
    // slash and no size.
    EXPECT_EQ(o->Entries(), (std::vector<std::string>{"a.txt 5", "sub/b.txt 4", "sub/"}));
    EXPECT_EQ(o->fb.comments, std::vector<std::string>{"archive note"});
    const CWYItem* a = o->archive->GetFile(0);
    EXPECT_EQ(a->packedSize, 5u);
    // The DOS time is local time.
    EXPECT_EQ(a->time.GetTime(), CWYTime(2020, 1, 2, 3, 4, 6, -1).GetTime());
}

// Bytes before the first header and marks that do not start a valid header
// are skipped; a basic header is at most 2600 bytes, so one of 2601 (even
// with a right CRC) is noise, while one of 2600 is an entry.
TEST_F(ArjTest, SkipsGarbageAndNoiseMarks) {
    // Any 0x60 0xEA pair in the random filler is zeroed, so no accidental header mark can start
    // inside the garbage and change the expected listing.
    std::string garbage = RandomBytes(3000, 7);
    for (std::size_t i = 0; i + 1 < garbage.size(); ++i)
        if (garbage[i] == '\x60' && garbage[i + 1] == '\xEA') garbage[i] = 0;
    // This is a bare mark claiming 2601 bytes, one past the largest allowed body, so it must be
    // skipped without reading a body.
    std::string fakeSize = "\x60\xEA" + Le16(2601);
    std::string badCrc = Header("bad.txt", 0, 0, 0);
    // The last six bytes are the 32-bit CRC and the 16-bit extended size, so index size-3 is the
    // CRC's highest byte. Flipping it leaves a well-formed header whose CRC no longer matches.
    badCrc[badCrc.size() - 3] ^= 0x55;
    // The comment is padded so the body is exactly total bytes: 30 fixed, 7 for the name, 2 NULs,
    // and the rest comment. For 2600 that gives 2600-30-7-2 = 2561 comment bytes.
    auto sized = [](std::size_t total) {
        std::string comment(total - 30 - std::string("big.txt").size() - 2, 'c');
        return Header("big.txt", 0, 0, 0, comment);
    };
    std::string h2600 = sized(2600), h2601 = sized(2601);
    // Offset 2 holds the 16-bit body size, so these checks confirm the padding produced the two
    // boundary values.
    ASSERT_EQ(h2600.substr(2, 2), Le16(2600));
    ASSERT_EQ(h2601.substr(2, 2), Le16(2601));

    // Garbage, both bare marks and the bad-CRC header are skipped, and the main header adds no
    // entry. h2601 is noise despite its valid CRC, which leaves a.txt, b.txt and the 2600-byte
    // big.txt.
    WriteFile(tmp / "g.arj", garbage + fakeSize + badCrc + MainHeader() + fakeSize + Entry("a.txt", "hello") +
                                 h2601 + Entry("b.txt", "bee") + h2600 + kEnd);
    auto o = List(tmp / "g.arj");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(o->Entries(), (std::vector<std::string>{"a.txt 5", "b.txt 3", "big.txt 0"}));
}

// Cut anywhere, stuffed with marks, or with sizes past the end: the
// listing ends without crashing or hanging and keeps what it read.
TEST_F(ArjTest, DamagedArchivesNeverHang) {
    const std::string whole = SmallArchive();
    // Every prefix is tried, from empty up to one byte short of the whole archive. No cut may
    // yield more than the three entries SmallArchive holds.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        WriteFile(tmp / "cut.arj", whole.substr(0, n));
        auto o = List(tmp / "cut.arj");
        EXPECT_LE(o->archive->GetFileCount(), 3u) << n;
    }
    // The packed size runs far past the end of the file, yet the entry is still expected, listed
    // with its original size of 5.
    WriteFile(tmp / "huge.arj", MainHeader() + Header("a.txt", 0, 0xFFFFFFF0u, 5) + "hello" + kEnd);
    auto huge = List(tmp / "huge.arj");
    EXPECT_EQ(huge->Entries(), std::vector<std::string>{"a.txt 5"});

    std::string marks;
    // This writes 100000 marks of 4 bytes each, every one claiming a 40-byte body that fails its
    // CRC. No header is valid, so the listing must give the string loaded for 401 and no entries,
    // and the time bound catches a scan that slows badly on many false starts.
    for (int i = 0; i < 100000; ++i) marks += "\x60\xEA" + Le16(40);
    WriteFile(tmp / "marks.arj", marks);
    auto start = std::chrono::steady_clock::now();
    auto m = List(tmp / "marks.arj");
    EXPECT_TRUE(m->archive->IsError());
    EXPECT_EQ(m->fb.errors, std::vector<std::string>{WY_LoadString(401)});
    EXPECT_EQ(m->archive->GetFileCount(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // An empty file gets the same message as a file with no valid header. A path that does not
    // exist gets another message and sets the error state.
    WriteFile(tmp / "empty.arj", "");
    EXPECT_EQ(List(tmp / "empty.arj")->fb.errors, std::vector<std::string>{WY_LoadString(401)});
    auto missing = List(tmp / "none.arj");
    EXPECT_TRUE(missing->archive->IsError());
    EXPECT_EQ(missing->fb.errors, std::vector<std::string>{WY_LoadString(420)});
}

TEST(ArjVolumes, NextVolumeNames) {
    // The .arj extension becomes .a01, keeping the case of the extension, and numbered extensions
    // count up. .a99 has no successor, and a name without an arj extension, including one whose
    // only dot is in a folder name, gives an empty string.
    EXPECT_EQ(WY_NextArjVolume("d/x.arj"), "d/x.a01");
    EXPECT_EQ(WY_NextArjVolume("d/X.ARJ"), "d/X.A01");
    EXPECT_EQ(WY_NextArjVolume("x.a09"), "x.a10");
    EXPECT_EQ(WY_NextArjVolume("x.a99"), "");
    EXPECT_EQ(WY_NextArjVolume("x.zip"), "");
    EXPECT_EQ(WY_NextArjVolume("a.b/x"), "");
}

// ---- shared fixtures ----

TEST_F(ArjTest, ListsFixtures) {
    // Names ending in a slash are folder entries; the numbers are original sizes.
    const std::vector<std::string> sample{"EXE/", "EXE/TEST.EXE 45056", "JPG/", "JPG/TEST.JPG 40372",
                                          "TECT.TXT 15498"};
    // Each fixture is paired with the sorted listing it must give and whether any entry is
    // encrypted. The store fixture carries no folder entries.
    struct Case {
        const char* file;
        std::vector<std::string> sorted;
        bool encrypted;
    } cases[] = {
        {"arj/sharpcompress/Arj.store.arj", {"EXE/TEST.EXE 45056", "JPG/TEST.JPG 40372", "TECT.TXT 15498"}, false},
        {"arj/sharpcompress/Arj.method1.arj", sample, false},
        {"arj/sharpcompress/Arj.method2.arj", sample, false},
        {"arj/sharpcompress/Arj.method3.arj", sample, false},
        {"arj/sharpcompress/Arj.method4.arj", sample, false},
        {"arj/sharpcompress/Arj.encrypted.arj", sample, true},
        // Volume sets list as one archive, split entries folded together.
        {"arj/sharpcompress/Arj.store.split.arj", sample, false},
        {"arj/unarc-rs/test_file.arj", {"TEST.ICY 29813"}, false},
        {"arj/unarc-rs/method1.arj", {"LICENSE 11357"}, false},
        {"arj/unarc-rs/license_crypted.arj", {"LICENSE 11357"}, true},
        {"arj/commons-compress/bla.arj", {"test1.xml 30", "test2.xml 31"}, false},
        {"arj/commons-compress/bla.unix.arj", {"test1.xml 30", "test2.xml 31"}, false},
    };
    // Every fixture must list without the error state and without any message.
    for (const Case& c : cases) {
        auto o = List(Fixture(c.file));
        EXPECT_FALSE(o->archive->IsError()) << c.file;
        EXPECT_TRUE(o->fb.errors.empty()) << c.file;
        EXPECT_EQ(o->Sorted(), c.sorted) << c.file;
        EXPECT_EQ(o->archive->HasEncryptedItems() != 0, c.encrypted) << c.file;
    }
    // The first volume alone lists what starts in it.
    std::string lone = tmp / "alone.arj";
    // Under its new name the first volume has no .a01 beside it, because WY_NextArjVolume derives
    // the next name from this file's name. Only the entries that start in this volume can
    // therefore be listed.
    WriteFile(lone, ReadFile(Fixture("arj/sharpcompress/Arj.store.split.arj")));
    auto o = List(lone);
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_GE(o->archive->GetFileCount(), 1u);
}

// ---- command lines, through the stand-in ----

// arj gets no names (it reads them as wildcards, and "a" also matches
// "sub/a"): it extracts a copy holding only the wanted entries, in a
// private folder inside the destination.
void ExpectCopyRun(const StandInRun& run, const std::string& dest, bool volumes) {
    // The expected order is e, -y, -v only for volume sets, then the path of the archive copy,
    // then the output folder. An empty run.list means no names were handed over.
    ASSERT_EQ(run.args.size(), volumes ? 5u : 4u);
    EXPECT_TRUE(run.list.empty());
    EXPECT_EQ(run.args[0], "e");
    EXPECT_EQ(run.args[1], "-y");
    if (volumes) {
        EXPECT_EQ(run.args[2], "-v");
    }
    // The copy is the second-to-last argument and sits in a folder named with the .corvane- prefix
    // directly inside the destination. That folder's out/ subfolder is where arj writes.
    const std::string& archive = run.args[run.args.size() - 2];
    const std::string prefix = dest + "/.corvane-";
    ASSERT_EQ(archive.rfind(prefix, 0), 0u) << archive;
    const std::string folder = archive.substr(0, archive.rfind('/'));
    EXPECT_EQ(archive, folder + "/a.arj");
    EXPECT_EQ(run.args.back(), folder + "/out/");
    // This check runs after Commit has returned, so the private folder must already be gone by
    // then.
    EXPECT_FALSE(Exists(folder)) << "the private folder is removed after the run";
}

TEST_F(ArjTest, ExtractRunsOnACopy) {
    UseStandIn();
    WriteFile(tmp / "a.arj", SmallArchive());
    // The command line is the same whether or not folders are kept, so one expectation serves both
    // values.
    for (unsigned long useFolders : {1UL, 0UL}) {
        WY_DeleteFile(log);
        auto o = List(tmp / "a.arj");
        const std::string out = tmp / ("out" + std::to_string(useFolders));
        o->archive->SetVariable(WYV_DESTINATION, out);
        o->archive->SetVariable(WYV_USE_FOLDERS, useFolders);
        // Two Extract calls followed by one Commit must give a single arj run, not one run per
        // entry.
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/b.txt")));
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("a.txt")));
        o->Commit();
        auto runs = ReadStandInLog(log);
        ASSERT_EQ(runs.size(), 1u);
        ExpectCopyRun(runs[0], out, false);
        // The stand-in writes nothing: both entries are reported.
        EXPECT_EQ(o->fb.errors.size(), 2u);
    }
}

TEST_F(ArjTest, AddCommandLines) {
    UseStandIn();
    WriteFile(tmp / "f1.txt", "one");
    // Each row maps handler settings to the switches expected before the archive path. Levels 3,
    // 2, 1 and 0 give -m1, -m2, -m3 and -m0. Not storing folders gives -e, recursion -r, folder
    // entries -a1 and spanning -va. Add and move both use a, update uses u and freshen uses f.
    struct Case {
        unsigned long action, storeFolders, recurse, level, folderEntry, spanning;
        std::vector<std::string> switches;
    } cases[] = {
        {WY_ACTION_ADD, 1, 0, 3, 0, 0, {"a", "-y", "-m1"}},
        {WY_ACTION_ADD, 1, 0, 2, 0, 0, {"a", "-y", "-m2"}},
        {WY_ACTION_ADD, 1, 0, 1, 0, 0, {"a", "-y", "-m3"}},
        {WY_ACTION_ADD, 1, 0, 0, 0, 0, {"a", "-y", "-m0"}},
        {WY_ACTION_UPDATE, 0, 1, 3, 1, 1, {"u", "-y", "-e", "-r", "-m1", "-a1", "-va"}},
        {WY_ACTION_FRESHEN, 1, 1, 2, 0, 0, {"f", "-y", "-r", "-m2"}},
        {WY_ACTION_MOVE, 0, 0, 2, 0, 0, {"a", "-y", "-e", "-m2"}},
    };
    for (const Case& c : cases) {
        WY_DeleteFile(log);
        CVOArjFile a;
        a.Init();
        a.Open(tmp / "new.arj");
        a.SetVariable(WYV_ACTION, c.action);
        a.SetVariable(WYV_STORE_FOLDERS, c.storeFolders);
        a.SetVariable(WYV_RECURSE, c.recurse);
        a.SetVariable(WYV_LEVEL, c.level);
        a.SetVariable(WYV_ADD_FOLDER_ENTRY, c.folderEntry);
        a.SetVariable(WYV_SPANNING, c.spanning);
        a.Add(tmp / "f1.txt");
        a.AsyncCommit();
        a.Wait();
        auto runs = ReadStandInLog(log);
        ASSERT_EQ(runs.size(), 1u);
        std::vector<std::string> expect = c.switches;
        expect.push_back(tmp / "new.arj");
        ASSERT_EQ(runs[0].args.size(), expect.size() + 1);
        EXPECT_EQ(std::vector<std::string>(runs[0].args.begin(), runs[0].args.end() - 1), expect);
        EXPECT_EQ(runs[0].list, std::vector<std::string>{tmp / "f1.txt"});
        EXPECT_FALSE(Exists(tmp / "new.arj")) << "the probe file is removed again";
    }
}

TEST_F(ArjTest, MissingOrBrokenProgram) {
    TempDir emptyBin;
    // With PATH pointing at an empty folder no arj can be found. Add, extract and delete must then
    // each report only the string loaded for 444, and no archive may be created.
    ScopedEnv path("PATH", emptyBin.path().c_str());
    WriteFile(tmp / "f1.txt", "one");
    WriteFile(tmp / "a.arj", SmallArchive());
    {
        CVOArjFile a;
        Recorder fb;
        a.Init();
        a.Open(tmp / "new.arj");
        a.SetFeedback(&fb, 0);
        a.Add(tmp / "f1.txt");
        a.AsyncCommit();
        a.Wait();
        EXPECT_TRUE(a.IsError());
        EXPECT_EQ(fb.errors, std::vector<std::string>{WY_LoadString(444)});
        EXPECT_FALSE(Exists(tmp / "new.arj"));
    }
    auto o = List(tmp / "a.arj");
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(444)});
    o->archive->Delete(0UL);
    o->Commit();
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(444)});

    // A configured program path that does not exist gives a different message, the string for 445,
    // and sets the error state.
    WY_WriteProfileString("ST", "Arj", tmp / "no-such-program");
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(445)});
}

// Names that are absolute or climb out never reach the program; the rest
// of the archive is still extracted.
TEST_F(ArjTest, RefusesEntriesThatLeaveTheDestination) {
    UseStandIn();
    // There are four entries: a parent-relative name, an absolute name, a name climbing out
    // through backslash separators, and a plain name.
    WriteFile(tmp / "h.arj", MainHeader() + Entry("../evil.txt", "x") + Entry("/abs/evil.txt", "y") +
                                 Entry("a\\..\\..\\up.txt", "z") + Entry("ok.txt", "fine") + kEnd);
    auto o = List(tmp / "h.arj");
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    // Three refused, and ok.txt, which the stand-in never writes.
    EXPECT_EQ(o->fb.errors.size(), 4u);
    EXPECT_TRUE(o->archive->IsError());
    auto runs = ReadStandInLog(log);
    ASSERT_EQ(runs.size(), 1u);
    // The single run still has the usual copy form, so the refused names never appear among arj's
    // arguments.
    ExpectCopyRun(runs[0], tmp / "out", false);
}

// ---- the real arj program ----

void MakeTree(const std::string& root) {
    // The tree covers an empty file, a nested folder, random binary data, a blank in a name and a
    // name without an extension. The expected sizes follow from these contents; for example, "top
    // level\n" is 10 bytes.
    WriteFile(root + "/top.txt", "top level\n");
    WriteFile(root + "/empty.txt", "");
    WriteFile(root + "/sub/b.bin", RandomBytes(70000, 3));
    WriteFile(root + "/sub/deeper/c.txt", std::string(5000, 'c'));
    WriteFile(root + "/with space.txt", "blank in the name\n");
    WriteFile(root + "/sub/NODOT", "no extension\n");
}

TEST_F(ArjTest, RealArjArchivesListAndExtract) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    MakeTree(tmp / "src");
    WriteFile(tmp / "note.txt", "made by the test\n");
    const std::vector<std::string> expect{"empty.txt 0", "sub/NODOT 13", "sub/b.bin 70000", "sub/deeper/c.txt 5000", "top.txt 10",
                                          "with space.txt 18"};
    // For each method from 0 to 4, arj builds an archive inside src with a comment taken from
    // note.txt via -z, expanding "*" itself. Each archive must list the six files and extract to a
    // tree identical to src.
    for (int method = 0; method <= 4; ++method) {
        std::string arc = tmp / ("m" + std::to_string(method) + ".arj");
        ASSERT_EQ(testsupport::Run({"arj", "a", "-y", "-r", "-m" + std::to_string(method), "-z" + (tmp / "note.txt"), arc, "*"},
                      tmp / "src")
                      .exitCode,
                  0);
        auto o = List(arc);
        EXPECT_FALSE(o->archive->IsError()) << method;
        EXPECT_EQ(o->Sorted(), expect) << method;
        ASSERT_EQ(o->fb.comments.size(), 1u);
        EXPECT_NE(o->fb.comments[0].find("made by the test"), std::string::npos);

        std::string out = tmp / ("out" + std::to_string(method));
        o->archive->SetVariable(WYV_DESTINATION, out);
        o->archive->SetVariable(WYV_USE_FOLDERS, 1);
        o->archive->ExtractAll();
        o->Commit();
        EXPECT_TRUE(o->fb.errors.empty()) << method;
        EXPECT_EQ(TreeDigest(out), TreeDigest(tmp / "src")) << method;
    }
    // Some entries, with and without their folders.
    auto o = List(tmp / "m1.arj");
    o->archive->SetVariable(WYV_DESTINATION, tmp / "some");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    // Only the two picked entries are written, each under its stored folder; top.txt and b.bin
    // must stay absent.
    o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/deeper/c.txt")));
    o->archive->Extract(static_cast<unsigned long>(o->IndexOf("with space.txt")));
    o->Commit();
    EXPECT_EQ(ReadFile(tmp / "some/sub/deeper/c.txt"), std::string(5000, 'c'));
    EXPECT_TRUE(Exists(tmp / "some/with space.txt"));
    EXPECT_FALSE(Exists(tmp / "some/top.txt"));
    EXPECT_FALSE(Exists(tmp / "some/sub/b.bin"));

    o->archive->SetVariable(WYV_DESTINATION, tmp / "flat");
    // With folders off, the entry goes straight into the destination and no sub folder is made.
    o->archive->SetVariable(WYV_USE_FOLDERS, 0UL);
    o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/b.bin")));
    o->Commit();
    EXPECT_EQ(ReadFile(tmp / "flat/b.bin"), RandomBytes(70000, 3));
    EXPECT_FALSE(Exists(tmp / "flat/sub"));
}

// Dates: arj on Unix keeps Unix seconds (host OS 2), DOS hosts a DOS date,
// which reaches 2107 and is not cut at 2037.
TEST_F(ArjTest, DatesByHostSystem) {
    std::string late = Header("late.txt", 0, 0, 0);
    // 2099-12-31 23:58:00 in the DOS date field, the header CRC made again.
    std::string body = late.substr(4, late.size() - 4 - 4 - 2);
    const std::string stamp = Le32((119u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (58u << 5));
    // The time field starts at offset 8 of the body, after the eight one-byte fields. Because the
    // body changes, its CRC must be computed again, or the listing would skip the header as noise.
    // Year value 119 counts from 1980 and lies past the range of signed 32-bit Unix seconds.
    body.replace(8, 4, stamp);
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    late = late.substr(0, 4) + body + Le32(crc) + Le16(0);
    WriteFile(tmp / "late.arj", MainHeader() + late + kEnd);
    auto dos = List(tmp / "late.arj");
    ASSERT_EQ(dos->archive->GetFileCount(), 1u);
    EXPECT_EQ(dos->archive->GetFile(0)->time.GetTime(), CWYTime(2099, 12, 31, 23, 58, 0, -1).GetTime());

    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    WriteFile(tmp / "src/old.txt", "2010\n");
    // touch sets the modification time to this count of Unix seconds. arj on Unix stores that
    // count, and the listing must return exactly the same number.
    ASSERT_EQ(testsupport::Run({"touch", "-d", "@1276603200", tmp / "src/old.txt"}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"arj", "a", "-y", tmp / "unix.arj", "old.txt"}, tmp / "src").exitCode, 0);
    auto o = List(tmp / "unix.arj");
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    EXPECT_EQ(o->archive->GetFile(0)->time.GetTime(), 1276603200);
}

// What arj refuses is reported entry by entry, never passed over: a damaged
// entry (and no file left for it), encrypted entries; Test names them.
TEST_F(ArjTest, RealArjFailuresAreReported) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    WriteFile(tmp / "src/a.txt", "hello world, hello world\n");
    WriteFile(tmp / "src/b.txt", std::string(3000, 'b'));
    ASSERT_EQ(testsupport::Run({"arj", "a", "-y", "-m0", tmp / "good.arj", "a.txt", "b.txt"}, tmp / "src").exitCode, 0);
    std::string bytes = ReadFile(tmp / "good.arj");
    // The archive was made with -m0, so the text is stored as is. Flipping the low bit of its
    // first byte breaks only a.txt's data CRC, and b.txt stays extractable.
    bytes[bytes.find("hello world")] ^= 1;
    WriteFile(tmp / "crc.arj", bytes);
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> failing;  // entries named in the errors
        std::vector<std::string> written;
    } cases[] = {
        {"damaged entry", tmp / "crc.arj", {"a.txt"}, {"b.txt"}},
        {"encrypted", Fixture("arj/sharpcompress/Arj.encrypted.arj"), {"EXE/TEST.EXE", "JPG/TEST.JPG", "TECT.TXT"}, {}},
        {"sound", tmp / "good.arj", {}, {"a.txt", "b.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = List(c.archive);
        const std::string out = tmp / ("out" + std::to_string(n++));
        o->archive->SetVariable(WYV_DESTINATION, out);
        o->archive->SetVariable(WYV_USE_FOLDERS, 1);
        o->archive->ExtractAll();
        o->Commit();
        // The error state must be set exactly when some entry fails, and each failing entry must
        // appear in quotes in at least one error message.
        EXPECT_EQ(o->archive->IsError() != 0, !c.failing.empty());
        for (const std::string& name : c.failing) {
            bool named = false;
            for (const std::string& e : o->fb.errors) named = named || e.find("\"" + name + "\"") != std::string::npos;
            EXPECT_TRUE(named) << name;
        }
        std::vector<std::string> files;
        // Only files are compared; folder entries, which end in a slash, are dropped from the
        // digest.
        for (auto& [rel, digest] : TreeDigest(out))
            if (rel.back() != '/') files.push_back(rel);
        EXPECT_EQ(files, c.written);

        // A separate handler runs Test on the same archive. It must name the same failing entries
        // through testErrors and report nothing through errors.
        CVOArjFile t;
        Recorder fb;
        t.Init();
        t.Open(c.archive);
        t.SetFeedback(&fb, 0);
        EXPECT_TRUE(t.GetCapabilities() & WY_CAN_TEST);
        t.ListFiles();
        t.Test();
        t.AsyncCommit();
        t.Wait();
        std::vector<std::string> failed = fb.testErrors;
        std::sort(failed.begin(), failed.end());
        std::vector<std::string> want = c.failing;
        std::sort(want.begin(), want.end());
        // Encrypted folders are named too; only files are compared.
        failed.erase(std::remove_if(failed.begin(), failed.end(), [](const std::string& f) { return f.find('.') == std::string::npos; }),
                     failed.end());
        EXPECT_EQ(failed, want);
        EXPECT_TRUE(fb.errors.empty());
    }
    // A file already at the place of an entry arj skips is the user's: it stays.
    WriteFile(tmp / "kept/TECT.TXT", "mine");
    // The user's file has an old modification time. It must still keep its content when arj
    // refuses the encrypted entry meant for that place.
    ASSERT_EQ(testsupport::Run({"touch", "-d", "2001-01-01", tmp / "kept/TECT.TXT"}).exitCode, 0);
    auto o = List(Fixture("arj/sharpcompress/Arj.encrypted.arj"));
    o->archive->SetVariable(WYV_DESTINATION, tmp / "kept");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "kept/TECT.TXT"), "mine");
}

// arj reads names as wildcards: "*" selected every entry, the refused ones
// too, and "a" also matched "sub/a".
TEST_F(ArjTest, RealArjGetsOnlyApprovedEntries) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    const std::string sandbox = tmp / "sandbox";
    // This creates a file literally named "*", plus "a" at the top level and again under sub.
    WriteFile(tmp / "src/*", "star");
    WriteFile(tmp / "src/a", "a");
    WriteFile(tmp / "src/sub/a", "sub a");
    // arj takes "*" as a wildcard itself here: it adds "*" and "a".
    ASSERT_EQ(testsupport::Run({"arj", "a", "-y", tmp / "t.arj", "*", "sub/a"}, tmp / "src").exitCode, 0);
    std::string bytes = ReadFile(tmp / "t.arj");
    // The archive must end with the four-byte end marker. That marker is cut off so a crafted
    // entry can be appended, followed by a new marker.
    ASSERT_EQ(bytes.substr(bytes.size() - 4), kEnd);
    // A refused entry after them, with a name arj would clean up itself.
    WriteFile(tmp / "h.arj", bytes.substr(0, bytes.size() - 4) + Entry("../up.txt", "up") + kEnd);
    // bait and the digest taken now let the end of the test show that nothing in the sandbox
    // outside the out and all folders was written or changed.
    WriteFile(sandbox + "/bait", "bait");
    const auto before = TreeDigest(sandbox);
    auto o = List(tmp / "h.arj");
    // There are three entries from arj plus the appended ../up.txt.
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    // Each expected digest value is the content size and its zlib CRC-32, joined by a colon. The
    // single file per pick shows that "*" and "a" each matched only themselves.
    struct Case {
        const char* what;
        std::vector<std::string> pick;  // empty: everything
        std::vector<std::pair<std::string, std::string>> tree;
        std::size_t errors;
    } cases[] = {
        {"a star alone", {"*"}, {{"*", "4:" + std::to_string(crc32(0L, reinterpret_cast<const Bytef*>("star"), 4))}}, 0},
        {"a name that is also a folder's", {"a"}, {{"a", "1:" + std::to_string(crc32(0L, reinterpret_cast<const Bytef*>("a"), 1))}}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = sandbox + "/out" + std::to_string(n++);
        o->archive->SetVariable(WYV_DESTINATION, out);
        o->archive->SetVariable(WYV_USE_FOLDERS, 1);
        // IndexOf maps each picked name to its entry index, so only the named entries are
        // extracted before the Commit.
        for (const std::string& p : c.pick) o->archive->Extract(static_cast<unsigned long>(o->IndexOf(p)));
        o->Commit();
        EXPECT_EQ(o->fb.errors.size(), c.errors) << c.what;
        EXPECT_EQ(TreeDigest(out), c.tree) << c.what;
    }
    const std::string all = sandbox + "/all";
    o->archive->SetVariable(WYV_DESTINATION, all);
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    // ExtractAll refuses only ../up.txt, which is named in the one message, and writes the other
    // entries, among them "*" and sub/a.
    ASSERT_EQ(o->fb.errors.size(), 1u);
    EXPECT_NE(o->fb.errors[0].find("up.txt"), std::string::npos) << o->fb.errors[0];
    EXPECT_EQ(ReadFile(all + "/*"), "star");
    EXPECT_EQ(ReadFile(all + "/sub/a"), "sub a");
    EXPECT_FALSE(Exists(all + "/up.txt"));
    auto after = TreeDigest(sandbox);
    // Dropping the out and all subtrees from the digest leaves just bait, which must match the
    // earlier snapshot.
    std::erase_if(after, [](const auto& e) { return e.first.rfind("out", 0) == 0 || e.first.rfind("all", 0) == 0; });
    EXPECT_EQ(after, before);
}

// Garbled entries: the password goes to arj; a wrong one names each entry.
// It never shows in arj's arguments (the process list): arj, run through a
// wrapper that records what it gets, reads it from a response file of the
// user's own that is gone after the run.
TEST_F(ArjTest, RealArjPasswords) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    WriteFile(tmp / "src/a.txt", "secret text\n");
    WriteFile(tmp / "src/b.txt", std::string(2000, 'b'));
    ASSERT_EQ(testsupport::Run({"arj", "a", "-y", "-gsecret", tmp / "g.arj", "a.txt", "b.txt"}, tmp / "src").exitCode, 0);
    const std::string argsLog = tmp / "args.log";
    // The wrapper logs every argument. When the first argument starts with @, it also logs that
    // response file's path and permission bits, then hands all arguments to arj unchanged.
    WriteFile(tmp / "bin/arj-wrapper",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\" >> '" + argsLog + "'; done\n"
              "case \"$1\" in @*) printf 'response=%s mode=%s\\n' \"${1#@}\" \"$(stat -c %a \"${1#@}\")\" >> '" +
                  argsLog + "';; esac\n"
              "exec arj \"$@\"\n");
    ASSERT_EQ(::chmod((tmp / "bin/arj-wrapper").c_str(), 0755), 0);
    WY_WriteProfileString("ST", "Arj", tmp / "bin/arj-wrapper");
    // The right and the wrong password each go through one extraction and one Test run, making
    // four arj runs in all.
    for (const std::string password : {"secret", "wrong"}) {
        SCOPED_TRACE(password);
        const bool right = password == "secret";
        auto o = List(tmp / "g.arj");
        EXPECT_TRUE(o->archive->GetFile(0)->encrypted);
        const std::string out = tmp / ("out-" + password);
        o->archive->SetVariable(WYV_DESTINATION, out);
        o->archive->SetVariable(WYV_USE_FOLDERS, 1);
        o->archive->SetVariable(WYV_PASSWORD, password);
        o->archive->ExtractAll();
        o->Commit();
        EXPECT_EQ(o->archive->IsError() != 0, !right);
        if (right) {
            EXPECT_TRUE(o->fb.errors.empty());
            EXPECT_EQ(ReadFile(out + "/a.txt"), "secret text\n");
            EXPECT_EQ(ReadFile(out + "/b.txt"), std::string(2000, 'b'));
        } else {
            // The wrong password fails both entries. The first message must name a.txt and contain
            // bad password, and no file may remain in the destination.
            ASSERT_EQ(o->fb.errors.size(), 2u);
            EXPECT_NE(o->fb.errors[0].find("\"a.txt\""), std::string::npos) << o->fb.errors[0];
            EXPECT_NE(o->fb.errors[0].find("bad password"), std::string::npos) << o->fb.errors[0];
            EXPECT_TRUE(TreeDigest(out).empty());
        }
        CVOArjFile t;
        HandlerRecorder fb;
        t.Init();
        t.Open(tmp / "g.arj");
        t.SetFeedback(&fb, 0);
        t.SetVariable(WYV_PASSWORD, password);
        t.ListFiles();
        t.Test();
        t.AsyncCommit();
        t.Wait();
        // Test reports both entries with the wrong password and none with the right one.
        EXPECT_EQ(fb.testErrors.size(), right ? 0u : 2u);
    }
    // Two extractions and two tests, each through its own response file.
    const std::string said = ReadFile(argsLog);
    // Neither password text may appear anywhere in the logged arguments.
    EXPECT_EQ(said.find("secret"), std::string::npos) << said;
    EXPECT_EQ(said.find("wrong"), std::string::npos) << said;
    std::size_t responses = 0;
    // Each response line gives the file's path, from after the 9 characters of "response=" up to
    // the first blank. Every such file must have had mode 600 during its run and be gone
    // afterwards.
    for (std::size_t at = 0; (at = said.find("response=", at)) != std::string::npos; ++at, ++responses) {
        const std::string line = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(line.find(" mode=600"), std::string::npos) << line;
        EXPECT_FALSE(Exists(line.substr(9, line.find(' ') - 9))) << line;
    }
    EXPECT_EQ(responses, 4u) << said;
}

TEST_F(ArjTest, RealArjExtractsVolumeSet) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    // This is the first volume of a set, so extracting TEST.EXE must read on into the following
    // volumes.
    auto o = List(Fixture("arj/sharpcompress/Arj.store.split.arj"));
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->Extract(static_cast<unsigned long>(o->IndexOf("EXE/TEST.EXE")));
    o->Commit();
    std::string exe = ReadFile(tmp / "out/EXE/TEST.EXE");
    EXPECT_EQ(exe.size(), 45056u);
    // The size and CRC-32 of the whole file must match the known values, so no volume's part was
    // lost or repeated.
    EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(exe.data()), static_cast<uInt>(exe.size())), 0xcfb109c8u);
}

TEST_F(ArjTest, RealArjAddUpdateFreshenDelete) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    MakeTree(tmp / "src");
    const std::string arc = tmp / "changes.arj";
    // Each change opens a fresh handler on the same archive with folders stored, level 3, and src
    // as the base folder. Names are therefore stored relative to src, such as sub/b.bin, and any
    // error message fails the test.
    auto change = [&](unsigned long action, const std::vector<std::string>& files) {
        CVOArjFile a;
        Recorder fb;
        a.Init();
        a.Open(arc);
        a.SetFeedback(&fb, 0);
        a.SetVariable(WYV_ACTION, action);
        a.SetVariable(WYV_STORE_FOLDERS, 1);
        a.SetVariable(WYV_LEVEL, 3);
        a.SetVariable(WYV_BASE_DIR, tmp / "src");
        for (const std::string& f : files) a.Add(tmp / ("src/" + f));
        a.AsyncCommit();
        a.Wait();
        EXPECT_TRUE(fb.errors.empty());
    };
    change(WY_ACTION_ADD, {"top.txt", "sub/b.bin"});
    EXPECT_EQ(List(arc)->Sorted(), (std::vector<std::string>{"sub/b.bin 70000", "top.txt 10"}));
    // A name with a blank and one without an extension.
    change(WY_ACTION_ADD, {"with space.txt", "sub/NODOT"});
    auto added = List(arc);
    EXPECT_GE(added->IndexOf("with space.txt"), 0);
    EXPECT_GE(added->IndexOf("sub/NODOT"), 0);
    // These delete a name with a blank and a name without an extension. The next listing shows
    // that both are gone.
    added->archive->Delete(static_cast<unsigned long>(added->IndexOf("with space.txt")));
    added->archive->Delete(static_cast<unsigned long>(added->IndexOf("sub/NODOT")));
    added->Commit();

    // Freshen replaces what is there and adds nothing new.
    WriteFile(tmp / "src/top.txt", "top level, changed\n");
    // The later modification time makes top.txt newer than its archived copy, so freshen replaces
    // it. empty.txt is not in the archive, so freshen leaves it out.
    testsupport::Run({"touch", "-d", "2030-01-01", tmp / "src/top.txt"});
    change(WY_ACTION_FRESHEN, {"top.txt", "empty.txt"});
    // 19 is the length of the changed text "top level, changed\n".
    EXPECT_EQ(List(arc)->Sorted(), (std::vector<std::string>{"sub/b.bin 70000", "top.txt 19"}));

    // Update also adds new files.
    change(WY_ACTION_UPDATE, {"empty.txt"});
    // empty.txt, which freshen skipped, is now added by update with size 0.
    EXPECT_EQ(List(arc)->Sorted(), (std::vector<std::string>{"empty.txt 0", "sub/b.bin 70000", "top.txt 19"}));

    auto o = List(arc);
    o->archive->Delete(static_cast<unsigned long>(o->IndexOf("sub/b.bin")));
    o->Commit();
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_EQ(List(arc)->Sorted(), (std::vector<std::string>{"empty.txt 0", "top.txt 19"}));

    // Folder entries are deleted too.
    MakeDirs(tmp / "src/sub/emptydir");
    // arj builds this archive directly with -a1 and -r, so sub/emptydir is kept as a folder entry
    // of its own.
    ASSERT_EQ(testsupport::Run({"arj", "a", "-y", "-a1", "-r", tmp / "dirs.arj", "sub"}, tmp / "src").exitCode, 0);
    auto dirs = List(tmp / "dirs.arj");
    ASSERT_GE(dirs->IndexOf("sub/emptydir"), 0);
    dirs->archive->Delete(static_cast<unsigned long>(dirs->IndexOf("sub/emptydir")));
    dirs->Commit();
    // Deleting the folder entry removes only that entry; the files under sub stay in the archive.
    EXPECT_LT(List(tmp / "dirs.arj")->IndexOf("sub/emptydir"), 0);
    EXPECT_GE(List(tmp / "dirs.arj")->IndexOf("sub/b.bin"), 0);
}

}  // namespace
