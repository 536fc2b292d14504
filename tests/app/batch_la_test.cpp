// The batch commands on the types read and written through libarchive, end
// to end: the real corvane program as a child process creates a .7z and a
// .tar.xz, adds to them, lists, tests and extracts them, and reports damage
// with the "archive reported an error" status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using batchtest::Corvane;
using batchtest::Q;
const bool g_envReady = (batchtest::Env(), true);

TEST(BatchLa, CreateAddListTestExtract) {
    for (const char* name : {"pack.7z", "pack.tar.xz", "pack.tar.zst", "pack.tar.bz2"}) {
        SCOPED_TRACE(name);
        TempDir work;
        WriteFile(work / "src/a.txt", "alpha\n");
        WriteFile(work / "src/sub/b.bin", RandomBytes(50000, 4));
        WriteFile(work / "src/c.txt", "gamma\n");
        const std::string archive = work / name;
        RunResult r = Corvane({"--add", archive, "--level", "3", "--base", work / "src", "--recurse",
                               work / "src/a.txt", work / "src/sub"}, work.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        r = Corvane({"--add", archive, "--base", work / "src", work / "src/c.txt"}, work.path());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

        r = Corvane({"--list", archive});
        EXPECT_EQ(r.exitCode, 0);
        for (const char* entry : {"a.txt", "sub/b.bin", "c.txt"})
            EXPECT_NE(r.out.find(entry), std::string::npos) << entry << "\n" << r.out;
        r = Corvane({"--test", archive});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

        r = Corvane({"--extract", archive, "--to", work / "out"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(ReadFile(work / "out/a.txt"), "alpha\n");
        EXPECT_EQ(ReadFile(work / "out/c.txt"), "gamma\n");
        EXPECT_EQ(ReadFile(work / "out/sub/b.bin"), RandomBytes(50000, 4));

        // Damage: --test says so with status 1.
        std::string bytes = ReadFile(archive);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        WriteFile(archive, bytes);
        r = Corvane({"--test", archive});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    }
}

TEST(BatchLa, SingleCompressedFileAndRefusedAdd) {
    TempDir work;
    WriteFile(work / "notes.txt", std::string(100000, 'n'));
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && xz -k notes.txt"), 0);
    RunResult r = Corvane({"--list", work / "notes.txt.xz"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("100000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("notes.txt"), std::string::npos) << r.out;
    r = Corvane({"--extract", work / "notes.txt.xz", "--to", work / "out"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(work / "out/notes.txt"), std::string(100000, 'n'));
    // A single compressed file is not an archive one adds to.
    r = Corvane({"--add", work / "notes.txt.xz", work / "notes.txt"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
}

// Encrypted 7z (libarchive cannot decrypt it): the run says so in words,
// whatever password is given, and never calls the archive corrupt.
TEST(BatchLa, EncryptedSevenZipIsNamedAsSuch) {
    TempDir work;
    WriteFile(work / "f.txt", "secret\n");
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && 7zz a -bd -psecret e.7z f.txt >/dev/null && "
                    "7zz a -bd -psecret -mhe=on h.7z f.txt >/dev/null"), 0);
    for (const char* password : {"", "secret", "wrong"}) {
        SCOPED_TRACE(password);
        std::vector<std::string> extra;
        if (*password) extra = {"--password", password};
        auto run = [&](std::vector<std::string> args) {
            args.insert(args.end(), extra.begin(), extra.end());
            return Corvane(args, work.path());
        };
        RunResult r = run({"--test", work / "e.7z"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("encrypted, and Corvane cannot decrypt"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Corrupt"), std::string::npos) << r.err;
        r = run({"--extract", work / "e.7z", "--to", work / "out"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("encrypted, and Corvane cannot decrypt"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(work / "out/f.txt"));
        r = run({"--list", work / "h.7z"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("list of files is encrypted"), std::string::npos) << r.err;
    }
}

}  // namespace
