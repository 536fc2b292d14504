// The zip handler through the archive object: recognition, listing into
// items, test and extraction with their questions, passwords, partial
// selections, split sets and names in legacy code pages.  Archives are made with zip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/handler_test_support.h"
#include "formats/zip_file.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Opened = OpenedArchive<CWYZipFile>;

// Questions are answered Yes, and the password given is the empty one,
// unless a test says otherwise.
std::unique_ptr<Opened> Open(const std::string& path) {
    auto o = OpenWith<CWYZipFile>(path);
    o->fb.answer = WY_IDYES;
    o->fb.password = "";
    return o;
}

std::unique_ptr<Opened> List(const std::string& path) {
    auto o = Open(path);
    o->List();
    return o;
}

void MakeZip(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"zip", "-q", "-X"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
}

}  // namespace

TEST(ZipFile, DescriptorAndRecognition) {
    std::unique_ptr<WY_ARCH_TYPE> t(CWYZipFile::GetArchType());
    EXPECT_EQ(t->extensions, (std::vector<std::string>{"ZIP", "JAR", "EXE"}));
    EXPECT_EQ(t->className, "CWYZipFile");
    std::unique_ptr<CWYArchive> a(t->create());
    EXPECT_EQ(a->GetCapabilities(), 0x3FFu);

    TempDir tmp;
    WriteFile(tmp / "d/a.txt", "a");
    MakeZip(tmp / "d", {tmp / "c.zip", "a.txt"});
    // A 1000-byte comment is still within reach of the end search.
    ASSERT_EQ(testsupport::Run({"zip", "-z", tmp / "c.zip"}, "", std::string(1000, 'c') + "\n").exitCode, 0);
    EXPECT_EQ(CWYZipFile::IsZipFile(tmp / "c.zip"), 1);
    WriteFile(tmp / "r.zip", RandomBytes(100000, 2));
    EXPECT_EQ(CWYZipFile::IsZipFile(tmp / "r.zip"), 0);
    // A signature further back than 65,557 bytes from the end does not count.
    WriteFile(tmp / "far.zip", ReadFile(tmp / "c.zip") + std::string(70000, '\0'));
    EXPECT_EQ(CWYZipFile::IsZipFile(tmp / "far.zip"), 0);
    EXPECT_EQ(CWYZipFile::IsZipFile(tmp / "missing.zip"), 0);
}

TEST(ZipFile, ListingItemsAndComment) {
    TempDir tmp;
    WriteFile(tmp / "d/top.txt", "top");
    WriteFile(tmp / "d/folder/inner.txt", std::string(4000, 'i'));
    MakeDirs(tmp / "d/folder/empty");
    MakeZip(tmp / "d", {"-r", tmp / "l.zip", "."});
    ASSERT_EQ(testsupport::Run({"zip", "-z", tmp / "l.zip"}, "", "the comment\n").exitCode, 0);
    auto o = List(tmp / "l.zip");
    EXPECT_FALSE(o->archive->IsError());
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    long inner = o->IndexOf("folder/inner.txt");
    ASSERT_GE(inner, 0);
    const CWYItem* it = o->archive->GetFile(static_cast<unsigned long>(inner));
    EXPECT_EQ(it->name, "inner.txt");
    EXPECT_EQ(it->path, "folder");
    EXPECT_EQ(it->size, 4000u);
    EXPECT_LT(it->packedSize, 4000u);
    EXPECT_FALSE(it->isFolder);
    EXPECT_GT(it->time.GetTime(), 0);
    long empty = o->IndexOf("folder/empty");
    ASSERT_GE(empty, 0);
    EXPECT_TRUE(o->archive->GetFile(static_cast<unsigned long>(empty))->isFolder);
    EXPECT_EQ(o->archive->GetFile(static_cast<unsigned long>(empty))->name, "empty");
    EXPECT_EQ(o->archive->GetFile(static_cast<unsigned long>(empty))->path, "folder");
    EXPECT_EQ(o->fb.comments, (std::vector<std::string>{"the comment"}));
    EXPECT_FALSE(o->archive->HasEncryptedItems());
}

TEST(ZipFile, SelfExtractorRecognisedButNotConverted) {
    TempDir tmp;
    WriteFile(tmp / "d/setup.txt", "payload");
    MakeZip(tmp / "d", {tmp / "p.zip", "setup.txt"});
    WriteFile(tmp / "prog.exe", RandomBytes(3000, 8) + ReadFile(tmp / "p.zip"));
    EXPECT_EQ(CWYZipFile::IsZipFile(tmp / "prog.exe"), 1);
    auto o = List(tmp / "prog.exe");
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    EXPECT_EQ(o->archive->IsSupported(WY_CAN_SFX), 0);
    EXPECT_NE(o->archive->IsSupported(WY_CAN_EXTRACT), 0);
    o->Extract(tmp / "out");
    EXPECT_EQ(ReadFile(tmp / "out/setup.txt"), "payload");
    auto z = List(tmp / "p.zip");
    EXPECT_NE(z->archive->IsSupported(WY_CAN_SFX), 0);
    EXPECT_EQ(z->archive->IsSupported(WY_CAN_SPAN), 0);  // it has items
}

TEST(ZipFile, PartialExtractionIncludesExactlyTheSelection) {
    TempDir tmp;
    for (const char* n : {"folder/a.txt", "folder/b.txt", "folder/c.txt", "odd[1]*?.txt", "odd11xx.txt"})
        WriteFile(tmp / "d" + "/" + n, n);
    MakeZip(tmp / "d", {"-r", tmp / "s.zip", "."});
    auto o = List(tmp / "s.zip");
    long a = o->IndexOf("folder/a.txt"), b = o->IndexOf("folder/b.txt");
    long odd = o->IndexOf("odd[1]*?.txt");
    ASSERT_GE(a, 0);
    ASSERT_GE(odd, 0);
    EXPECT_EQ(CWYZipFile::IncludeItem(*o->archive->GetFile(static_cast<unsigned long>(a))), "folder/a.txt");
    EXPECT_EQ(CWYZipFile::IncludeItem(*o->archive->GetFile(static_cast<unsigned long>(odd))),
              "odd[[]1][*][?].txt");
    o->Extract(tmp / "out",
               {static_cast<unsigned long>(a), static_cast<unsigned long>(b), static_cast<unsigned long>(odd)});
    EXPECT_FALSE(o->archive->IsError());
    std::vector<std::string> files;
    for (const auto& [rel, d] : TreeDigest(tmp / "out")) files.push_back(rel);
    // Only the selection ("odd11xx.txt" would match the name read as a
    // pattern); '*' and '?' are written as '_'.
    EXPECT_EQ(files, (std::vector<std::string>{"folder/", "folder/a.txt", "folder/b.txt", "odd[1]__.txt"}));
}

TEST(ZipFile, OverwriteAsksTheFeedback) {
    TempDir tmp;
    WriteFile(tmp / "d/x.txt", "new");
    MakeZip(tmp / "d", {tmp / "o.zip", "x.txt"});
    for (int keep : {1, 0}) {
        WriteFile(tmp / "out/x.txt", "old");
        auto o = List(tmp / "o.zip");
        o->fb.overwrite = keep ? 0 : 1;
        o->Extract(tmp / "out");
        EXPECT_EQ(o->fb.overwrites, (std::vector<std::string>{tmp / "out/x.txt"}));
        EXPECT_EQ(ReadFile(tmp / "out/x.txt"), keep ? "old" : "new");
    }
}

TEST(ZipFile, PasswordsForTestAndExtraction) {
    TempDir tmp;
    WriteFile(tmp / "d/s1.txt", "secret one");
    WriteFile(tmp / "d/s2.txt", "secret two");
    MakeZip(tmp / "d", {"-P", "pw", tmp / "e.zip", "s1.txt", "s2.txt"});
    {
        auto o = List(tmp / "e.zip");
        EXPECT_TRUE(o->archive->HasEncryptedItems());
        // Cancelling the question extracts nothing.
        o->fb.password.reset();
        o->Extract(tmp / "none");
        EXPECT_EQ(o->fb.passwordAsks, 1);
        EXPECT_FALSE(Exists(tmp / "none/s1.txt"));
        // Asked once per extraction.
        o->fb.password = "pw";
        o->Extract(tmp / "ok");
        EXPECT_EQ(o->fb.passwordAsks, 2);
        EXPECT_EQ(ReadFile(tmp / "ok/s2.txt"), "secret two");
    }
    {
        // A password in variable 0 is used without a question.
        auto o = List(tmp / "e.zip");
        o->archive->SetVariable(WYV_PASSWORD, "pw");
        o->Extract(tmp / "var");
        EXPECT_EQ(o->fb.passwordAsks, 0);
        EXPECT_EQ(ReadFile(tmp / "var/s1.txt"), "secret one");
    }
    {
        // A wrong password asks whether to go on; No stops with the error flag.
        auto o = List(tmp / "e.zip");
        o->archive->SetVariable(WYV_PASSWORD, testsupport::RejectedPassword(tmp / "e.zip", "bad"));
        o->fb.answer = WY_IDNO;
        o->Extract(tmp / "bad");
        EXPECT_EQ(o->fb.questions.size(), 1u);
        EXPECT_EQ(o->fb.questions[0], WY_LoadString(423));
        EXPECT_TRUE(o->archive->IsError());
    }
    {
        // Cancelling the test's password question performs no test.
        auto o = List(tmp / "e.zip");
        o->fb.password.reset();
        o->Test();
        EXPECT_EQ(o->fb.passwordAsks, 1);
        EXPECT_TRUE(o->fb.testErrors.empty());
        EXPECT_LT(o->fb.LastProgress(), 0.0f);  // no run, no progress
        // A wrong one is reported for every entry it could not check.
        o->fb.password = testsupport::RejectedPassword(tmp / "e.zip", "nope");
        o->Test();
        EXPECT_EQ(o->fb.testErrors, (std::vector<std::string>{"s1.txt", "s2.txt"}));
        EXPECT_EQ(o->fb.testCodes, (std::vector<unsigned>{14, 14}));
    }
}

TEST(ZipFile, TestReportsDamageAndGoesOn) {
    TempDir tmp;
    WriteFile(tmp / "d/a.txt", std::string(2000, 'a'));
    WriteFile(tmp / "d/b.txt", std::string(2000, 'b'));
    MakeZip(tmp / "d", {tmp / "t.zip", "a.txt", "b.txt"});
    // Damage a.txt's CRC in its central record.
    ASSERT_EQ(testsupport::Run({"python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py", "patch",
                   tmp / "t.zip", "0", "crc", "0x1"})
                  .exitCode,
              0);
    auto o = List(tmp / "t.zip");
    o->Test();
    EXPECT_EQ(o->fb.testErrors, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(o->fb.testCodes, std::vector<unsigned>{15});
    EXPECT_TRUE(o->fb.ProgressInRange());
    EXPECT_FLOAT_EQ(o->fb.LastProgress(), 1.0f);
    // Extraction asks whether to go on after the damaged file.
    o->fb.answer = WY_IDYES;
    o->Extract(tmp / "out");
    EXPECT_EQ(o->fb.questions, (std::vector<std::string>{WY_LoadString(409)}));
    EXPECT_TRUE(Exists(tmp / "out/b.txt"));
}

TEST(ZipFile, SplitSetOnOneDiskReadsAsOneArchive) {
    TempDir tmp;
    const std::string data = RandomBytes(300000, 5);
    WriteFile(tmp / "d/r.bin", data);
    WriteFile(tmp / "d/a.txt", "after the split");
    MakeZip(tmp / "d", {"-0", "-s", "100k", tmp / "split.zip", "r.bin", "a.txt"});
    ASSERT_TRUE(Exists(tmp / "split.z02"));
    auto o = List(tmp / "split.zip");
    ASSERT_EQ(o->archive->GetFileCount(), 2u);
    EXPECT_EQ(o->archive->IsMultiDisk(), 1);
    EXPECT_EQ(o->archive->IsSplitArchive(), 0);
    EXPECT_EQ(o->archive->IsSupported(WY_CAN_ADD), 0);
    // Entries that run across parts come out whole.
    o->Extract(tmp / "out");
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "out/r.bin"), data);
    EXPECT_EQ(ReadFile(tmp / "out/a.txt"), "after the split");
    auto t = List(tmp / "split.zip");
    t->Test();
    EXPECT_TRUE(t->fb.testErrors.empty());
    EXPECT_FALSE(t->archive->IsError());

    // A missing middle part is asked for like a disk; cancelling stops the run.
    ::rename((tmp / "split.z02").c_str(), (tmp / "moved.z02").c_str());
    auto m = List(tmp / "split.zip");
    m->Extract(tmp / "out2");
    EXPECT_TRUE(m->archive->IsAbort());
    EXPECT_FALSE(Exists(tmp / "out2/r.bin"));

    // Without its first part the set cannot be read, and says so.
    ::rename((tmp / "split.z01").c_str(), (tmp / "moved.z01").c_str());
    auto r = List(tmp / "split.zip");
    EXPECT_EQ(r->archive->IsSplitArchive(), 1);
    r->Extract(tmp / "out3");
    EXPECT_EQ(r->fb.questions, (std::vector<std::string>{WY_LoadString(1629)}));
    EXPECT_TRUE(r->archive->IsAbort());
}

TEST(ZipFile, LegacyNamesInTheChosenCodePage) {
    TempDir tmp;
    // Cyrillic names from a DOS tool, without the UTF-8 flag.
    RunResult made = testsupport::Run({"python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py", "legacy",
                          tmp / "ru.zip", "cp866", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/"
                          "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string folder = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    const std::string file = "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82.txt";

    // Read as code page 437 (the default) the names are garbled, and the
    // guess names the right code page.
    auto dflt = List(tmp / "ru.zip");
    ASSERT_EQ(dflt->archive->GetFileCount(), 1u);
    EXPECT_NE(dflt->archive->GetFile(0)->name, file);
    EXPECT_TRUE(dflt->archive->HasLegacyNames());
    EXPECT_EQ(dflt->archive->GuessedCodePage(), "CP866");

    // Chosen for this archive: listing, test and extraction use it.
    auto o = Open(tmp / "ru.zip");
    o->archive->SetNameCodePage("CP866");
    o->List();
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    EXPECT_EQ(o->archive->GetFile(0)->FullName(), folder + "/" + file);
    // Extracting only the selected item matches it by the name shown.
    o->Extract(tmp / "out", {0});
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_EQ(ReadFile(tmp / ("out/" + folder + "/" + file)).substr(0, 7), "legacy:");
}

// On a fixed disk a file without the end records is no zip archive: an
// error, never a request for the last disk of a set.
TEST(ZipFile, NotAZipIsAnErrorOnAFixedDisk) {
    TempDir tmp;
    WriteFile(tmp / "fake.zip", RandomBytes(5000, 3));
    auto o = List(tmp / "fake.zip");
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_EQ(o->archive->GetFileCount(), 0u);
    EXPECT_EQ(o->fb.errors, (std::vector<std::string>{WY_LoadString(401)}));
}
