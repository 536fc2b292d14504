// Batch extraction when one entry of an archive cannot be extracted: a link
// leading out of the destination, a hard link to nothing, damaged data.
// Whatever the format, the entry is named on stderr, the good entries
// around it are extracted, no window question is printed, and the run ends
// with 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_support.h"

using namespace testsupport;
using batchtest::Corvane;
using batchtest::Q;

namespace {

// Flips one byte of `file` at the first place `marker` occurs (plus `skip`);
// false when the marker is not there.
bool Damage(const std::string& file, const std::string& marker, std::size_t skip = 0) {
    std::string bytes = ReadFile(file);
    std::size_t at = bytes.find(marker);
    if (at == std::string::npos || at + skip >= bytes.size()) return false;
    bytes[at + skip] = static_cast<char>(bytes[at + skip] ^ 0x20);
    WriteFile(file, bytes);
    return true;
}

std::string Lines(const std::string& stem, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += stem + " line " + std::to_string(i) + "\n";
    return text;
}

struct Case {
    const char* name;
    std::vector<const char*> tools;
    // Makes the archive in `dir` from the files in dir/src; returns its name.
    std::function<std::string(const TempDir& dir)> make;
    std::string bad;                                          // as stderr names it
    std::vector<std::pair<std::string, std::string>> good;   // extracted name => content
    std::string reason;                                       // part of the stderr line
    bool leavesNothing = true;                                // no file of the bad entry stays
};

TEST(BatchEntryFailures, TheRestIsExtractedAndTheEntryNamed) {
    const std::string a = "alpha\n", b = "bravo\n";
    const std::string bigA = Lines("alpha", 3000), bigB = Lines("bravo", 3000), bigC = Lines("charlie", 3000);
    const std::vector<Case> cases = {
        {"tar symbolic link leading out", {"tar"},
         [](const TempDir& d) {
             EXPECT_EQ(Shell("cd " + Q(d / "src") + " && ln -s ../../outside evil && tar -cf ../t.tar a.txt evil b.txt"), 0);
             return std::string("t.tar");
         },
         "evil", {{"a.txt", a}, {"b.txt", b}}, "link leading outside"},
        {"tar hard link to an entry not there", {"python3"},
         [](const TempDir& d) {
             WriteFile(d / "mk.py",
                       "import tarfile\n"
                       "t = tarfile.open('t.tar', 'w')\n"
                       "t.add('src/a.txt', 'a.txt')\n"
                       "i = tarfile.TarInfo('hl'); i.type = tarfile.LNKTYPE; i.linkname = 'missing.txt'\n"
                       "t.addfile(i)\n"
                       "t.add('src/b.txt', 'b.txt')\n"
                       "t.close()\n");
             EXPECT_EQ(testsupport::Run({"python3", "mk.py"}, d.path()).exitCode, 0);
             return std::string("t.tar");
         },
         "hl", {{"a.txt", a}, {"b.txt", b}}, "Cannot create"},
        {"cpio symbolic link leading out", {"bsdtar"},
         [](const TempDir& d) {
             EXPECT_EQ(Shell("cd " + Q(d / "src") +
                             " && ln -s /etc/passwd evil && bsdtar --format newc -cf ../x.cpio a.txt evil b.txt"),
                       0);
             return std::string("x.cpio");
         },
         "evil", {{"a.txt", a}, {"b.txt", b}}, "link leading outside"},
        {"7z damaged entry", {"7zz"},
         [&](const TempDir& d) {
             WriteFile(d / "src/c.txt", bigC);
             EXPECT_EQ(Shell("cd " + Q(d / "src") + " && 7zz a -bso0 -m0=Copy -ms=off ../x.7z a.txt c.txt b.txt"), 0);
             return Damage(d / "x.7z", "charlie line 1000") ? std::string("x.7z") : std::string();
         },
         "c.txt", {{"a.txt", a}, {"b.txt", b}}, "Corrupt"},
        {"cab damaged data", {"gcab"},
         [&](const TempDir& d) {
             WriteFile(d / "src/a.txt", bigA);
             WriteFile(d / "src/b.txt", bigB);
             WriteFile(d / "src/c.txt", bigC);
             // One folder: the damage is in the last entry's own blocks.
             EXPECT_EQ(Shell("cd " + Q(d / "src") + " && gcab -n -c ../x.cab a.txt b.txt c.txt"), 0);
             return Damage(d / "x.cab", "charlie line 2500") ? std::string("x.cab") : std::string();
         },
         "c.txt", {{"a.txt", bigA}, {"b.txt", bigB}}, "Corrupt"},
        {"rar damaged stored entry", {},
         [](const TempDir& d) {
             WriteFile(d / "x.rar", ReadFile(Fixture("rar/rarfile/rar3-subdirs.rar")));
             return Damage(d / "x.rar", "long fn\n") ? std::string("x.rar") : std::string();
         },
         "sub/with space/long fn.txt", {{"sub/dir1/file1.txt", "file1\n"}, {"sub/dir2/file2.txt", "file2\n"}},
         "Corrupt"},
        {"ace damaged stored entry", {},
         [](const TempDir& d) {
             WriteFile(d / "x.ace", ReadFile(Fixture("ace/sharpcompress/Ace.store.ace")));
             // Well inside test.exe's data, the first file stored.
             return Damage(d / "x.ace", "test.exe", 20000) ? std::string("x.ace") : std::string();
         },
         // Like unzip, the ace reader keeps what a CRC failure leaves.
         "exe/test.exe", {{"jpg/test.jpg", "*"}, {"Tect.txt.txt", "*"}}, "Corrupt", false},
        {"arj damaged entry", {"arj"},
         [&](const TempDir& d) {
             WriteFile(d / "src/c.txt", bigC);
             EXPECT_EQ(Shell("cd " + Q(d / "src") + " && arj a -y -m0 ../x.arj a.txt c.txt b.txt >/dev/null"), 0);
             return Damage(d / "x.arj", "charlie line 1000") ? std::string("x.arj") : std::string();
         },
         "c.txt", {{"a.txt", a}, {"b.txt", b}}, "Corrupt"},
        {"gzip damaged stream", {"gzip"},
         [&](const TempDir& d) {
             WriteFile(d / "src/c.txt", bigC);
             EXPECT_EQ(Shell("cd " + Q(d / "src") + " && gzip -c c.txt > ../c.txt.gz"), 0);
             std::string bytes = ReadFile(d / "c.txt.gz");
             bytes[bytes.size() - 6] = static_cast<char>(bytes[bytes.size() - 6] ^ 0xFF);  // the CRC
             WriteFile(d / "c.txt.gz", bytes);
             return std::string("c.txt.gz");
         },
         // The stream is written as it decodes; only its end tells of the damage.
         "c.txt", {}, "Corrupt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool have = true;
        for (const char* tool : c.tools) have = have && HaveTool(tool);
        if (!have) continue;
        TempDir d;
        WriteFile(d / "src/a.txt", a);
        WriteFile(d / "src/b.txt", b);
        const std::string archive = c.make(d);
        ASSERT_FALSE(archive.empty());
        RunResult x = Corvane({"--extract", d / archive, "--to", d / "out/in"});
        EXPECT_EQ(x.exitCode, 1) << x.err;
        EXPECT_NE(x.err.find(c.reason), std::string::npos) << x.err;
        EXPECT_NE(x.err.find(c.bad), std::string::npos) << x.err;
        EXPECT_EQ(x.err.find("continue"), std::string::npos) << x.err;
        for (const auto& [name, content] : c.good) {
            if (content == "*") {
                EXPECT_TRUE(Exists(d / ("out/in/" + name))) << name;
            } else {
                EXPECT_TRUE(ReadFile(d / ("out/in/" + name)) == content) << name;
            }
        }
        // Nothing of the bad entry stays, and nothing was written beside the destination.
        if (c.leavesNothing) {
            EXPECT_FALSE(Exists(d / ("out/in/" + c.bad)));
        }
        EXPECT_FALSE(Exists(d / "out/outside"));
    }
}

// An arj whose files and folder entries are garbled, extracted without the
// password: every garbled entry is refused, and the folders made for them go
// again; a folder that holds an extracted file, or that was there before,
// stays.
TEST(BatchEntryFailures, FoldersMadeOnlyForRefusedEntriesAreRemoved) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    TempDir d;
    WriteFile(d / "garbled/d1/d2/x.txt", "x\n");
    WriteFile(d / "garbled/e/y.txt", "y\n");
    WriteFile(d / "plain/keep/k.txt", "k\n");
    ASSERT_EQ(Shell("cd " + Q(d / "garbled") + " && arj a -a1 -r -y -gsecret ../g.arj >/dev/null && cd " +
                    Q(d / "plain") + " && arj a -y ../g.arj keep/k.txt >/dev/null"),
              0);
    MakeDirs(d / "out/e");  // there before the run
    RunResult x = Corvane({"--extract", d / "g.arj", "--to", d / "out"});
    EXPECT_EQ(x.exitCode, 1) << x.err;
    EXPECT_NE(x.err.find("d1/d2/x.txt"), std::string::npos) << x.err;
    EXPECT_EQ(ReadFile(d / "out/keep/k.txt"), "k\n");
    EXPECT_FALSE(Exists(d / "out/d1"));
    EXPECT_TRUE(Exists(d / "out/e"));
    EXPECT_FALSE(Exists(d / "out/e/y.txt"));

    // With the password every folder and file is there.
    RunResult y = Corvane({"--extract", d / "g.arj", "--to", d / "all", "--password", "secret"});
    EXPECT_EQ(y.exitCode, 0) << y.err;
    EXPECT_EQ(ReadFile(d / "all/d1/d2/x.txt"), "x\n");
    EXPECT_EQ(ReadFile(d / "all/e/y.txt"), "y\n");
}

}  // namespace
