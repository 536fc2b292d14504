// Zip archives cut into byte-split pieces (7zz a -v100k: name.zip.001,
// name.zip.002, ...) through the batch commands: read as one archive from
// whichever piece is named, refused for changes, and a missing piece asked
// for (which in a batch run without a terminal ends the run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app/batch_support.h"

using namespace testsupport;
using batchtest::Corvane;
using batchtest::Q;

namespace {

TEST(BatchZipPieces, ReadAsOneArchive) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz not installed";
    TempDir t;
    WriteFile(t / "d/r.bin", RandomBytes(250000, 7));
    WriteFile(t / "d/sub/a.txt", "alpha\n");
    ASSERT_EQ(Shell("cd " + Q(t / "d") + " && 7zz a -bso0 -tzip -mx=0 -v100k ../set.zip r.bin sub/a.txt"), 0);
    ASSERT_TRUE(Exists(t / "set.zip.003"));
    ASSERT_FALSE(Exists(t / "set.zip.004"));

    for (const char* piece : {"set.zip.001", "set.zip.002", "set.zip.003"}) {
        SCOPED_TRACE(piece);
        RunResult list = Corvane({"--list", t / piece});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find("250000\t"), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("sub/a.txt"), std::string::npos) << list.out;
        RunResult test = Corvane({"--test", t / piece});
        EXPECT_EQ(test.exitCode, 0) << test.err;
    }
    RunResult x = Corvane({"--extract", t / "set.zip.002", "--to", t / "out"});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(ReadFile(t / "out/r.bin"), ReadFile(t / "d/r.bin"));
    EXPECT_EQ(ReadFile(t / "out/sub/a.txt"), "alpha\n");

    // The pieces are read, never rewritten.
    RunResult del = Corvane({"--delete", t / "set.zip.001", "sub/a.txt"});
    EXPECT_EQ(del.exitCode, 2) << del.err;
    RunResult add = Corvane({"--add", t / "set.zip.001", t / "d/sub/a.txt"});
    EXPECT_EQ(add.exitCode, 2) << add.err;

    // A missing piece, in the middle or at the end, is asked for; without a
    // terminal nobody can supply it.
    for (const char* gone : {"set.zip.002", "set.zip.003"}) {
        SCOPED_TRACE(gone);
        ASSERT_EQ(::rename((t / gone).c_str(), (t / "aside").c_str()), 0);
        RunResult missing = Corvane({"--extract", t / "set.zip.001", "--to", t / "out2"});
        EXPECT_EQ(missing.exitCode, 3) << missing.err;
        EXPECT_NE(missing.err.find(std::string("Disk ") + gone[10]), std::string::npos) << missing.err;
        EXPECT_FALSE(Exists(t / "out2/r.bin"));
        ASSERT_EQ(::rename((t / "aside").c_str(), (t / gone).c_str()), 0);
    }
}

}  // namespace
