// The .Z handler through the archive object, on files made by the compress
// program and on the shared fixtures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/handler_test_support.h"
#include "formats/z_file.h"
#include "platform/file_util.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Opened = OpenedArchive<CVOZFile>;
// Lists a .Z file through the shared helper; the returned object holds the archive plus the
// feedback `fb`, which collects errors and progress for later checks.
std::unique_ptr<Opened> List(const std::string& path) { return ListWith<CVOZFile>(path); }

// Builds input in three sections: 20000 text records cycling through 977 numbers, then
// RandomBytes(300000, 3), then 70000 zero bytes. This puts highly repetitive, random and constant
// data into one stream.
std::string Mixed() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "record " + std::to_string(i % 977) + ";";
    return s + RandomBytes(300000, 3) + std::string(70000, '\0');
}

}  // namespace

TEST(ZFile, DescriptorAndCapabilities) {
    // GetArchType hands back an owned descriptor, which the unique_ptr frees at the end of the
    // test.
    std::unique_ptr<WY_ARCH_TYPE> t(CVOZFile::GetArchType());
    EXPECT_EQ(t->extensions, std::vector<std::string>{"Z"});
    EXPECT_EQ(t->className, "CVOZFile");
    std::unique_ptr<CWYArchive> a(t->create());
    // Only the two bits named in the trailing comment may be set, so any other capability makes
    // this fail.
    EXPECT_EQ(a->GetCapabilities(), 0x012u);  // extract, test
}

// compress -b10 .. -b16 (-b9 output of the installed compress cannot be read
// back by any tool, so it is covered by the decoder's own tests).
TEST(ZFile, ExtractsWhatCompressWrote) {
    if (!HaveTool("compress")) GTEST_SKIP() << "compress not installed";
    TempDir tmp;
    const std::string data = Mixed();
    WriteFile(tmp / "src/data.bin", data);
    // Each width from 10 to 16 gets its own .Z file and its own output directory, so results from
    // one width cannot mask another.
    for (int bits = 10; bits <= 16; ++bits) {
        SCOPED_TRACE("-b" + std::to_string(bits));
        std::string z = tmp / ("data" + std::to_string(bits) + ".bin.Z");
        ASSERT_EQ(Shell("compress -c -b" + std::to_string(bits) + " '" + tmp / "src/data.bin" + "' > '" + z + "'"), 0);
        auto o = List(z);
        ASSERT_EQ(o->archive->GetFileCount(), 1u);
        CWYItem* item = o->archive->GetFile(0);
        // The listed name is the archive file name with the .Z suffix dropped, e.g. data12.bin.Z
        // lists as data12.bin.
        EXPECT_EQ(item->name, "data" + std::to_string(bits) + ".bin");
        // At listing, the unpacked size must be reported as unknown, while packedSize must equal
        // the .Z file's size on disk.
        EXPECT_EQ(item->size, WY_SIZE_UNKNOWN);
        EXPECT_EQ(item->packedSize, static_cast<std::uint64_t>(WY_GetFileSize(z)));
        std::string out = tmp / ("out" + std::to_string(bits));
        o->Extract(out);
        EXPECT_FALSE(o->archive->IsError());
        EXPECT_TRUE(o->fb.errors.empty());
        // This uses == inside EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print both
        // strings of several hundred kilobytes.
        EXPECT_TRUE(ReadFile(out + "/data" + std::to_string(bits) + ".bin") == data);
        EXPECT_TRUE(o->fb.ProgressInRange());
    }
}

// The narrowest width: codes stay 9 bits wide once the table is full.  (On
// longer input the compress program's -b9 output goes wrong after that
// point for every reader, itself included; this input stops short of it.)
TEST(ZFile, ReadsNineBitStreams) {
    if (!HaveTool("compress")) GTEST_SKIP() << "compress not installed";
    TempDir tmp;
    std::string text;
    // Appends until the text holds at least 1300 characters; resize then trims it to exactly 1300,
    // keeping the input short as the comment above requires.
    for (int i = 0; text.size() < 1300; ++i) text += "entry " + std::to_string(i * 37 % 101) + " of a short text; ";
    text.resize(1300);
    WriteFile(tmp / "t.txt", text);
    ASSERT_EQ(Shell("compress -c -b9 '" + tmp / "t.txt" + "' > '" + tmp / "t.txt.Z" + "'"), 0);
    auto o = List(tmp / "t.txt.Z");
    o->Extract(tmp / "out");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "out/t.txt"), text);
}

TEST(ZFile, SharedFixturesMatchTheCompressProgram) {
    const char* fixtures[] = {"z/commons-compress/bla.tar.Z", "z/libarchive/test_expand.Z",
                              "z/sharpcompress/large_test.txt.Z", "z/unarc-rs/LICENSE.Z"};
    TempDir tmp;
    for (const char* rel : fixtures) {
        SCOPED_TRACE(rel);
        std::string path = Fixture(rel);
        // The skip sits inside the loop, so one absent fixture skips the rest of the test,
        // including the name check at the end.
        if (!Exists(path)) GTEST_SKIP() << "fixtures not present";
        auto o = List(path);
        ASSERT_EQ(o->archive->GetFileCount(), 1u);
        std::string name = o->archive->GetFile(0)->name;
        std::string out = tmp / rel;
        o->Extract(out);
        EXPECT_FALSE(o->archive->IsError());
        // Bytes are compared with `compress -d` output only when that tool is installed; otherwise
        // only the absence of an error is checked.
        if (HaveTool("compress")) {
            RunResult r = testsupport::Run({"compress", "-d", "-c"}, "", ReadFile(path));
            EXPECT_TRUE(ReadFile(out + "/" + name) == r.out);
        }
    }
    // Reopens one fixture to pin the naming rule: bla.tar.Z lists as bla.tar.
    auto o = List(Fixture("z/commons-compress/bla.tar.Z"));
    EXPECT_EQ(o->archive->GetFile(0)->name, "bla.tar");
}

TEST(ZFile, BrokenFilesGiveClearErrors) {
    TempDir tmp;
    std::string good = tmp / "good.Z";
    if (!HaveTool("compress")) GTEST_SKIP() << "compress not installed";
    WriteFile(tmp / "plain.txt", Mixed());
    ASSERT_EQ(Shell("compress -c '" + tmp / "plain.txt" + "' > '" + good + "'"), 0);
    std::string goodData = ReadFile(good);

    struct Case {
        const char* what;
        std::string content;
        bool listFails;    // refused at listing
        bool extractFails; // refused at extraction
        std::string output;
    };
    // listFails means the listing sets the error, yields no items and reports one error. Otherwise
    // extraction runs, and extractFails decides whether exactly one error or none is reported.
    const Case cases[] = {
        {"not compress data", "hello world", true, false, ""},
        {"only the header", std::string("\x1f\x9d\x90", 3), false, false, ""},
        {"two bytes", std::string("\x1f\x9d", 2), false, true, ""},
        {"maxbits 17", std::string("\x1f\x9d\x91\x41\x00", 5), false, true, ""},
        {"garbage codes", std::string("\x1f\x9d\x90", 3) + RandomBytes(5000, 11), false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case description doubles as the file name, so a case that extracts writes its output
        // under c.what with the .Z suffix dropped.
        std::string path = tmp / (std::string(c.what) + ".Z");
        WriteFile(path, c.content);
        auto o = List(path);
        EXPECT_EQ(o->archive->IsError() != 0, c.listFails);
        if (c.listFails) {
            EXPECT_EQ(o->archive->GetFileCount(), 0u);
            EXPECT_EQ(o->fb.errors.size(), 1u);
            continue;
        }
        std::string out = tmp / (std::string("out-") + c.what);
        o->Extract(out);
        EXPECT_EQ(o->archive->IsError() != 0, c.extractFails);
        EXPECT_EQ(o->fb.errors.size(), c.extractFails ? 1u : 0u);
        if (!c.extractFails) {
            // For "only the header", listing and extraction both succeed, and the expected output
            // is an empty file.
            EXPECT_EQ(ReadFile(out + "/" + std::string(c.what)), c.output);
        } else {
            // A failed extraction must leave the output tree empty instead of a partly written
            // file.
            EXPECT_TRUE(TreeDigest(out).empty()) << "partial output left";
        }
    }

    // A stream cut short gives what the compress program gives for it.
    std::string cut = tmp / "cut.Z";
    // Keeps the first half of the good stream. The check then asks only that the extracted file
    // equal what `compress -d` prints for the same bytes; the archive's error state is not checked
    // here.
    WriteFile(cut, goodData.substr(0, goodData.size() / 2));
    auto o = List(cut);
    o->Extract(tmp / "cutout");
    RunResult r = testsupport::Run({"compress", "-d", "-c"}, "", goodData.substr(0, goodData.size() / 2));
    EXPECT_TRUE(ReadFile(tmp / "cutout/cut") == r.out);
}
