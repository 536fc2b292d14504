// The gzip handler through the archive object: listing, extraction against
// gzip -dc (multi-member and damaged files included), and .tgz creation
// read back by GNU tar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/gz_file.h"
#include "formats/handler_test_support.h"
#include "formats/tar_file.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Opened = OpenedArchive<CVOGzFile>;
std::unique_ptr<Opened> Open(const std::string& path) { return OpenWith<CVOGzFile>(path); }
std::unique_ptr<Opened> List(const std::string& path) { return ListWith<CVOGzFile>(path); }

std::string GzipOf(const std::string& tmpFile, const std::string& data, const std::string& flags = "") {
    WriteFile(tmpFile, data);
    Shell("gzip -f " + flags + " '" + tmpFile + "'");
    return ReadFile(tmpFile + ".gz");
}

std::string Text(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "entry " + std::to_string(i) + " of the log\n";
    return s;
}

}  // namespace

TEST(GzFile, DescriptorAndCapabilities) {
    std::unique_ptr<WY_ARCH_TYPE> t(CVOGzFile::GetArchType());
    EXPECT_EQ(t->extensions, (std::vector<std::string>{"GZ", "TGZ"}));
    EXPECT_EQ(t->className, "CVOGzFile");
    std::unique_ptr<CWYArchive> a(t->create());
    EXPECT_EQ(a->GetCapabilities(), 0x0D3u);
}

// The item is named after the archive, whatever name the gzip header holds;
// its size is ISIZE and its time MTIME.
TEST(GzFile, ListingNamesSizeAndTime) {
    if (!HaveTool("gzip")) GTEST_SKIP();
    TempDir tmp;
    std::string gz = GzipOf(tmp / "inner-name.txt", Text(1000));  // header holds "inner-name.txt"
    struct Case { const char* file; const char* item; };
    const Case cases[] = {
        {"logs.tar.gz", "logs.tar"}, {"logs.tgz", "logs.tar"}, {"LOGS.TGZ", "LOGS.tar"},
        {"notes.txt.gz", "notes.txt"}, {"plain.GZ", "plain"},
    };
    for (const Case& c : cases) {
        WriteFile(tmp / c.file, gz);
        auto o = List(tmp / c.file);
        ASSERT_EQ(o->archive->GetFileCount(), 1u) << c.file;
        const CWYItem* item = o->archive->GetFile(0);
        EXPECT_EQ(item->name, c.item);
        EXPECT_EQ(item->path, "");
        EXPECT_EQ(item->size, Text(1000).size());
        EXPECT_EQ(item->packedSize, gz.size());
        EXPECT_EQ(item->time.GetTime(), static_cast<std::int64_t>(gz[4] & 0xFF) |
                                            (gz[5] & 0xFF) << 8 | (gz[6] & 0xFF) << 16 |
                                            static_cast<std::int64_t>(gz[7] & 0xFF) << 24);
    }
}

TEST(GzFile, ExtractsLikeGzip) {
    if (!HaveTool("gzip")) GTEST_SKIP();
    TempDir tmp;
    const std::string a = Text(50000) + RandomBytes(2000000, 3), b = Text(7) + RandomBytes(777, 4);
    std::string one = GzipOf(tmp / "a", a, "-9");
    std::string multi = one + GzipOf(tmp / "b", b, "-1");  // two members
    struct Case { const char* name; std::string content; std::string expected; };
    const Case cases[] = {
        {"single.bin.gz", one, a},
        {"multi.bin.gz", multi, a + b},
        {"nomtime.bin.gz", GzipOf(tmp / "c", b, "-n"), b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(tmp / c.name, c.content);
        RunResult ref = testsupport::Run({"gzip", "-dc", tmp / c.name});
        EXPECT_TRUE(ref.out == c.expected);
        auto o = List(tmp / c.name);
        ASSERT_EQ(o->archive->GetFileCount(), 1u);
        o->Extract(tmp / "out");
        EXPECT_FALSE(o->archive->IsError());
        EXPECT_TRUE(o->fb.errors.empty());
        EXPECT_TRUE(o->fb.ProgressInRange());
        CWYPath name = c.name;
        name.CutExt();
        EXPECT_TRUE(ReadFile(tmp / ("out/" + name)) == ref.out);
        WYFileInfo info = WY_Stat(tmp / ("out/" + name));
        EXPECT_EQ(info.mtime, o->archive->GetFile(0)->time.GetTime());
    }
    // Without a time in the header the file's own time stands in, not 1970.
    auto n = List(tmp / "nomtime.bin.gz");
    EXPECT_GT(n->archive->GetFile(0)->time.GetTime(), 0);
}

TEST(GzFile, DamagedAndRefusedFiles) {
    if (!HaveTool("gzip")) GTEST_SKIP();
    TempDir tmp;
    const std::string data = Text(20000);
    std::string gz = GzipOf(tmp / "d", data);
    std::string badCrc = gz;
    badCrc[gz.size() - 6] ^= 0x55;
    std::string continuation = gz;
    continuation[3] |= 0x02;
    std::string encrypted = gz;
    encrypted[3] |= 0x20;
    std::string sizeLies = gz;
    sizeLies[gz.size() - 1] ^= 0x01;  // the top byte of ISIZE
    struct Case {
        const char* what;
        std::string content;
        bool listFails;
        std::string message;  // of the error
    };
    const Case cases[] = {
        {"cut short", gz.substr(0, gz.size() / 2), false, WY_LoadString(401)},
        {"bad crc", badCrc, false, WY_LoadString(401)},
        {"trailer size lies", sizeLies, false, WY_LoadString(401)},
        {"not gzip", std::string(100, 'x'), true, WY_LoadString(401)},
        {"tiny", std::string("\x1f\x8b", 2), true, WY_LoadString(401)},
        {"multi-part flag", continuation, true, WY_LoadString(450)},
        {"encrypted flag", encrypted, true, WY_LoadString(451)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tmp / (std::string(c.what) + ".gz");
        WriteFile(path, c.content);
        auto o = List(path);
        EXPECT_EQ(o->archive->IsError() != 0, c.listFails);
        if (!c.listFails) {
            o->Extract(tmp / "out");
            EXPECT_TRUE(o->archive->IsError());
            // No partial output stays behind.
            EXPECT_TRUE(TreeDigest(tmp / "out").empty());
        }
        ASSERT_EQ(o->fb.errors.size(), 1u);
        EXPECT_EQ(o->fb.errors[0], c.message);
    }
}

// A .tgz made from files: read back by GNU tar without a warning and by our
// own tar handler; names up to 255 bytes go through the ustar prefix, the
// files' permission bits are kept, and the tar ends the way tar programs
// expect (two zero blocks, padded to a whole 10240-byte record).
TEST(GzFile, CreatesTgzThatTarReads) {
    if (!HaveTool("tar")) GTEST_SKIP();
    TempDir tmp;
    const std::string longDir = std::string(120, 'p') + "/" + std::string(60, 'q');
    WriteFile(tmp / "src/a.txt", "alpha\n");
    WriteFile(tmp / "src/docs/b.bin", RandomBytes(300001, 8));
    WriteFile(tmp / ("src/" + longDir + "/long-file-name.txt"), "long\n");
    WriteFile(tmp / "src/empty", "");
    MakeDirs(tmp / "src/folder");
    ASSERT_EQ(::chmod((tmp / "src/a.txt").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp / "src/docs/b.bin").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((tmp / "src/empty").c_str(), 04640), 0);  // set-id bits are not stored
    ASSERT_EQ(::chmod((tmp / ("src/" + longDir + "/long-file-name.txt")).c_str(), 0644), 0);
    std::string tgz = tmp / "new.tgz";
    std::time_t before = std::time(nullptr);
    auto o = Open(tgz);
    EXPECT_EQ(o->archive->IsSupported(WY_CAN_ADD), 1);
    o->archive->SetVariable(WYV_STORE_FOLDERS, 1);
    o->archive->SetVariable(WYV_BASE_DIR, tmp / "src/");
    for (const char* f : {"a.txt", "docs/b.bin", "empty", "folder/"}) o->archive->Add(tmp / (std::string("src/") + f));
    o->archive->Add(tmp / ("src/" + longDir + "/long-file-name.txt"));
    o->Commit();
    ASSERT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.questions.empty());

    RunResult names = testsupport::Run({"tar", "-tzf", tgz});
    EXPECT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.err, "");
    EXPECT_EQ(names.out, "a.txt\ndocs/b.bin\nempty\n" + longDir + "/long-file-name.txt\n");
    RunResult verbose = testsupport::Run({"tar", "-tvzf", tgz});
    std::vector<std::string> modes;
    for (std::size_t at = 0; at < verbose.out.size(); at = verbose.out.find('\n', at) + 1)
        modes.push_back(verbose.out.substr(at, 10));
    EXPECT_EQ(modes, (std::vector<std::string>{"-rwxr-xr-x", "-rw-------", "-rw-r-----", "-rw-r--r--"}));
    MakeDirs(tmp / "ref");
    RunResult extracted = testsupport::Run({"tar", "-xzf", tgz, "-C", tmp / "ref"});
    ASSERT_EQ(extracted.exitCode, 0);
    EXPECT_EQ(extracted.err, "");
    auto src = TreeDigest(tmp / "src");
    src.erase(std::remove(src.begin(), src.end(), std::make_pair(std::string("folder/"), std::string())), src.end());
    EXPECT_EQ(TreeDigest(tmp / "ref"), src);

    // After the last data block: two zero blocks, then zeros up to the end
    // of the record and no further.  The gzip header's time is now.
    RunResult raw = testsupport::Run({"gzip", "-dc", tgz});
    ASSERT_EQ(raw.out.size() % 10240, 0u);
    const std::size_t dataEnd = (raw.out.find_last_not_of('\0') / 512 + 1) * 512;
    EXPECT_GE(raw.out.size() - dataEnd, 1024u);
    EXPECT_LT(raw.out.size() - dataEnd, 1024u + 10240u);
    EXPECT_EQ(raw.out.substr(dataEnd - 512, 5), "long\n");
    std::string head = ReadFile(tgz);
    std::int64_t mtime = (head[4] & 0xFF) | (head[5] & 0xFF) << 8 | (head[6] & 0xFF) << 16 |
                         static_cast<std::int64_t>(head[7] & 0xFF) << 24;
    EXPECT_GE(mtime, before);

    // Our own tar handler reads the same names.
    WriteFile(tmp / "inner.tar", raw.out);
    auto tar = ListWith<CVOTarFile>(tmp / "inner.tar");
    ASSERT_EQ(tar->archive->GetFileCount(), 4u);
    EXPECT_EQ(tar->archive->GetFile(3)->FullName(), longDir + "/long-file-name.txt");

    // Once listed, the archive is not offered for adding.
    auto listed = List(tgz);
    EXPECT_EQ(listed->archive->IsSupported(WY_CAN_ADD), 0);
    EXPECT_EQ(listed->archive->IsSupported(WY_CAN_EXTRACT), 1);
}

// The end of the tar fills the last 10240-byte record exactly: a header and
// 17 data blocks plus the two zero blocks make one record, one byte more
// needs a second.
TEST(GzFile, CreatedTarEndsOnARecord) {
    if (!HaveTool("gzip")) GTEST_SKIP();
    TempDir tmp;
    struct Case { std::size_t fileSize, tarSize; };
    const Case cases[] = {{0, 10240}, {17 * 512, 10240}, {17 * 512 + 1, 20480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        const std::string name = "f" + std::to_string(c.fileSize);
        WriteFile(tmp / name, std::string(c.fileSize, 'x'));
        std::string tgz = tmp / (name + ".tgz");
        auto o = Open(tgz);
        o->archive->Add(tmp / name);
        o->Commit();
        ASSERT_FALSE(o->archive->IsError());
        EXPECT_EQ(testsupport::Run({"gzip", "-dc", tgz}).out.size(), c.tarSize);
    }
}

TEST(GzFile, NamesThatCannotBeStoredAskAndFailedAddsLeaveNothing) {
    TempDir tmp;
    const std::string tooLong = std::string(150, 'x') + "/" + std::string(120, 'y');  // no split fits
    WriteFile(tmp / ("src/" + tooLong), "z");
    WriteFile(tmp / "src/ok.txt", "ok");
    WriteFile(tmp / "keep.tgz", "an existing file of the same name");

    for (unsigned answer : {WY_IDYES, WY_IDNO}) {
        SCOPED_TRACE(answer);
        std::string tgz = tmp / (answer == WY_IDYES ? "skip.tgz" : "keep.tgz");
        auto o = Open(tgz);
        o->fb.answer = answer;
        o->archive->SetVariable(WYV_STORE_FOLDERS, 1);
        o->archive->SetVariable(WYV_BASE_DIR, tmp / "src/");
        o->archive->Add(tmp / ("src/" + tooLong));
        o->archive->Add(tmp / "src/ok.txt");
        o->Commit();
        EXPECT_EQ(o->fb.questions.size(), 1u);
        if (answer == WY_IDYES) {
            EXPECT_FALSE(o->archive->IsError());
            EXPECT_EQ(testsupport::Run({"tar", "-tzf", tgz}).out, "ok.txt\n");
        } else {
            EXPECT_TRUE(o->archive->IsError());
            EXPECT_EQ(ReadFile(tgz), "an existing file of the same name");
        }
    }
    // No temporary files are left behind.
    int files = 0;
    for (auto& e : TreeDigest(tmp.path()))
        if (e.first.find('/') == std::string::npos) ++files;
    EXPECT_EQ(files, 2);  // skip.tgz and keep.tgz
}

// Move mode deletes the sources after a successful add; a file the user
// chose to skip is not in the archive and must survive.
TEST(GzFile, MoveKeepsFilesThatWereSkipped) {
    if (!HaveTool("tar")) GTEST_SKIP();
    TempDir tmp;
    const std::string tooLong = std::string(150, 'x') + "/" + std::string(120, 'y');
    WriteFile(tmp / ("src/" + tooLong), "z");
    WriteFile(tmp / "src/ok.txt", "ok");
    auto o = Open(tmp / "moved.tgz");
    o->fb.answer = WY_IDYES;  // skip the name that cannot be stored
    o->archive->SetVariable(WYV_STORE_FOLDERS, 1);
    o->archive->SetVariable(WYV_BASE_DIR, tmp / "src/");
    o->archive->SetVariable(WYV_ACTION, static_cast<unsigned long>(WY_ACTION_MOVE));
    o->archive->Add(tmp / ("src/" + tooLong));
    o->archive->Add(tmp / "src/ok.txt");
    o->Commit();
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(testsupport::Run({"tar", "-tzf", tmp / "moved.tgz"}).out, "ok.txt\n");
    EXPECT_FALSE(Exists(tmp / "src/ok.txt"));
    EXPECT_TRUE(Exists(tmp / ("src/" + tooLong)));
}
