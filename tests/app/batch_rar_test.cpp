// The batch commands on rar archives end to end: the real corvane program as
// a child process lists and extracts single archives and volume sets, and
// the results are checked against the names, sizes and CRCs that the
// fixtures' manifest records for them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using batchtest::Corvane;
const bool g_envReady = (batchtest::Env(), true);

struct Expected {
    std::uint64_t size = 0;
    std::string crc;  // upper-case hex; "" for folders
};
// By full name; folders end with '/', as the batch listing writes them.
using Contents = std::map<std::string, Expected>;

// The entry table the manifest gives under "### `rar/<rel>`":
//   | `name` | size | CRC32 | method | notes |   ("directory" in the notes)
Contents FromManifest(const std::string& rel) {
    // The whole manifest is read on every call, so each case pays for one full read of the file.
    std::istringstream in(ReadFile(Fixture("MANIFEST.md")));
    const std::string heading = "### `rar/" + rel + "`";
    std::string line;
    // This skips to the exact heading line. If the heading is absent, the loop reaches the end,
    // the function returns an empty map, and the caller's ASSERT_FALSE(want.empty()) reports the
    // case.
    while (std::getline(in, line) && line != heading) {
    }
    Contents contents;
    // rfind with position 0 acts as a starts-with test, so the table ends at the next "### "
    // heading and entries of the following archive are never read.
    while (std::getline(in, line) && line.rfind("### ", 0) != 0) {
        std::size_t open = line.find("| `");
        // Header and separator rows carry no "| `" opener, so only rows whose first cell is a
        // back-quoted name reach the parsing below.
        if (open == std::string::npos) continue;
        std::size_t close = line.find("` |", open + 3);
        if (close == std::string::npos) continue;
        std::vector<std::string> cells;
        // The cells after the name are split on '|'. For the row "| `a.txt` | 12 | 1A2B3C4D | m |
        // |" the loop yields " 12 ", " 1A2B3C4D ", " m " and "  ", which trim to four cells, the
        // last of them empty.
        std::istringstream rest(line.substr(close + 3));
        for (std::string cell; std::getline(rest, cell, '|');) {
            // A cell made only of blanks gets npos from find_first_not_of, so erase clears it. The
            // second erase then gets npos+1 == 0 and leaves the empty string, so no range error
            // occurs.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        // Size, CRC, method and notes are all needed. A shorter row is skipped rather than indexed
        // out of range.
        if (cells.size() < 4) continue;
        std::string name = line.substr(open + 3, close - open - 3);
        Expected e;
        e.size = std::stoull(cells[0]);
        // A directory row gets the trailing '/' that the listing and TreeDigest use for folders,
        // and keeps an empty CRC. A file row keeps the manifest's hex text, which must match
        // CrcOf's upper-case format exactly.
        if (cells[3].find("directory") != std::string::npos) name += '/';
        else e.crc = cells[1];
        // If a name appears twice in one table, the later row replaces the earlier one.
        contents[name] = e;
    }
    return contents;
}

// zlib's crc32 starting from 0 gives the standard CRC-32. The value fits in 32 bits, so "%08lX"
// yields exactly eight zero-padded upper-case digits, for example 0x1A2B printed as "00001A2B".
std::string CrcOf(const std::string& data) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX",
                  crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return buf;
}

// "SIZE\tPACKED\tTIME\tNAME" lines => NAME => SIZE.
std::map<std::string, std::uint64_t> ListedSizes(const std::string& out) {
    std::map<std::string, std::uint64_t> sizes;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // The name is everything after the last tab and the size is the first field. For
        // "12\t7\t2001-02-03 04:05:06\tsub/a.txt" this gives sub/a.txt => 12.
        std::size_t last = l.rfind('\t');
        // Every output line must hold a tab. A line without one fails the test but is skipped, so
        // the remaining lines are still compared.
        EXPECT_NE(last, std::string::npos) << l;
        if (last == std::string::npos) continue;
        sizes[l.substr(last + 1)] = std::stoull(l.substr(0, l.find('\t')));
    }
    return sizes;
}

// Each case is checked three ways: the listing against the manifest's names and sizes, --test for
// exit 0, and the extracted tree against the manifest's sizes and CRCs, including the folders that
// extraction creates implicitly.
TEST(BatchRar, ListAndExtractMatchTheManifest) {
    struct Case {
        std::string manifest;                // where the manifest describes the set
        std::vector<std::string> files;      // under rar/
        std::size_t open;                    // which of them is named on the command line
        std::string password = {};           // given with --password
    } cases[] = {
        {"rarfile/rar5-subdirs.rar", {"rarfile/rar5-subdirs.rar"}, 0},
        {"rarfile/rar3-subdirs.rar", {"rarfile/rar3-subdirs.rar"}, 0},
        {"rarfile/rar3-old.rar", {"rarfile/rar3-old.rar", "rarfile/rar3-old.r00", "rarfile/rar3-old.r01"}, 1},
        {"rarfile/rar5-vols.part1.rar",
         {"rarfile/rar5-vols.part1.rar", "rarfile/rar5-vols.part2.rar", "rarfile/rar5-vols.part3.rar"}, 2},
        // Encrypted data, and data the built-in decoder gets wrong: through unar.
        {"rarfile/rar202-comment-psw.rar", {"rarfile/rar202-comment-psw.rar"}, 0, "password"},
        {"sharpcompress/Rar2.multi.rar",
         {"sharpcompress/Rar2.multi.rar", "sharpcompress/Rar2.multi.r00", "sharpcompress/Rar2.multi.r01",
          "sharpcompress/Rar2.multi.r02", "sharpcompress/Rar2.multi.r03", "sharpcompress/Rar2.multi.r04",
          "sharpcompress/Rar2.multi.r05"},
         0},
    };
    // In two cases `open` names a volume other than the first, so the program has to find the
    // whole volume set from whichever volume it is given.
    for (const Case& c : cases) {
        const Contents want = FromManifest(c.manifest);
        ASSERT_FALSE(want.empty()) << c.manifest;
        TempDir dir, dest;
        // All files go into one flat folder under their base names, so the volumes of a set sit
        // next to each other whatever subfolder of rar/ they came from.
        for (const std::string& f : c.files)
            WriteFile(dir / f.substr(f.rfind('/') + 1), ReadFile(Fixture("rar/" + f)));
        const std::string archive = dir / c.files[c.open].substr(c.files[c.open].rfind('/') + 1);

        std::vector<std::string> password;
        if (!c.password.empty()) password = {"--password", c.password};
        // `with` appends --password only for cases that set one, so the same three commands serve
        // both encrypted and plain archives.
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), password.begin(), password.end());
            return args;
        };
        RunResult list = Corvane(with({"--list", archive}));
        EXPECT_EQ(list.exitCode, 0) << c.manifest << "\n" << list.err;
        std::map<std::string, std::uint64_t> listed = ListedSizes(list.out);
        std::map<std::string, std::uint64_t> wantSizes;
        // Folders carry size 0 from FromManifest, so the listing must also report 0 for each
        // folder it names.
        for (const auto& [name, e] : want) wantSizes[name] = e.size;
        EXPECT_EQ(listed, wantSizes) << c.manifest;

        RunResult t = Corvane(with({"--test", archive}));
        EXPECT_EQ(t.exitCode, 0) << c.manifest << "\n" << t.err;

        RunResult x = Corvane(with({"--extract", archive, "--to", dest.path()}));
        EXPECT_EQ(x.exitCode, 0) << c.manifest << "\n" << x.err;
        Contents got;
        for (const auto& [name, digest] : TreeDigest(dest.path())) {
            Expected e;
            // Only files are read back. A folder keeps size 0 and an empty CRC, so it can only
            // match a manifest folder.
            if (name.empty() || name.back() != '/') {
                std::string data = ReadFile(dest / name);
                e.size = data.size();
                e.crc = CrcOf(data);
            }
            got[name] = e;
        }
        // Folders that only hold entries are made without being listed.
        Contents onDisk = want;
        // Each slash in an entry name adds its parent folder. For "a/b/c.txt" this adds "a/" and
        // "a/b/". The slash + 1 < size test stops at a folder's own trailing slash. emplace leaves
        // entries that already exist, including listed folders, unchanged.
        for (const auto& [name, e] : want)
            for (std::size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
                 slash = name.find('/', slash + 1))
                onDisk.emplace(name.substr(0, slash + 1), Expected{});
        // Comparing counts first means any extra file or folder written by extraction fails the
        // case, not only a missing one.
        ASSERT_EQ(got.size(), onDisk.size()) << c.manifest;
        for (const auto& [name, e] : onDisk) {
            auto it = got.find(name);
            ASSERT_NE(it, got.end()) << c.manifest << ": " << name;
            // CRCs are compared for every entry. A folder written where the manifest has a file,
            // or the reverse, fails here because one side's CRC is empty.
            EXPECT_EQ(it->second.crc, e.crc) << c.manifest << ": " << name;
            if (!e.crc.empty()) {
                EXPECT_EQ(it->second.size, e.size) << c.manifest << ": " << name;
            }
        }
    }
}

TEST(BatchRar, MissingVolumeAbortsWithoutAPartialFile) {
    // Nobody can put the volume back in a batch run: the question is shown,
    // answered Cancel, and the run ends as aborted with nothing written.
    TempDir dir, dest;
    // Only the first two volumes are copied, so the extraction is expected to ask for a next
    // volume that is not there.
    for (const char* f : {"rar3-vols.part1.rar", "rar3-vols.part2.rar"})
        WriteFile(dir / f, ReadFile(Fixture(std::string("rar/rarfile/") + f)));
    RunResult x = Corvane({"--extract", dir / "rar3-vols.part1.rar", "--to", dest.path()});
    // Exit 3 is the aborted result described above, unlike the 1 that entry errors give elsewhere
    // in this file.
    EXPECT_EQ(x.exitCode, 3) << x.err;
    EXPECT_NE(x.err.find("next volume"), std::string::npos) << x.err;
    EXPECT_FALSE(Exists(dest / "vols/bigfile.txt"));
}

TEST(BatchRar, EncryptedHeadersNeedThePassword) {
    const std::string archive = Fixture("rar/rarfile/rar5-hpsw.rar");
    // Without the password the headers cannot be read, so listing must fail, and the message must
    // point the user to --password.
    RunResult bare = Corvane({"--list", archive});
    EXPECT_NE(bare.exitCode, 0);
    EXPECT_NE(bare.err.find("--password"), std::string::npos) << bare.err;
    RunResult list = Corvane({"--list", archive, "--password", "password"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(ListedSizes(list.out), (std::map<std::string, std::uint64_t>{{"stest1.txt", 2048}, {"stest2.txt", 2048}}));
    TempDir dest, ref;
    RunResult x = Corvane({"--extract", archive, "--to", dest.path(), "--password", "password"});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    // unar, run with the same password, gives the reference tree, and both trees are compared by
    // TreeDigest.
    ASSERT_EQ(testsupport::Run({"unar", "-q", "-D", "-o", ref.path(), "-p", "password", archive}).exitCode, 0);
    EXPECT_EQ(TreeDigest(dest.path()), TreeDigest(ref.path()));
}

TEST(BatchRar, WrongPasswordsAndDamageEndWithExitOne) {
    TempDir dir;
    // The entry's data in this archive appears as plain text in the file, so replacing its first
    // byte damages the data and leaves the headers intact, and --test is expected to name
    // helloworld.txt.
    std::string damaged = ReadFile(Fixture("rar/libarchive/test_read_format_rar5_stored.rar"));
    std::size_t at = damaged.find("hello libarchive");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = 'J';
    WriteFile(dir / "damaged.rar", damaged);
    struct Case {
        std::vector<std::string> args;
        const char* said;  // on stderr
    } cases[] = {
        // Each entry the password does not open is named.
        {{"--extract", Fixture("rar/rarfile/rar5-psw.rar"), "--to", dir / "out1", "--password", "wrong"},
         "Skipped (wrong password): stest2.txt"},
        {{"--extract", Fixture("rar/rarfile/rar202-comment-psw.rar"), "--to", dir / "out2", "--password", "wrong"},
         "Skipped (wrong password): FILE2.TXT"},
        {{"--test", Fixture("rar/rarfile/rar5-psw.rar"), "--password", "wrong"}, "stest1.txt"},
        {{"--test", dir / "damaged.rar"}, "helloworld.txt"},
    };
    for (const Case& c : cases) {
        RunResult r = Corvane(c.args);
        // Every case, wrong password or damage, must end with exit 1 and name the affected entry
        // on stderr.
        EXPECT_EQ(r.exitCode, 1) << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.args[1] << "\n" << r.err;
    }
    // Neither wrong-password extraction may leave any file in its destination.
    EXPECT_TRUE(TreeDigest(dir / "out1").empty());
    EXPECT_TRUE(TreeDigest(dir / "out2").empty());
}

TEST(BatchRar, GarbageIsNotAnArchive) {
    TempDir t;
    WriteFile(t / "x.rar", "not an archive at all");
    RunResult r = Corvane({"--list", t / "x.rar"});
    // A file with no archive signature gives exit 1, the message below and no listing on stdout.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("does not appear to be a valid archive"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    RunResult x = Corvane({"--extract", t / "x.rar", "--to", t / "out"});
    EXPECT_EQ(x.exitCode, 1);
    // Extraction of the same file must also leave its destination empty.
    EXPECT_TRUE(TreeDigest(t / "out").empty());
}

}  // namespace
