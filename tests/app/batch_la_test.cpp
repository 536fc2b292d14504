// The batch commands on the types read and written through libarchive, end
// to end: the real corvane program as a child process creates a .7z and a
// .tar.xz, adds to them, lists, tests and extracts them, and reports damage
// with the "archive reported an error" status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

// A compressed tar is extracted in the walk that lists it, and its check
// comes only at the end of that walk.  What the run did when it listed
// first must still hold: existing files kept on request, a link leading
// out refused by name with the folder made only for it taken away again;
// and at damage nothing extracted stays and every existing file is as it
// was, while files that replace existing ones go in once all is checked.
TEST(BatchLa, CompressedTarExtractedAsItIsListed) {
    TempDir work;
    auto leftovers = [](const std::string& folder) {
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind(".cvz-", 0) == 0) found += entry.path().filename().string() + " ";
        return found;
    };
    WriteFile(work / "src/a.txt", "alpha\n");
    WriteFile(work / "src/keep/k.txt", "kilo\n");
    WriteFile(work / "src/z.txt", "zulu\n");
    MakeDirs(work / "src/sub");
    ASSERT_EQ(Shell("cd " + Q(work / "src") + " && ln -s ../../outside sub/evil && ln a.txt h.txt && "
                    "tar --zstd -cf ../t.tar.zst a.txt keep/k.txt sub/evil h.txt z.txt"), 0);
    WriteFile(work / "out/a.txt", "mine\n");
    RunResult r = Corvane({"--extract", work / "t.tar.zst", "--to", work / "out", "--skip-existing"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("sub/evil"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("link leading outside"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(work / "out/a.txt"), "mine\n");
    EXPECT_EQ(ReadFile(work / "out/keep/k.txt"), "kilo\n");
    EXPECT_EQ(ReadFile(work / "out/z.txt"), "zulu\n");
    EXPECT_FALSE(Exists(work / "out/sub"));

    // Replacing: the file and the hard link to it both hold the entry.
    r = Corvane({"--extract", work / "t.tar.zst", "--to", work / "out", "--overwrite"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the link leading out, again
    EXPECT_EQ(ReadFile(work / "out/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(work / "out/h.txt"), "alpha\n");
    struct stat a {}, h {};
    ASSERT_EQ(::stat((work / "out/a.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((work / "out/h.txt").c_str(), &h), 0);
    EXPECT_EQ(a.st_ino, h.st_ino);
    EXPECT_EQ(leftovers(work / "out"), "");

    // Damage inside the big middle entry's data, found at the stream's end.
    WriteFile(work / "src/c.bin", RandomBytes(400000, 7));
    ASSERT_EQ(Shell("cd " + Q(work / "src") + " && tar -cJf ../d.tar.xz a.txt keep c.bin z.txt"), 0);
    std::string bytes = ReadFile(work / "d.tar.xz");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteFile(work / "d.tar.xz", bytes);
    WriteFile(work / "damaged/a.txt", "mine\n");
    r = Corvane({"--extract", work / "d.tar.xz", "--to", work / "damaged", "--overwrite"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("removed again"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(work / "damaged/a.txt"), "mine\n");
    for (const char* gone : {"keep", "c.bin", "z.txt"}) EXPECT_FALSE(Exists(work / (std::string("damaged/") + gone))) << gone;
    EXPECT_EQ(leftovers(work / "damaged"), "");

    // Not an archive at all.
    WriteFile(work / "junk.tar.xz", std::string(5000, 'j'));
    r = Corvane({"--extract", work / "junk.tar.xz", "--to", work / "junk"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("not appear to be a valid archive"), std::string::npos) << r.err;
}

// Folder entries get their stored time and mode once their files are in,
// whether the archive is extracted in its listing walk or after it.
TEST(BatchLa, FolderTimesAndModes) {
    TempDir work;
    WriteFile(work / "src/priv/secret.txt", "s\n");
    WriteFile(work / "src/pub/open.txt", "o\n");
    ASSERT_EQ(Shell("cd " + Q(work / "src") + " && chmod 700 priv && chmod 755 pub && "
                    "touch -d 2001-02-03T04:05:06Z priv pub && "
                    "tar --zstd -cf ../f.tar.zst priv pub && 7zz a -bso0 ../f.7z priv pub"), 0);
    for (const char* name : {"f.tar.zst", "f.7z"}) {
        SCOPED_TRACE(name);
        const std::string out = work / (std::string("out-") + name);
        RunResult r = Corvane({"--extract", work / name, "--to", out});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(out + "/priv/secret.txt"), "s\n");
        for (const auto& [folder, mode] : {std::pair<const char*, mode_t>{"priv", 0700}, {"pub", 0755}}) {
            struct stat st {};
            ASSERT_EQ(::stat((out + "/" + folder).c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 0777, mode) << folder;
            EXPECT_EQ(st.st_mtime, 981173106) << folder;
        }
    }
}

// Every kind of single compressed file extracts its one item, through our
// own decoder or, for the legacy lz4 frames it leaves, libarchive's reader.
TEST(BatchLa, SingleCompressedFilesOfEveryKind) {
    struct Kind { const char* tool; const char* command; const char* ext; };
    const Kind kinds[] = {
        {"xz", "xz -c", "xz"},         {"bzip2", "bzip2 -c", "bz2"},   {"zstd", "zstd -q -c", "zst"},
        {"lz4", "lz4 -q -c", "lz4"},   {"lz4", "lz4 -q -l -c", "lz4"}, {"lzip", "lzip -c", "lz"},
        {"lzma", "lzma -c", "lzma"},
    };
    const std::string content = RandomBytes(70000, 3) + std::string(70000, 'r');
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.command);
        if (!HaveTool(k.tool)) continue;
        TempDir work;
        WriteFile(work / "data.bin", content);
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + k.command + " data.bin > data.bin." + k.ext), 0);
        const std::string archive = work / (std::string("data.bin.") + k.ext);
        RunResult r = Corvane({"--extract", archive, "--to", work / "out"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadFile(work / "out/data.bin") == content);
    }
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
