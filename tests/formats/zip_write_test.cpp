// The zip handler's writing side: adding, deleting and comments through the
// archive object, with the writer's messages reaching the feedback chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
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

// Questions are answered Yes, disks are always in; every question the
// writer asks here is a Yes/No one with a question mark.
struct Feedback : HandlerRecorder {
    Feedback() {
        answer = WY_IDYES;
        diskAnswer = 1;
    }
    unsigned OnQuestion(std::string message, unsigned style, unsigned helpId) override {
        EXPECT_EQ(style, 36u);
        return HandlerRecorder::OnQuestion(message, style, helpId);
    }
};

std::vector<std::string> Names(const std::string& zip) {
    RunResult r = testsupport::Run({"python3", "-c",
                                    "import sys,zipfile;[print(n) for n in sorted(zipfile.ZipFile(sys.argv[1]).namelist())]",
                                    zip});
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        names.push_back(r.out.substr(start, nl - start));
    return names;
}

class ZipWriteHandler : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", cfg.path().c_str(), 1);
        WY_SetUI(&quietUi);
        opened.Open(tmp / "h.zip");
        WriteFile(tmp / "src/a.txt", "alpha");
        WriteFile(tmp / "src/dir/b.txt", "beta");
        WriteFile(tmp / "src/dir/c.txt", "gamma");
    }
    void TearDown() override {
        zip.Wait();
        WY_SetUI(nullptr);
    }
    void Commit() { opened.Commit(); }
    void AddWithFolders(const std::vector<std::string>& files, unsigned long overwrite = 1,
                        unsigned long action = WY_ACTION_ADD) {
        zip.SetVariable(WYV_STORE_FOLDERS, 1UL);
        zip.SetVariable(WYV_RECURSE, 1UL);
        zip.SetVariable(WYV_BASE_DIR, CWYPath(tmp / "src"));
        zip.SetVariable(WYV_LEVEL, 2UL);
        zip.SetVariable(WYV_OVERWRITE, overwrite);
        zip.SetVariable(WYV_ACTION, action);
        for (const auto& f : files) zip.Add(tmp / ("src/" + f));
        Commit();
    }
    long IndexOf(const std::string& fullName) const { return opened.IndexOf(fullName); }
    TempDir tmp, cfg;
    CWYConsoleUI quietUi{0};
    OpenedArchive<CWYZipFile, Feedback> opened;
    CWYZipFile& zip = *opened.archive;
    Feedback& fb = opened.fb;
};

TEST_F(ZipWriteHandler, AddListDeleteAndComment) {
    AddWithFolders({"a.txt", "dir/b.txt", "dir/c.txt"});
    EXPECT_FALSE(zip.IsError());
    EXPECT_EQ(Names(tmp / "h.zip"), (std::vector<std::string>{"a.txt", "dir/b.txt", "dir/c.txt"}));
    EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", tmp / "h.zip"}).exitCode, 0);
    EXPECT_EQ(fb.copying, 1);  // announced once
    EXPECT_EQ(fb.copied, 1);
    EXPECT_FLOAT_EQ(fb.LastProgress(), 1.0f);

    zip.ListFiles();
    Commit();
    long b = IndexOf("dir/b.txt"), a = IndexOf("a.txt");
    ASSERT_GE(b, 0);
    ASSERT_GE(a, 0);
    fb.copying = fb.copied = 0;
    zip.Delete(static_cast<unsigned long>(b));
    zip.Delete(static_cast<unsigned long>(a));
    Commit();
    EXPECT_FALSE(zip.IsError());
    EXPECT_EQ(Names(tmp / "h.zip"), std::vector<std::string>{"dir/c.txt"});
    EXPECT_EQ(fb.copying, 1);
    EXPECT_EQ(fb.copied, 1);

    zip.SetComment("a comment");
    EXPECT_NE(testsupport::Run({"unzip", "-z", tmp / "h.zip"}).out.find("a comment"), std::string::npos);
    zip.SetComment("");
    EXPECT_EQ(testsupport::Run({"unzip", "-z", tmp / "h.zip"}).out.find("a comment"), std::string::npos);
    EXPECT_EQ(Names(tmp / "h.zip"), std::vector<std::string>{"dir/c.txt"});
}

TEST_F(ZipWriteHandler, ReplaceQuestionAndUpdateActions) {
    AddWithFolders({"a.txt"});
    WriteFile(tmp / "src/a.txt", "ALPHA, newer");
    struct Case {
        unsigned long overwrite, action;
        int answer;
        std::size_t questions;
        std::string content;
    } cases[] = {
        {0, WY_ACTION_ADD, 0, 1, "alpha"},          // asked, kept
        {0, WY_ACTION_ADD, 1, 1, "ALPHA, newer"},   // asked, replaced
        {0, WY_ACTION_UPDATE, 0, 0, "ALPHA, newer"},   // update never asks
        {0, WY_ACTION_FRESHEN, 0, 0, "ALPHA, newer"},  // nor does freshen
    };
    for (const auto& c : cases) {
        WriteFile(tmp / "src/a.txt", "alpha");
        std::remove((tmp / "h.zip").c_str());
        AddWithFolders({"a.txt"});
        WriteFile(tmp / "src/a.txt", "ALPHA, newer");
        struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
        utimensat(AT_FDCWD, (tmp / "src/a.txt").c_str(), later, 0);
        fb.overwrites.clear();
        fb.overwrite = c.answer;
        AddWithFolders({"a.txt"}, c.overwrite, c.action);
        EXPECT_EQ(fb.overwrites.size(), c.questions);
        ASSERT_EQ(testsupport::Run({"unzip", "-o", "-q", tmp / "h.zip", "-d", tmp / "x"}).exitCode, 0);
        EXPECT_EQ(ReadFile(tmp / "x/a.txt"), c.content);
    }
}

TEST_F(ZipWriteHandler, ErrorsAndWarningsReachTheFeedback) {
    // A missing source: the "cannot open one of the files" question; No stops
    // the run and nothing is created.
    fb.answer = WY_IDNO;
    AddWithFolders({"a.txt", "missing.txt"});
    ASSERT_EQ(fb.questions.size(), 1u);
    EXPECT_EQ(fb.questions[0], WY_LoadString(407));
    EXPECT_TRUE(zip.IsError());
    EXPECT_FALSE(Exists(tmp / "h.zip"));

    // Yes goes on without the missing file.
    auto second = OpenWith<CWYZipFile, Feedback>(tmp / "h.zip");
    second->fb.answer = WY_IDYES;
    second->archive->SetVariable(WYV_LEVEL, 1UL);
    second->archive->Add(tmp / "src/a.txt");
    second->archive->Add(tmp / "src/missing.txt");
    second->Commit();
    EXPECT_FALSE(second->archive->IsError());
    EXPECT_EQ(Names(tmp / "h.zip"), std::vector<std::string>{"a.txt"});

    // An archive that cannot be created: message 400 through OnError.
    auto third = OpenWith<CWYZipFile, Feedback>(tmp / "no/such/folder/x.zip");
    third->archive->Add(tmp / "src/a.txt");
    third->Commit();
    EXPECT_TRUE(third->archive->IsError());
    ASSERT_EQ(third->fb.errors.size(), 1u);
    EXPECT_EQ(third->fb.errors[0], WY_LoadString(400));

    // Not a zip archive: message 401, and the file is left alone.
    WriteFile(tmp / "bad.zip", "this is no zip archive at all, only text");
    auto fourth = OpenWith<CWYZipFile, Feedback>(tmp / "bad.zip");
    fourth->archive->Add(tmp / "src/a.txt");
    fourth->Commit();
    ASSERT_EQ(fourth->fb.errors.size(), 1u);
    EXPECT_EQ(fourth->fb.errors[0], WY_LoadString(401));
    EXPECT_EQ(ReadFile(tmp / "bad.zip"), "this is no zip archive at all, only text");
}

TEST_F(ZipWriteHandler, SelfExtractorConversionLeavesTheSourceZip) {
    AddWithFolders({"a.txt"});
    std::string before = ReadFile(tmp / "h.zip");
    zip.ConvertToSFX(tmp / "h.exe");
    EXPECT_FALSE(zip.IsError());
    std::string sfx = ReadFile(tmp / "h.exe");
    ASSERT_GT(sfx.size(), before.size());
    // The entries are unchanged behind the stub; only the stored offsets of
    // the central directory and end record count the stub too.
    const std::size_t stub = sfx.size() - before.size(), entries = before.find("PK\x01\x02");
    ASSERT_NE(entries, std::string::npos);
    EXPECT_EQ(sfx.compare(stub, entries, before, 0, entries), 0);
    EXPECT_EQ(testsupport::Run({"unzip", "-tq", tmp / "h.exe"}).exitCode, 0);
    EXPECT_EQ(ReadFile(tmp / "h.zip"), before);
}

}  // namespace
