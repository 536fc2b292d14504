// The lzh handler: listing of the shared fixtures, of archives made here at
// header levels 0, 1 and 2, and of crafted damaged or hostile ones;
// extraction through lhasa or a stand-in that records its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/archive.h"
#include "formats/lha_file.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "formats/handler_test_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Recorder = HandlerRecorder;
using Opened = OpenedArchive<CVOLhaFile>;
// Each run is looked at on its own.
std::unique_ptr<Opened> List(const std::string& path) {
    auto o = ListWith<CVOLhaFile>(path);
    o->freshRuns = true;
    return o;
}

class LhaTest : public ::testing::Test {
protected:
    TempDir tmp;
    TempDir config;
    // Members are built in declaration order, so config exists before its path is exported as
    // XDG_CONFIG_HOME; each test therefore starts from its own empty configuration folder.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
    std::string log = tmp / "standin.log";
    void UseStandIn() {
        MakeDirs(tmp / "bin");
        // Writes a program named fake-lhasa into tmp/bin that records each of its runs in log.
        // Whatever WriteStandInProgram returns is stored under section "ST", key "lha", and
        // ReadStandInLog later reads the recorded runs back.
        WY_WriteProfileString("ST", "lha", WriteStandInProgram(tmp / "bin", "fake-lhasa", log));
    }
};

// ---- crafted headers ----

const std::string kDosStamp = Le16((3u << 11) | (4u << 5) | 3u) + Le16((40u << 9) | (1u << 5) | 2u);

// Reflected CRC-16 with polynomial 0xA001 and a zero start value, taken low bit first for each
// byte. The crafted headers use it for the entry data and for the level 2 header.
std::uint16_t Crc16(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// Builds a level 0 entry: size byte, checksum byte, then the body (method, packed and original
// size, both the data length since the data is stored as is, DOS stamp, attribute 0x20, level 0,
// name length, name, data CRC), then the data. For "cut.txt" the body is 29 bytes, the header 31.
std::string Level0(const std::string& name, const std::string& data, const std::string& method = "-lh0-") {
    std::string body = method + Le32(static_cast<std::uint32_t>(data.size())) +
                       Le32(static_cast<std::uint32_t>(data.size())) + kDosStamp + char(0x20) + char(0) +
                       char(name.size()) + name + Le16(Crc16(data));
    // The checksum is the low byte of the sum of the body bytes; the size and checksum bytes
    // themselves are not counted, and the size byte gives the body length only.
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return std::string{char(body.size()), char(sum & 0xFF)} + body + data;
}

// Level 1 with extended headers given as (type, data) pairs.
std::string Level1(const std::string& name, const std::string& data,
                   const std::vector<std::pair<int, std::string>>& ext, const std::string& method = "-lh0-") {
    std::string exts;
    std::vector<std::string> blocks;
    // Each extended block is its type byte followed by its payload.
    for (auto& [type, payload] : ext) blocks.push_back(std::string(1, char(type)) + payload);
    // Each block is followed by the size of the next one (0 after the last).
    for (std::size_t i = 0; i < blocks.size(); ++i)
        exts += blocks[i] + Le16(i + 1 < blocks.size() ? static_cast<unsigned>(blocks[i + 1].size() + 2) : 0);
    // The size of the first block goes in the base header. A size counts the type byte, the
    // payload and the two-byte size field after them, hence +2. For example, {0x54, Le32(1)} is a
    // 5-byte block, so first is 7 and the block is followed by 0.
    const unsigned first = blocks.empty() ? 0 : static_cast<unsigned>(blocks[0].size() + 2);
    // At level 1 the packed size covers the extended blocks as well as the data, which is why
    // ListsCraftedLevels expects packedSize 3 for "abc". The body ends with OS byte 'U' and the
    // first block size, so the checksum does not cover exts.
    std::string body = method + Le32(static_cast<std::uint32_t>(data.size() + exts.size())) +
                       Le32(static_cast<std::uint32_t>(data.size())) + kDosStamp + char(0x20) + char(1) +
                       char(name.size()) + name + Le16(Crc16(data)) + 'U' + Le16(first);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return std::string{char(body.size()), char(sum & 0xFF)} + body + exts + data;
}

// Level 2 with a header CRC, file name and folder extended headers.
std::string Level2(const std::string& folder, const std::string& name, const std::string& data,
                   std::uint32_t unixTime, bool breakCrc = false) {
    // Block 0 is the header CRC block with a zero placeholder, block 1 the file name, block 2 the
    // folder if one is given. Folders use 0xFF as separator, so "l2\xFF" lists as "l2/".
    std::vector<std::string> blocks{std::string(1, char(0)) + Le16(0), std::string(1, char(1)) + name};
    if (!folder.empty()) blocks.push_back(std::string(1, char(2)) + folder);
    std::string exts;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        exts += blocks[i] + Le16(i + 1 < blocks.size() ? static_cast<unsigned>(blocks[i + 1].size() + 2) : 0);
    // Offsets: 0-1 total header size, 2-6 method, 7-10 packed, 11-14 original size, 15-18 Unix
    // time, 19 attribute, 20 level, 21-22 data CRC, 23 OS, 24-25 first block size, 26 first block
    // type, 27-28 its CRC field. Unlike level 1, the packed size counts the data alone.
    std::string h = Le16(0) + "-lh0-" + Le32(static_cast<std::uint32_t>(data.size())) +
                    Le32(static_cast<std::uint32_t>(data.size())) + Le32(unixTime) + char(0x20) + char(2) +
                    Le16(Crc16(data)) + 'U' + Le16(static_cast<unsigned>(blocks[0].size() + 2)) + exts;
    // The total size, which covers every header byte including the extended blocks, is written
    // before the CRC is taken, because the CRC spans the whole header with only its own field
    // still zero.
    const std::string size = Le16(static_cast<unsigned>(h.size()));
    h[0] = size[0];
    h[1] = size[1];
    // breakCrc flips the lowest bit, so the stored CRC no longer matches; DamagedHeaders expects
    // message 401 and nothing listed for that case.
    std::string crc = Le16(Crc16(h) ^ (breakCrc ? 1 : 0));
    h[27] = crc[0];  // the CRC field of the first extended header
    h[28] = crc[1];
    return h + data;
}

// Five entries of all three levels in one file, ended by a single zero byte. Level 0 backslashes
// become slashes, level 1 folder blocks (0x02) use 0xFF separators, an empty level 1 name is taken
// from block 0x01, and -lhd- marks a folder.
TEST_F(LhaTest, ListsCraftedLevels) {
    const std::string ff = "\xFF";
    WriteFile(tmp / "c.lzh", Level0("dos\\name.txt", "hello") +
                                 Level1("one.txt", "abc", {{0x02, "l1" + ff + "dir" + ff}, {0x54, Le32(1600000000)}}) +
                                 Level1("", "", {{0x01, "named.txt"}, {0x50, Le16(0100644)}}) +
                                 Level0("folder\\", "", "-lhd-") + Level2("l2" + ff, "two.txt", "xyz!", 1700000000) +
                                 std::string(1, '\0'));
    auto o = List(tmp / "c.lzh");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_EQ(o->Entries(), (std::vector<std::string>{"dos/name.txt 5", "l1/dir/one.txt 3", "named.txt 0", "folder/",
                                                      "l2/two.txt 4"}));
    const auto& items = o->archive->GetItems();
    // kDosStamp packs the time 3:04 with seconds 3*2=6, and the date as year 1980+40=2020, month
    // 1, day 2. The expected value is built from those fields as local time.
    EXPECT_EQ(items[0]->time.GetTime(), CWYTime(2020, 1, 2, 3, 4, 6, -1).GetTime());  // DOS: local time
    // Block 0x54 holds Unix time 1600000000, which replaces the DOS stamp of the same entry.
    EXPECT_EQ(items[1]->time.GetTime(), 1600000000);                               // Unix time wins
    EXPECT_EQ(items[1]->packedSize, 3u);  // extended headers are not data
    EXPECT_EQ(items[4]->time.GetTime(), 1700000000);
}

TEST_F(LhaTest, DamagedHeaders) {
    std::string badSum = Level0("a.txt", "hello");
    // Raising the checksum byte by one makes the second entry fail its sum while the first still
    // lists, hence 1 listed.
    badSum[1] = static_cast<char>(badSum[1] + 1);
    std::string level3 = Level0("a.txt", "hello");
    level3[22] = 3;  // the level byte
    // The first block size sits just before the extended block and the data. The data takes the
    // last 5 bytes, the block the 7 before them (type, Le32, next size 0), and the size field the
    // 2 before those, so size-5-7-2 is its low byte.
    std::string tinyExt = Level1("a.txt", "hello", {{0x54, Le32(1)}});
    tinyExt[tinyExt.size() - 5 - 7 - 2] = 1;  // first extended header size 1: cannot be
    std::string sum;  // keep the checksum right after the change
    {
        // The checksum is recomputed over the body, bytes 2 to 2+size, so only the impossible
        // block size can cause the refusal.
        unsigned s = 0;
        for (std::size_t i = 2; i < 2u + static_cast<unsigned char>(tinyExt[0]); ++i) s += static_cast<unsigned char>(tinyExt[i]);
        tinyExt[1] = static_cast<char>(s & 0xFF);
    }
    struct Case {
        const char* what;
        std::string bytes;
        unsigned message;
        std::size_t listed;
    } cases[] = {
        {"checksum", Level0("ok.txt", "1") + badSum, 401, 1},
        {"level 3", level3, 401, 0},
        {"level 2 CRC", Level2("", "x.txt", "x", 1, true), 401, 0},
        {"extended header size", tinyExt, 401, 0},
        {"data past the end", Level0("ok.txt", "1") + Level0("cut.txt", "0123456789").substr(0, 40), 425, 2},
        {"cut in the header", Level0("ok.txt", "1") + Level0("cut.txt", "x").substr(0, 10), 425, 1},
    };
    // Each case overwrites the same file and is listed afresh. The errors must be exactly one
    // message, and GetFileCount gives the entries read before the damage.
    for (const Case& c : cases) {
        WriteFile(tmp / "d.lzh", c.bytes);
        auto o = List(tmp / "d.lzh");
        EXPECT_TRUE(o->archive->IsError()) << c.what;
        EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(c.message)}) << c.what;
        EXPECT_EQ(o->archive->GetFileCount(), c.listed) << c.what;
    }
    // Every prefix of a valid archive ends cleanly.
    const std::string whole = Level1("a.txt", "hello", {{0x02, "d\xFF"}}) + Level2("", "b.txt", "b", 5) + '\0';
    // Every length from 0 to one byte short is tried, cutting inside the level 1 header, its
    // folder block, the data, the level 2 header and before the final zero. A listing may report
    // an error, but it must return and never show more than the two real entries.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        WriteFile(tmp / "cut.lzh", whole.substr(0, n));
        EXPECT_LE(List(tmp / "cut.lzh")->archive->GetFileCount(), 2u) << n;
    }
}

TEST_F(LhaTest, ListsFixtures) {
    struct Case {
        const char* file;
        std::vector<std::string> entries;
    } cases[] = {
        {"lha_unix114i/h0_lh0.lzh", {"gpl-2.gz 6829"}},
        {"lha_unix114i/h0_lh5.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h0_lh6.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h0_lh7.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h1_lh0.lzh", {"gpl-2.gz 6829"}},
        {"lha_unix114i/h1_lh5.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h1_lh6.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h1_lh7.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h2_lh0.lzh", {"gpl-2.gz 6829"}},
        {"lha_unix114i/h2_lh5.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h2_lh6.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h2_lh7.lzh", {"gpl-2 18092"}},
        {"lha_unix114i/h1_subdir.lzh", {"subdir/", "subdir/subdir2/", "subdir/subdir2/hello.txt 12"}},
        {"lha_unix114i/h2_subdir.lzh", {"subdir/", "subdir/subdir2/", "subdir/subdir2/hello.txt 12"}},
        {"lha_unix114i/lh7_long.lzh", {"long.txt 1241658"}},
        {"lha213/lh5.lzh", {"GPL-2 18092"}},
        {"lha213/subdir.lzh", {"SUBDIR/SUBDIR2/HELLO.TXT 12"}},
        {"lharc113/lh1.lzh", {"GPL-2 18092"}},
    };
    for (const Case& c : cases) {
        // Fixture resolves a file in the shared test data. Each entry string is the listed name
        // and size; folders end in a slash and carry no size.
        auto o = List(Fixture(std::string("lzh/lhasa/") + c.file));
        EXPECT_FALSE(o->archive->IsError()) << c.file;
        EXPECT_EQ(o->Entries(), c.entries) << c.file;
    }
    // The same file archived at level 1 and at level 2 must report the same time, whichever time
    // field each header carries.
    EXPECT_EQ(List(Fixture("lzh/lhasa/lha_unix114i/h2_lh5.lzh"))->archive->GetFile(0)->time.GetTime(),
              List(Fixture("lzh/lhasa/lha_unix114i/h1_lh5.lzh"))->archive->GetFile(0)->time.GetTime());
    // Level 3: 32-bit header sizes.
    auto h3 = List(Fixture("lzh/lhasa/lha_os2_208/h3_lh5.lzh"));
    EXPECT_TRUE(h3->fb.errors.empty());
    EXPECT_EQ(h3->Entries(), std::vector<std::string>{"GPL-2 18092"});
}

// ---- command lines and refusals, through the stand-in ----

// lhasa gets no names: it extracts, into a private folder inside the
// destination, a copy of the archive that holds only the wanted files.
void ExpectCopyRun(const StandInRun& run, const std::string& dest) {
    // Exactly two arguments: the extraction switch with its output folder, then the path of the
    // archive copy.
    ASSERT_EQ(run.args.size(), 2u);
    // rfind(prefix, 0) == 0 checks that args[0] starts with prefix.
    const std::string prefix = "xfw=" + dest + "/.corvane-";
    ASSERT_EQ(run.args[0].rfind(prefix, 0), 0u) << run.args[0];
    // Drops the four characters "xfw=" and the trailing "/out". For dest "/t/out", the argument
    // "xfw=/t/out/.corvane-k/out" gives the folder "/t/out/.corvane-k".
    const std::string folder = run.args[0].substr(4, run.args[0].size() - 4 - 4);
    EXPECT_EQ(run.args[0].substr(run.args[0].size() - 4), "/out");
    EXPECT_EQ(run.args[1], folder + "/a.lzh");
    // The run must start in a folder whose last component matches the private folder's.
    EXPECT_EQ(run.cwd.substr(run.cwd.rfind('/')), folder.substr(folder.rfind('/')));
}

TEST_F(LhaTest, ExtractCommandLines) {
    UseStandIn();
    WriteFile(tmp / "a.lzh", Level0("a.txt", "a") + Level1("b.txt", "b", {{0x02, "sub\xFF"}}) + '\0');
    MakeDirs(tmp / "out");
    auto o = List(tmp / "a.lzh");
    // With 1 the second argument of ExtractTo keeps folder paths; with 0 it drops them, as the
    // flat output of MadeArchivesListAndExtract shows. Each Commit here gives one logged run.
    o->ExtractTo(tmp / "out", 1);
    o->archive->ExtractAll();
    o->Commit();
    // The stand-in writes nothing: each entry is reported, not passed over.
    EXPECT_EQ(o->fb.errors.size(), 2u);
    EXPECT_TRUE(o->archive->IsError());
    o->ExtractTo(tmp / "flat", 0);
    // IndexOf finds the entry by its listed name: the level 1 entry, whose folder block yields
    // sub/.
    o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/b.txt")));
    o->Commit();
    auto runs = ReadStandInLog(log);
    // One logged run per Commit; each must take the copy-and-private-folder form.
    ASSERT_EQ(runs.size(), 2u);
    ExpectCopyRun(runs[0], tmp / "out");
    ExpectCopyRun(runs[1], tmp / "flat");
    EXPECT_TRUE(Exists(tmp / "flat")) << "the destination is made before the run";
    // The private folder is gone afterwards.
    for (const char* d : {"out", "flat"})
        for (auto& [rel, digest] : TreeDigest(tmp / d)) EXPECT_EQ(rel.find(".corvane-"), std::string::npos) << rel;
}

TEST_F(LhaTest, RefusesEscapingNamesAndLinksThatLeave) {
    UseStandIn();
    // In these names '|' separates a link from its target, and mode 0120777 in block 0x50 is the
    // POSIX symlink type. "lnk" points to an absolute path and "up" climbs two levels, so both
    // lead out of the destination.
    WriteFile(tmp / "h.lzh", Level0("..\\up.txt", "u") + Level1("lnk|/etc", "", {{0x50, Le16(0120777)}}) +
                                 Level1("up|../..", "", {{0x50, Le16(0120777)}}) + Level0("ok.txt", "ok") + '\0');
    auto o = List(tmp / "h.lzh");
    // All four entries are listed; refusal happens only at extraction.
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    o->ExtractTo(tmp / "out", 1);
    o->archive->ExtractAll();
    o->Commit();
    // "..", two links leading out, and ok.txt that the stand-in never wrote.
    EXPECT_EQ(o->fb.errors.size(), 4u);
    auto runs = ReadStandInLog(log);
    // The refused entries add no run: the single lhasa run still gets only the copy archive.
    ASSERT_EQ(runs.size(), 1u);
    ExpectCopyRun(runs[0], tmp / "out");
    EXPECT_FALSE(Exists(tmp / "out/lnk"));
    EXPECT_FALSE(Exists(tmp / "out/up"));
}

TEST_F(LhaTest, MissingProgram) {
    TempDir emptyBin;
    ScopedEnv path("PATH", emptyBin.path().c_str());
    WriteFile(tmp / "a.lzh", Level0("a.txt", "a") + '\0');
    auto o = List(tmp / "a.lzh");
    o->ExtractTo(tmp / "out", 1);
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(454)});
}

// ---- extraction by lhasa ----

TEST_F(LhaTest, LhasaExtractsFixtureEntries) {
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    struct Case {
        const char* file;
        const char* entry;
        const char* written;  // where it lands: the name as listed
        std::size_t size;
    } cases[] = {
        {"lharc113/lh1.lzh", "GPL-2", "GPL-2", 18092},
        {"lha213/subdir.lzh", "SUBDIR/SUBDIR2/HELLO.TXT", "SUBDIR/SUBDIR2/HELLO.TXT", 12},
        {"lha_os2_208/h3_lh5.lzh", "GPL-2", "GPL-2", 18092},
        {"lha_unix114i/h2_subdir.lzh", "subdir/subdir2/hello.txt", "subdir/subdir2/hello.txt", 12},
        {"lha_unix114i/lh6_long.lzh", "long.txt", "long.txt", 1241658},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto o = List(Fixture(std::string("lzh/lhasa/") + c.file));
        const std::string dest = tmp / ("x" + std::to_string(n++));
        // Each case gets its own destination (x0, x1, ...) and extracts only the named entry. Only
        // the written file's size is compared, at the path built from the listed name.
        o->ExtractTo(dest, 1);
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf(c.entry)));
        o->Commit();
        EXPECT_TRUE(o->fb.errors.empty()) << c.file;
        EXPECT_EQ(ReadFile(dest + "/" + c.written).size(), c.size) << c.file;
    }
}

// What TreeDigest gives for a file holding `data`.
std::string Digest(const std::string& data) {
    // zlib crc32 from a zero seed, in decimal after the size and a colon, as in "4:" followed by
    // the CRC for "one\n".
    return std::to_string(data.size()) + ":" +
           std::to_string(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Archives as other lzh programs write them, extracted through lhasa:
// a relative link that stays inside, an absolute folder, a level-0 name
// with a comment after a zero byte, the same after a self-extracting
// program; and a Shift-JIS name whose second byte is 0x5C, alone and
// beside a link.
TEST_F(LhaTest, LhasaExtractsWhatOtherProgramsWrite) {
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    // The UTF-8 name that listing and extraction must show for the Shift-JIS bytes 0x95 0x5C. Its
    // second byte equals a backslash, which level 0 names otherwise use as folder separator.
    const std::string hyou = "\xe8\xa1\xa8.txt";  // Shift-JIS 95 5C
    // file1 is at level 0. dir2/link is at level 1, a link to ../file1 that stays inside.
    // root/abs2.txt is at level 2, with a folder starting with the 0xFF separator, so absolute,
    // and it must land under root/. Last comes a level 0 name whose 17 bytes hold a zero and then
    // a comment.
    const std::string named = Level0("file1", "one\n") +
                              Level1("link|../file1", "", {{0x02, "dir2\xFF"}, {0x50, Le16(0120777)}}) +
                              Level2("\xFFroot\xFF", "abs2.txt", "abs\n", 1600000000) +
                              Level0(std::string("nul.txt\0a comment", 17), "n\n");
    const std::string sjis = Level0("\x95\x5C.txt", "hyou\n") + Level0("plain.txt", "p\n");
    // Expected digests in sorted order: a link as "-> " followed by its target, a folder as an
    // empty string.
    const std::vector<std::pair<std::string, std::string>> namedTree{
        {"dir2/", ""}, {"dir2/link", "-> ../file1"}, {"file1", Digest("one\n")},
        {"nul.txt", Digest("n\n")}, {"root/", ""}, {"root/abs2.txt", Digest("abs\n")}};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> entries;
        std::vector<std::pair<std::string, std::string>> tree;
        std::size_t errors;
    } cases[] = {
        {"plain", named + '\0', {"file1 4", "dir2/link 0", "root/abs2.txt 4", "nul.txt 2"}, namedTree, 0},
        {"after a program", "MZ" + RandomBytes(3000, 4) + named + '\0',
         {"file1 4", "dir2/link 0", "root/abs2.txt 4", "nul.txt 2"}, namedTree, 0},
        {"Shift-JIS", sjis + '\0', {hyou + " 5", "plain.txt 2"},
         {{"plain.txt", Digest("p\n")}, {hyou, Digest("hyou\n")}}, 0},
        // Unix lha stores a link with the folder method: a link all the same.
        {"link as a folder entry",
         Level0("file1", "one\n") + Level1("link|../file1", "", {{0x02, "dir2\xFF"}, {0x50, Le16(0120777)}}, "-lhd-") + '\0',
         {"file1 4", "dir2/link 0"}, {{"dir2/", ""}, {"dir2/link", "-> ../file1"}, {"file1", Digest("one\n")}}, 0},
        {"beside a link", sjis + Level1("l|plain.txt", "", {{0x50, Le16(0120777)}}) + '\0',
         {hyou + " 5", "plain.txt 2", "l 0"},
         {{"l", "-> plain.txt"}, {"plain.txt", Digest("p\n")}, {hyou, Digest("hyou\n")}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp / "o.lzh", c.bytes);
        auto o = List(tmp / "o.lzh");
        EXPECT_TRUE(o->fb.errors.empty());
        EXPECT_EQ(o->Entries(), c.entries);
        const std::string out = tmp / (std::string("out-") + c.what);
        o->ExtractTo(out, 1);
        o->archive->ExtractAll();
        o->Commit();
        EXPECT_EQ(o->fb.errors.size(), c.errors) << (o->fb.errors.empty() ? "" : o->fb.errors[0]);
        EXPECT_EQ(TreeDigest(out), c.tree);
    }
    // Listed again from the plain bytes to check that the text after the zero byte became the
    // fourth entry's comment.
    WriteFile(tmp / "o.lzh", named + '\0');
    auto o = List(tmp / "o.lzh");
    EXPECT_EQ(o->archive->GetFile(3)->comment, "a comment");
    // Reading through dir2/link, which points to ../file1, gives file1's content, so the link was
    // made as stored.
    EXPECT_EQ(ReadFile(tmp / "out-plain/dir2/link"), "one\n");
    // One entry on its own.
    WriteFile(tmp / "s.lzh", sjis + '\0');
    auto s = List(tmp / "s.lzh");
    s->ExtractTo(tmp / "one", 1);
    // Index 0 is the Shift-JIS entry; extracted alone, it must produce just that one file.
    s->archive->Extract(0UL);
    s->Commit();
    EXPECT_TRUE(s->fb.errors.empty());
    EXPECT_EQ(TreeDigest(tmp / "one"), (std::vector<std::pair<std::string, std::string>>{{hyou, Digest("hyou\n")}}));
}

// lhasa reads names as wildcards ("?" is any one-letter name) and was given
// them in runs of 200: an entry "?" selected the refused link "l" to a
// folder outside, and "l/x" in the next run was written through it.
TEST_F(LhaTest, RefusedEntriesNeverReachLhasa) {
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    const std::string sandbox = tmp / "sandbox";
    MakeDirs(sandbox + "/outside");
    WriteFile(sandbox + "/bait", "bait");
    std::string outside = sandbox + "/outside";
    // The absolute path of outside, with 0xFF in place of every slash, becomes the folder block
    // "l|" plus that path. The nameless -lhd- entry with symlink mode is therefore a link l
    // pointing at sandbox/outside.
    std::replace(outside.begin(), outside.end(), '/', '\xFF');
    // The entries are "?", the link, 201 filler files and x, which makes 204. The fillers put more
    // than 200 entries between "?" and l/x.
    std::string bytes = Level0("?", "q") +
                        Level1("", "", {{0x02, "l|" + outside}, {0x50, Le16(0120777)}}, "-lhd-");
    for (int i = 0; i < 201; ++i) bytes += Level0("f" + std::to_string(i), "x");
    // x sits in folder l. With the link refused, extraction must make l a real folder so that x
    // stays inside dest.
    bytes += Level1("x", "through the link", {{0x02, "l\xFF"}}) + '\0';
    WriteFile(tmp / "h.lzh", bytes);
    auto o = List(tmp / "h.lzh");
    ASSERT_EQ(o->archive->GetFileCount(), 204u);
    const auto before = TreeDigest(sandbox);
    const std::string dest = sandbox + "/dest";
    o->ExtractTo(dest, 1);
    o->archive->ExtractAll();
    o->Commit();
    ASSERT_EQ(o->fb.errors.size(), 1u);  // the link, and only the link
    EXPECT_NE(o->fb.errors[0].find(dest + "/l"), std::string::npos) << o->fb.errors[0];
    EXPECT_TRUE(o->archive->IsError());
    auto after = TreeDigest(sandbox);
    // Entries under dest/ are dropped, so the comparison covers only what lies outside the
    // destination, which must be unchanged, bait and outside included.
    std::erase_if(after, [](const auto& e) { return e.first.rfind("dest/", 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(dest + "/?"), "q");
    EXPECT_EQ(ReadFile(dest + "/l/x"), "through the link");  // in a real folder "l"
    EXPECT_EQ(TreeDigest(dest).size(), 204u);  // 203 files and the folder "l/"
    // Only what was asked for: "?" alone is one file, not every one-letter name.
    o->ExtractTo(sandbox + "/one", 1);
    // Extract(0) selects "?" only. A name taken as a wildcard would also pull in the one-letter
    // entries l and x.
    o->archive->Extract(0UL);
    o->Commit();
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_EQ(TreeDigest(sandbox + "/one"), (std::vector<std::pair<std::string, std::string>>{{"?", Digest("q")}}));
}

struct TestRecorder : HandlerRecorder {
    std::vector<std::string> failed;
    void OnTest_Error(CWYPath item, unsigned) override { failed.push_back(item); }
};

// A damaged entry is reported by name, leaves no file behind, and the
// rest is extracted; Test names it without writing anything.
TEST_F(LhaTest, DamagedEntriesAreReportedAndNotLeftBehind) {
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    std::string bad = Level0("bad.txt", "bad data\n");
    // Flips one bit near the end of bad.txt's data, so its stored CRC no longer matches while the
    // header stays valid. "bad data\n" is 9 bytes, and size-3 falls on its 't'.
    bad[bad.size() - 3] ^= 1;
    WriteFile(tmp / "d.lzh", Level0("ok.txt", "fine\n") + bad + Level0("after.txt", "after\n") + '\0');
    auto o = List(tmp / "d.lzh");
    o->ExtractTo(tmp / "out", 1);
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_TRUE(o->archive->IsError());
    ASSERT_EQ(o->fb.errors.size(), 1u);
    EXPECT_NE(o->fb.errors[0].find("bad.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(tmp / "out/ok.txt"), "fine\n");
    EXPECT_EQ(ReadFile(tmp / "out/after.txt"), "after\n");
    EXPECT_FALSE(Exists(tmp / "out/bad.txt"));
    // Two files only: no partial bad.txt and nothing else left behind.
    EXPECT_EQ(TreeDigest(tmp / "out").size(), 2u);

    CVOLhaFile t;
    Recorder fb;
    // Driven by hand in this order: Init, Open, SetFeedback, ListFiles, Test, then AsyncCommit and
    // Wait. fb is read only after Wait returns.
    t.Init();
    t.Open(tmp / "d.lzh");
    t.SetFeedback(&fb, 0);
    EXPECT_TRUE(t.GetCapabilities() & WY_CAN_TEST);
    t.ListFiles();
    t.Test();
    t.AsyncCommit();
    t.Wait();
    EXPECT_EQ(fb.testErrors, std::vector<std::string>{"bad.txt"});
    WriteFile(tmp / "good.lzh", Level0("ok.txt", "fine\n") + '\0');
    CVOLhaFile g;
    Recorder gfb;
    g.Init();
    // This archive is tested without a ListFiles call first; an undamaged entry must yield no test
    // error, no general error and no error state.
    g.Open(tmp / "good.lzh");
    g.SetFeedback(&gfb, 0);
    g.Test();
    g.AsyncCommit();
    g.Wait();
    EXPECT_TRUE(gfb.testErrors.empty());
    EXPECT_TRUE(gfb.errors.empty());
    EXPECT_FALSE(g.IsError());
}

// ---- archives made by a real lzh program, extracted by lhasa ----

TEST_F(LhaTest, MadeArchivesListAndExtract) {
    if (!HaveTool("jlha") || !HaveTool("lhasa")) GTEST_SKIP() << "jlha or lhasa is not installed";
    WriteFile(tmp / "src/a.txt", "hello\n");
    WriteFile(tmp / "src/sub/b.bin", RandomBytes(40000, 9));
    WriteFile(tmp / "src/sub/deeper/c.txt", "deep\n");
    WriteFile(tmp / "src/sub/deeper/README", "no dot\n");
    for (int level = 0; level <= 2; ++level) {
        const std::string tag = "level " + std::to_string(level);
        const std::string arc = tmp / ("h" + std::to_string(level) + ".lzh");
        // "c" followed by the level, run in src, makes the archive at that header level from a.txt
        // and the whole sub tree.
        ASSERT_EQ(testsupport::Run({"jlha", "c" + std::to_string(level), arc, "a.txt", "sub"}, tmp / "src").exitCode, 0);
        auto o = List(arc);
        ASSERT_FALSE(o->archive->IsError()) << tag;
        EXPECT_EQ(o->Entries(), (std::vector<std::string>{"a.txt 6", "sub/", "sub/b.bin 40000", "sub/deeper/",
                                                          "sub/deeper/README 7", "sub/deeper/c.txt 5"}))
            << tag;

        const std::string all = tmp / ("all" + std::to_string(level));
        o->ExtractTo(all, 1);
        o->archive->ExtractAll();
        o->Commit();
        EXPECT_TRUE(o->fb.errors.empty()) << tag;
        EXPECT_EQ(TreeDigest(all), TreeDigest(tmp / "src")) << tag;

        const std::string some = tmp / ("some" + std::to_string(level));
        o->ExtractTo(some, 1);
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/deeper/c.txt")));
        o->Commit();
        // Only the wanted file and the folders above it are made. The digests of src/sub come as
        // b.bin, deeper/, deeper/README, deeper/c.txt, so index 3 is c.txt's.
        EXPECT_EQ(TreeDigest(some), (std::vector<std::pair<std::string, std::string>>{
                                        {"sub/", ""}, {"sub/deeper/", ""}, {"sub/deeper/c.txt", TreeDigest(tmp / "src/sub")[3].second}}))
            << tag;

        const std::string flat = tmp / ("flat" + std::to_string(level));
        // Mode 0 drops folder paths: b.bin and README land directly in flat, and no sub folder is
        // made.
        o->ExtractTo(flat, 0);
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/b.bin")));
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/deeper/README")));
        o->Commit();
        EXPECT_TRUE(ReadFile(flat + "/b.bin") == RandomBytes(40000, 9)) << tag;
        EXPECT_EQ(ReadFile(flat + "/README"), "no dot\n") << tag;
        EXPECT_FALSE(Exists(flat + "/sub")) << tag;

        // Extracting again overwrites without asking.
        WriteFile(flat + "/b.bin", "stale");
        // A file with other content already has this name; the extraction must replace it without
        // any answer being given.
        o->ExtractTo(flat, 0);
        o->archive->Extract(static_cast<unsigned long>(o->IndexOf("sub/b.bin")));
        o->Commit();
        EXPECT_TRUE(ReadFile(flat + "/b.bin") == RandomBytes(40000, 9)) << tag;
    }
}

}  // namespace
