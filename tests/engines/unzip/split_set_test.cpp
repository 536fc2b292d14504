// Names and reading of byte-split pieces (name.zip.001, name.zip.002, ...).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "engines/unzip/split_set.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

TEST(SplitSet, PieceNames) {
    struct {
        const char* path;
        const char* first;  // "" when the name is no piece's
    } cases[] = {
        {"x.zip.001", "x.zip.001"},
        {"dir/x.zip.012", "dir/x.zip.001"},
        {"x.zip.0003", "x.zip.0001"},
        {"backup.001", "backup.001"},
        {"x.zip", ""},
        {"x.z01", ""},
        {"x.zip.01", ""},
        {"x.zip.00a", ""},
        {"dir.001/x", ""},
        {".001", ""},
        {"dir/.001", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wyunzip::ByteSplitFirstPart(c.path), c.first) << c.path;
    EXPECT_EQ(wyunzip::ByteSplitPartName("x.zip.001", 11), "x.zip.012");
    EXPECT_EQ(wyunzip::ByteSplitPartName("x.zip.001", 999), "x.zip.1000");
}

// The pieces read as one file from whichever is named, reads across their
// joins; a missing piece ends the set and is reported as one that may follow.
TEST(SplitSet, JoinedPieces) {
    TempDir t;
    WriteFile(t / "s.zip.001", "abcd");
    WriteFile(t / "s.zip.002", "efgh");
    WriteFile(t / "s.zip.003", "ij");
    WriteFile(t / "plain.zip", "whole");
    wyunzip::JoinedFile f;
    for (const char* name : {"s.zip.001", "s.zip.003"}) {
        ASSERT_EQ(f.Open(t / name), 0) << name;
        EXPECT_TRUE(f.IsByteSplit());
        EXPECT_EQ(f.Size(), 10u);
        EXPECT_FALSE(f.MayContinue());  // the last piece is shorter than the first
        char buf[16] = {};
        EXPECT_EQ(f.ReadAt(2, buf, 7), 7u);
        EXPECT_EQ(std::string(buf, 7), "cdefghi");
        EXPECT_EQ(f.ReadAt(8, buf, 16), 2u);
        EXPECT_EQ(f.ReadAt(10, buf, 16), 0u);
    }
    ASSERT_EQ(f.Open(t / "plain.zip"), 0);
    EXPECT_FALSE(f.IsByteSplit());
    EXPECT_EQ(f.Size(), 5u);
    ASSERT_EQ(::unlink((t / "s.zip.002").c_str()), 0);
    ASSERT_EQ(f.Open(t / "s.zip.003"), 0);
    EXPECT_EQ(f.Size(), 4u);
    EXPECT_TRUE(f.MayContinue());
    EXPECT_EQ(f.NextPiece(), 2u);
    EXPECT_NE(f.Open(t / "missing.zip"), 0);
}

}  // namespace
