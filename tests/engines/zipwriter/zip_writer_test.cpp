// The zip writer against real files and the peer tools: unzip, 7zz and
// Python's zipfile read what it writes; updates keep the old archive safe.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <zlib.h>

#include "engines/zipwriter/zip_writer.h"
#include "engines/zipwriter/zip_writer_jobs.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Inside test bodies plain Run would name the fixture's own Run.
RunResult Tool(const std::vector<std::string>& argv, const std::string& cwd = std::string()) {
    // Forwards to testsupport::Run, whose result carries the exitCode, out and err fields that the
    // tests read.
    return testsupport::Run(argv, cwd);
}

// ---------------------------------------------------------------------------
// Message capture

struct Message {
    // The message type as passed to the callback; tests pick messages only by this number.
    int type;
    // The message body, whose fields are separated by '|' and read with Fields.
    std::string text;
};
// Every message of the current run in arrival order. Begin empties it, so counts and indexes refer
// to one run only.
std::vector<Message> g_messages;
// Optional per-test responder. When it is unset, every message is answered with 0.
std::function<int(int, const std::string&)> g_answer;

// Installed with ZipSetCallback. It logs each message and returns the answer the writer receives,
// which lets tests steer the replace question, the warning answer and the disk prompt. The first
// argument is expected to be 1 in every call.
int Capture(int one, int type, const char* text) {
    EXPECT_EQ(one, 1);
    g_messages.push_back({type, text});
    return g_answer ? g_answer(type, text) : 0;
}

// Splits on '|' but keeps only the fields that a bar closes: "a|b|c" gives {"a","b"} and drops
// "c". This is why callers append "|" to Python lines, whose last field has no bar after it.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        f.push_back(text.substr(start, bar - start));
    return f;
}

// The bool comparison adds 1 for each matching message.
int Count(int type) {
    int n = 0;
    for (const auto& m : g_messages) n += m.type == type;
    return n;
}

// The switches the zip handler sets before every add, and a fresh capture.
void Begin(const std::string& archive) {
    g_messages.clear();
    // Dropping the previous responder matters because a lambda left over from an earlier case
    // could refer to that case's finished locals.
    g_answer = nullptr;
    ZipReset();
    ZipSetCallback(Capture);
    ZipSetArchive(archive.c_str());
}
void AddSwitches() {
    // The numbered options and mask 39 are used as given. The wildcard test shows that mask 39
    // takes in a hidden file that mask 0 leaves out.
    ZipSetOption29(1);
    ZipSetOption26(1);
    ZipSetOption28(1);
    ZipSetOption21(1);
    ZipSetAttributeMask(39);
}

// Adds `files` (joined with '|') with folder names relative to `base`.
int AddTree(const std::string& archive, const std::string& base, const std::vector<std::string>& files,
            int level = 2, const std::string& password = "", int encryption = 0) {
    // The common full add: recursion on, and path mode 1, which names entries by their path below
    // the base folder, as PathModesNameEntries shows. Overwrite 11 raises no replace question in
    // the update test. Returns ZipRun's code.
    Begin(archive);
    AddSwitches();
    ZipSetOverwrite(11);
    ZipSetRecurse(1);
    ZipSetPathMode(1);
    ZipSetBaseFolder(base.c_str());
    // Options 22 and 23 are set to -1 only here, never in the tests that configure a run by hand.
    ZipSetOption22(-1);
    ZipSetOption23(-1);
    ZipSetLevel(level);
    // The password is set only when it is non-empty, so an empty string gives an unencrypted
    // archive. Only the AES test passes an encryption other than 0.
    if (!password.empty()) ZipSetPassword(password.c_str());
    ZipSetEncryption(encryption);
    std::string list;
    // Each name gets a trailing bar, so {"/s/a", "/s/b"} becomes "/s/a|/s/b|".
    for (const auto& f : files) list += f + "|";
    ZipSetFiles(list.c_str());
    return ZipRun();
}

// Python's view of an archive: one line per entry
// "name|crc|size|compress_type|mode|flag_bits|ut_mtime", then "comment=...",
// then "bad=<first bad file or None>".
const char* kPyList = R"PY(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1])
if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())
for i in z.infolist():
    ut = ''
    e = i.extra
    while len(e) >= 4:
        hid, ln = struct.unpack('<HH', e[:4])
        if hid == 0x5455 and ln >= 5: ut = str(struct.unpack('<i', e[5:9])[0])
        e = e[4 + ln:]
    print('%s|%08x|%d|%d|%o|%d|%s' % (i.filename, i.CRC, i.file_size, i.compress_type,
          (i.external_attr >> 16) & 0o7777, i.flag_bits, ut))
print('comment=' + z.comment.decode('utf-8', 'replace'))
try:
    print('bad=%s' % z.testzip())
except RuntimeError as ex:
    print('bad=error ' + str(ex))
)PY";

// Runs kPyList and splits stdout on '\n'. An archive comment with a newline therefore spans two
// lines, which is why the comment test reads lines[size - 2]. A nonzero exit is reported as a
// failure, but the lines are still returned.
std::vector<std::string> PyList(const std::string& archive, const std::string& password = "") {
    std::vector<std::string> argv{"python3", "-c", kPyList, archive};
    if (!password.empty()) argv.push_back(password);
    RunResult r = Tool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    return lines;
}

std::vector<std::string> Names(const std::string& archive) {
    std::vector<std::string> names;
    for (const auto& line : PyList(archive))
        if (line.rfind("comment=", 0) != 0 && line.rfind("bad=", 0) != 0) names.push_back(Fields(line + "|")[0]);
    std::sort(names.begin(), names.end());
    return names;
}

// The archive must pass three separate readers: unzip's test, 7zz's test, and Python's testzip,
// which must report None, meaning no entry failed its check.
void ExpectPeersAccept(const std::string& archive, const std::string& password = "") {
    std::vector<std::string> u{"unzip", "-t", "-q"};
    if (!password.empty()) {
        u.push_back("-P");
        u.push_back(password);
    }
    u.push_back(archive);
    RunResult r = Tool(u);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> s{"7zz", "t", "-bd"};
    if (!password.empty()) s.push_back("-p" + password);
    s.push_back(archive);
    r = Tool(s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto lines = PyList(archive, password);
    // ASSERT stops here if Python printed nothing, so back() is not taken on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bad=None");
}

void SetMTime(const std::string& path, time_t t) {
    // Access time and modification time are both set to t. Fixed times make comparisons with entry
    // times independent of the clock.
    struct utimbuf u{t, t};
    ASSERT_EQ(utime(path.c_str(), &u), 0);
}

// A source tree with the shapes that matter: text, incompressible data, a
// file large enough to be split into blocks, an empty file, an empty folder,
// a non-ASCII name and an executable.
void MakeTree(const std::string& root) {
    std::string text;
    // i * 7919 % 1000 scatters the numbers (i = 1 gives 919, i = 2 gives 838), so the 4000 lines
    // compress well without being one repeated line.
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text file\n";
    WriteFile(root + "/docs/readme.txt", text);
    WriteFile(root + "/docs/deep/notes.md", text.substr(0, 1000));
    // 300000 random bytes from seed 7, which deflate cannot shrink.
    WriteFile(root + "/bin/random.bin", RandomBytes(300000, 7));
    std::string big;
    while (big.size() < (5u << 20)) big += text + RandomBytes(5000, unsigned(big.size()));
    WriteFile(root + "/big/large.dat", big);
    WriteFile(root + "/empty.txt", "");
    // These UTF-8 byte sequences give a folder name and a file name outside ASCII. The levels test
    // checks this entry for the UTF-8 flag.
    WriteFile(root + "/caf\xc3\xa9/\xc3\xbc" "ber.txt", "non-ascii name\n");
    WriteFile(root + "/run.sh", "#!/bin/sh\necho hi\n");
    // Mode 0750 is read back as "750" from the entry's external attributes.
    chmod((root + "/run.sh").c_str(), 0750);
    // Holds only folders and no file, so the entry "nothing/inside/" exists only if empty folders
    // are stored.
    MakeDirs(root + "/nothing/inside");
    // Set after the file is written, because writing would otherwise leave the current time. The
    // levels test compares 1600000000 with the extended timestamp.
    SetMTime(root + "/docs/readme.txt", 1600000000);
}

// Fixture for the tests that rely on the writer's process-wide settings.
class ZipWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Threads, zip64 limits and the span medium outlive a test, so SetUp and TearDown both put
        // them back. Otherwise one test's lowered limits or fake medium would change the next
        // test's archive.
        ZipSetThreads(0);
        zipwriter_testing::SetZip64Limits(0, 0);
        zipwriter_testing::SetSpanMedium("", 0);
    }
    void TearDown() override {
        ZipSetThreads(0);
        zipwriter_testing::SetZip64Limits(0, 0);
        zipwriter_testing::SetSpanMedium("", 0);
        // Capture writes into globals, so removing it stops later code from logging into them
        // without a Begin.
        ZipSetCallback(nullptr);
    }
    // A folder for each test; tmp / "x" builds paths inside it.
    TempDir tmp;
};

// ---------------------------------------------------------------------------

struct LevelCase {
    // The level passed to ZipSetLevel: 0 must give stored entries, and the others deflated
    // entries.
    int level;
    int threads;
    // Empty for an unencrypted run; the code tests it with *password.
    const char* password;
};

// gtest prints parameters through this, so a failing case reads, for example, "level 2, 1
// thread(s), encrypted".
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << "level " << c.level << ", " << c.threads << " thread(s)" << (*c.password ? ", encrypted" : "");
}

class ZipWriterLevels : public ZipWriterTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ZipWriterLevels, PeersReadAndExtractTheSameTree) {
    const LevelCase& c = GetParam();
    // Threads are set outside AddTree, and TearDown sets them back to 0.
    ZipSetThreads(c.threads);
    std::string src = tmp / "src";
    MakeTree(src);
    std::string zip = tmp / "out.zip";
    // The whole tree is added from its root with names below src, so unzip's output must match
    // src.
    ASSERT_EQ(AddTree(zip, src, {src}, c.level, c.password), 0);
    ExpectPeersAccept(zip, c.password);

    std::vector<std::string> unzip{"unzip", "-q"};
    if (*c.password) {
        unzip.push_back("-P");
        unzip.push_back(c.password);
    }
    unzip.push_back(zip);
    unzip.push_back("-d");
    unzip.push_back(tmp / "x");
    ASSERT_EQ(Tool(unzip).exitCode, 0);
    EXPECT_EQ(TreeDigest(tmp / "x"), TreeDigest(src));

    std::map<std::string, std::vector<std::string>> byName;
    // Appending '|' keeps the last field, the timestamp. Index 1 is the CRC, 3 the method, 4 the
    // mode, 5 the flags and 6 the extended mtime. The comment and bad lines become keys of their
    // own, which no check reads.
    for (const auto& line : PyList(zip, c.password)) byName[Fields(line + "|")[0]] = Fields(line + "|");
    ASSERT_TRUE(byName.count("run.sh"));
    EXPECT_EQ(byName["run.sh"][4], "750");                       // permissions, host 3
    EXPECT_EQ(byName["docs/readme.txt"][6], "1600000000");       // extended timestamp
    EXPECT_TRUE(byName.count("nothing/inside/"));               // empty folders kept
    const auto& utf = byName["caf\xc3\xa9/\xc3\xbc" "ber.txt"];
    ASSERT_FALSE(utf.empty());
    EXPECT_TRUE(std::stoi(utf[5]) & 0x800);                      // UTF-8 flag
    EXPECT_FALSE(std::stoi(byName["docs/readme.txt"][5]) & 0x800);
    // Method 0 means stored and 8 means deflate. Level 0 must store even the large file written in
    // blocks.
    int method = c.level == 0 ? 0 : 8;
    EXPECT_EQ(std::stoi(byName["docs/readme.txt"][3]), method);
    EXPECT_EQ(std::stoi(byName["big/large.dat"][3]), method);
    // Flag bit 0 marks encryption. It must match the case even for the file written in blocks.
    EXPECT_EQ(std::stoi(byName["big/large.dat"][5]) & 1, *c.password ? 1 : 0);
}

// Seven cases: levels 0 to 3 with one or two threads, plus two encrypted runs.
INSTANTIATE_TEST_SUITE_P(All, ZipWriterLevels,
                         ::testing::Values(LevelCase{0, 2, ""}, LevelCase{1, 2, ""}, LevelCase{2, 1, ""},
                                           LevelCase{2, 2, ""}, LevelCase{3, 2, ""},
                                           LevelCase{2, 2, "s3cret"}, LevelCase{1, 1, "s3cret"}));

// The blocks of a large file are compressed separately and written one after
// the other: whatever bit each piece's data ends on, and whether a piece was
// made on its own or primed with the input before it, the joined pieces must
// be one deflate stream that gives back the input and ends exactly at its end.
TEST(ZipWriterPieces, ConsecutivePiecesJoinIntoOneStream) {
    std::string text;
    // 6000 lines whose numbers are scattered modulo 1013.
    for (int i = 0; i < 6000; ++i) text += "entry " + std::to_string(i * 7919 % 1013) + " value\n";
    std::string mixed;
    // Each round joins a 20000-byte slice of the text, 9000 random bytes and 3000 copies of one
    // letter. The result switches between matches, noise and runs.
    for (unsigned i = 0; mixed.size() < 700000; ++i)
        mixed += text.substr(i * 997 % 50000, 20000) + RandomBytes(9000, i) + std::string(3000, char('a' + i % 26));
    const std::vector<std::pair<const char*, std::string>> inputs{
        {"text", text}, {"random", RandomBytes(400000, 3)}, {"mixed", mixed}, {"one byte repeated", std::string(300000, 'z')}};
    // Piece sizes, taken in turn through i % 10. They include 1 and 2 bytes, sizes at or just
    // below powers of two, and sizes larger than some of the inputs.
    const std::size_t cuts[] = {1, 2, 37, 4093, 65536, 131071, 17, 250000, 999, 12345};

    for (int level = 1; level <= 3; ++level) {
        for (const auto& [label, data] : inputs) {
            SCOPED_TRACE(std::string(label) + " at level " + std::to_string(level));
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
            std::vector<unsigned char> joined, piece;
            std::size_t at = 0;
            for (int i = 0; at < data.size(); ++i) {
                // The last piece is cut to what is left. The first three pieces take 1, 2 and 37
                // bytes, so the fourth starts at offset 40.
                std::size_t n = std::min(cuts[i % 10], data.size() - at);
                // Only the last piece is made final, so only that piece may end the stream. The
                // inflate check below fails if an earlier piece ended it.
                bool final = at + n == data.size();
                // Every fourth piece (i = 3, 7, 11 ...) is primed with up to 32768 bytes before
                // it, the size of the deflate window. The piece at i = 3 starts at 40 and gets a
                // 40-byte dictionary.
                if (i % 4 == 3) {
                    std::size_t dict = std::min<std::size_t>(at, 32768);
                    ASSERT_TRUE(zipw::DeflatePieceWithDictionary(level, bytes + at - dict, dict, bytes + at, n,
                                                                 final, piece));
                } else {
                    ASSERT_TRUE(zipw::DeflatePiece(level, bytes + at, n, final, piece));
                }
                joined.insert(joined.end(), piece.begin(), piece.end());
                at += n;
            }
            z_stream zs{};
            // -15 window bits select raw deflate with no zlib header or trailer, the form that zip
            // entries store.
            ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
            // One byte more than the input, so any output beyond the input shows as an extra
            // produced byte instead of being cut off.
            std::string back(data.size() + 1, '\0');
            zs.next_in = joined.data();
            zs.avail_in = unsigned(joined.size());
            zs.next_out = reinterpret_cast<unsigned char*>(back.data());
            zs.avail_out = unsigned(back.size());
            // A single Z_FINISH call with all input and enough room, so Z_STREAM_END is expected
            // at once.
            int rc = inflate(&zs, Z_FINISH);
            std::size_t left = zs.avail_in, produced = zs.total_out;
            inflateEnd(&zs);
            EXPECT_EQ(rc, Z_STREAM_END);
            EXPECT_EQ(left, 0u);  // the stream ends where the last piece ends
            back.resize(produced);
            EXPECT_TRUE(back == data);
            if (level == 3 && std::string(label) == "text") {
                // Checked only for level 3 on text: pieces compressed one by one must still
                // compress to under a quarter.
                EXPECT_LT(joined.size(), data.size() / 4);
            }
        }
    }
}

TEST_F(ZipWriterTest, WrongPasswordIsRefusedByPeers) {
    std::string src = tmp / "src";
    MakeTree(src);
    std::string zip = tmp / "enc.zip";
    ASSERT_EQ(AddTree(zip, src, {src}, 2, "right"), 0);
    // Both peers must fail their test run when given the wrong password.
    EXPECT_NE(Tool({"unzip", "-t", "-q", "-P", "wrong", zip}).exitCode, 0);
    EXPECT_NE(Tool({"7zz", "t", "-bd", "-pwrong", zip}).exitCode, 0);
    auto lines = PyList(zip, "wrong");
    // Python prints "bad=error ..." when reading raises RuntimeError, or the first bad entry's
    // name otherwise. Either way the line is not "bad=None".
    EXPECT_NE(lines.back(), "bad=None");
}

// AES-256: 7zz reads back every shape of entry (stored, deflated, a file of
// many blocks encrypted as it is written, empty and tiny files) and refuses
// a wrong password; the entries say method 99, and tiny files keep no CRC.
TEST_F(ZipWriterTest, Aes256IsReadBackBySevenZip) {
    // Skipped without 7zz, because every check here reads with it.
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    std::string src = tmp / "src";
    MakeTree(src);
    struct Case {
        int level, threads;
    } cases[] = {{0, 2}, {2, 1}, {3, 2}};
    for (const Case& c : cases) {
        ZipSetThreads(c.threads);
        std::string label = "level " + std::to_string(c.level) + ", threads " + std::to_string(c.threads);
        std::string zip = tmp / ("aes" + std::to_string(c.level) + ".zip");
        // Encryption 1 is the AES case. The password holds a space, so each tool gets it in a
        // single argument.
        ASSERT_EQ(AddTree(zip, src, {src}, c.level, "s3cret pw", 1), 0) << label;
        EXPECT_EQ(Tool({"7zz", "t", "-bd", "-ps3cret pw", zip}).exitCode, 0) << label;
        std::string out = tmp / ("x" + std::to_string(c.level));
        ASSERT_EQ(Tool({"7zz", "x", "-bd", "-y", "-ps3cret pw", "-o" + out, zip}).exitCode, 0) << label;
        EXPECT_EQ(TreeDigest(out), TreeDigest(src)) << label;
        EXPECT_NE(Tool({"7zz", "t", "-bd", "-pwrong", zip}).exitCode, 0) << label;

        std::map<std::string, std::vector<std::string>> byName;
        // Listed without a password; the fields read here come from the entry records, not from
        // decrypted data.
        for (const auto& line : PyList(zip)) byName[Fields(line + "|")[0]] = Fields(line + "|");
        for (const char* name : {"big/large.dat", "docs/readme.txt", "run.sh"}) {
            ASSERT_TRUE(byName.count(name)) << name;
            // 99 is the AES method number, and flag bit 0 is set as on any encrypted entry.
            EXPECT_EQ(byName[name][3], "99") << label << " " << name;
            EXPECT_EQ(std::stoi(byName[name][5]) & 1, 1) << label << " " << name;
        }
        EXPECT_EQ(byName["run.sh"][1], "00000000") << label;  // AE-2: 18 bytes
        // A larger file keeps its real CRC, so a zero CRC appears only for tiny files such as
        // run.sh.
        EXPECT_NE(byName["docs/readme.txt"][1], "00000000") << label;
        EXPECT_EQ(byName["nothing/inside/"][3], "0") << label;  // folders are not encrypted
    }
}

TEST_F(ZipWriterTest, PathModesNameEntries) {
    std::string src = tmp / "src";
    WriteFile(src + "/a/b/file.txt", "x");
    // Mode 0 drops all folders. Mode 1 keeps the path below the base folder src/a, which gives
    // b/file.txt. Mode 2 keeps the full path without its leading '/'.
    struct Case {
        int mode;
        std::string expected;
    } cases[] = {
        {0, "file.txt"},
        {1, "b/file.txt"},
        {2, (src + "/a/b/file.txt").substr(1)},
    };
    for (const auto& c : cases) {
        // Each mode writes its own archive, so one mode's entry cannot show up in another's list.
        std::string zip = tmp / ("mode" + std::to_string(c.mode) + ".zip");
        Begin(zip);
        AddSwitches();
        ZipSetPathMode(c.mode);
        ZipSetBaseFolder((src + "/a").c_str());
        ZipSetFiles((src + "/a/b/file.txt").c_str());
        ASSERT_EQ(ZipRun(), 0);
        EXPECT_EQ(Names(zip), std::vector<std::string>{c.expected}) << "mode " << c.mode;
    }
}

TEST_F(ZipWriterTest, WildcardsAndRecursionAndHiddenFiles) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.c", "1");
    WriteFile(src + "/b.h", "2");
    WriteFile(src + "/sub/c.c", "3");
    WriteFile(src + "/.hidden.c", "4");
    // Without recursion only top-level matches count, and with recursion sub/c.c is added. Mask 0
    // drops .hidden.c, which mask 39 keeps. b.h never matches "*.c".
    struct Case {
        bool recurse;
        int mask;
        std::vector<std::string> expected;
    } cases[] = {
        {false, 39, {".hidden.c", "a.c"}},
        {true, 39, {".hidden.c", "a.c", "sub/c.c"}},
        {true, 0, {"a.c", "sub/c.c"}},
    };
    for (const auto& c : cases) {
        std::string zip = tmp / "w.zip";
        // All cases use one archive name. Removing it first stops entries from an earlier case
        // surviving as kept entries.
        unlink(zip.c_str());
        Begin(zip);
        AddSwitches();
        ZipSetAttributeMask(c.mask);
        ZipSetRecurse(c.recurse);
        ZipSetPathMode(1);
        ZipSetBaseFolder(src.c_str());
        ZipSetFiles((src + "/*.c").c_str());
        ASSERT_EQ(ZipRun(), 0);
        EXPECT_EQ(Names(zip), c.expected);
    }
}

TEST_F(ZipWriterTest, CommentIsSetKeptAndCleared) {
    std::string src = tmp / "src";
    WriteFile(src + "/one.txt", "1");
    WriteFile(src + "/two.txt", "2");
    std::string zip = tmp / "c.zip";
    // One entry first, so the comment run acts on an existing archive.
    ASSERT_EQ(AddTree(zip, src, {src + "/one.txt"}), 0);

    // A run with only a comment: no switches and no files. It still sends one type 25 and one type
    // 26 message, the same pair the delete test sees after its deletions.
    Begin(zip);
    // The comment holds a newline and a '|', and both must survive storage intact.
    ZipSetComment("first line\nsecond | with a bar");
    ASSERT_EQ(ZipRun(), 0);
    EXPECT_EQ(Count(25), 1);
    EXPECT_EQ(Count(26), 1);
    EXPECT_EQ(Tool({"unzip", "-z", zip}).out.find("second | with a bar") != std::string::npos, true);

    ASSERT_EQ(AddTree(zip, src, {src + "/two.txt"}), 0);  // adding keeps the comment
    auto lines = PyList(zip);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "comment=first line"), lines.end());
    // The comment's second line becomes a PyList line of its own, just before the bad= line.
    EXPECT_EQ(lines[lines.size() - 2], "second | with a bar");

    Begin(zip);
    // Clearing is a switch of its own, not an empty ZipSetComment.
    ZipClearComment(1);
    ASSERT_EQ(ZipRun(), 0);
    lines = PyList(zip);
    EXPECT_EQ(lines[lines.size() - 2], "comment=");
    ExpectPeersAccept(zip);
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(ZipWriterTest, CommentOnMissingArchiveIsError13AndCreatesNothing) {
    std::string zip = tmp / "none.zip";
    Begin(zip);
    ZipSetComment("x");
    // No archive exists, so the comment-only run fails with 13 rather than creating a file.
    EXPECT_EQ(ZipRun(), 13);
    ASSERT_EQ(Count(22), 1);
    // The same code is the third field of the single type 22 message.
    EXPECT_EQ(Fields(g_messages.back().text)[2], "13");
    EXPECT_FALSE(Exists(zip));
}

// Update adds new files and replaces older entries; freshen only replaces.
TEST_F(ZipWriterTest, UpdateAndFreshen) {
    struct Case {
        bool update;
        std::vector<std::string> expected;  // names with their content
    } cases[] = {
        {true, {"new.txt=new", "newer.txt=NEWER", "older.txt=old entry"}},
        {false, {"newer.txt=NEWER", "older.txt=old entry"}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, because the first case changes the archive the second
        // would start from.
        TempDir t;
        std::string src = t / "src";
        WriteFile(src + "/newer.txt", "old entry");
        WriteFile(src + "/older.txt", "old entry");
        SetMTime(src + "/newer.txt", 1500000000);
        SetMTime(src + "/older.txt", 1500000000);
        std::string zip = t / "u.zip";
        ASSERT_EQ(AddTree(zip, src, {src + "/newer.txt", src + "/older.txt"}), 0);
        WriteFile(src + "/newer.txt", "NEWER");
        // One hour (3600 s) after the entry's 1500000000, so newer.txt is newer in both modes.
        SetMTime(src + "/newer.txt", 1500003600);
        WriteFile(src + "/older.txt", "OLDER");
        // Earlier than the entry, so older.txt is left alone even though its content changed, and
        // its entry still holds "old entry".
        SetMTime(src + "/older.txt", 1400000000);
        // Not yet in the archive: update adds it and freshen leaves it out.
        WriteFile(src + "/new.txt", "new");

        Begin(zip);
        AddSwitches();
        ZipSetPathMode(1);
        ZipSetBaseFolder(src.c_str());
        ZipSetOverwrite(11);
        if (c.update) {
            ZipSetUpdate(1);
        } else {
            ZipSetFreshen(1);
        }
        ZipSetFiles((src + "/newer.txt|" + src + "/older.txt|" + src + "/new.txt").c_str());
        ASSERT_EQ(ZipRun(), 0);
        // Overwrite 11 raises no replace question.
        EXPECT_EQ(Count(24), 0);
        ASSERT_EQ(Tool({"unzip", "-q", zip, "-d", t / "x"}).exitCode, 0);
        std::vector<std::string> got;
        // Names comes back sorted, so the expected lists are in name order.
        for (const auto& n : Names(zip)) got.push_back(n + "=" + ReadFile(t / "x/" + n));
        EXPECT_EQ(got, c.expected) << (c.update ? "update" : "freshen");
    }
}

TEST_F(ZipWriterTest, FreshenWithNothingNewerLeavesArchiveUntouched) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", "a");
    std::string zip = tmp / "f.zip";
    ASSERT_EQ(AddTree(zip, src, {src + "/a.txt"}), 0);
    std::string before = ReadFile(zip);
    struct stat st0 {};
    stat(zip.c_str(), &st0);
    Begin(zip);
    AddSwitches();
    ZipSetPathMode(1);
    ZipSetBaseFolder(src.c_str());
    ZipSetFreshen(1);
    ZipSetFiles((src + "/a.txt").c_str());
    EXPECT_EQ(ZipRun(), 0);
    // Byte-for-byte equal: with nothing to freshen, the archive is not rewritten at all.
    EXPECT_EQ(ReadFile(zip), before);
    // There is also no type 25 message, which the rewriting runs in the other tests send.
    EXPECT_EQ(Count(25), 0);
}

// The replace question: who is asked, and what each answer does.
TEST_F(ZipWriterTest, ReplaceQuestionAnswers) {
    // From the cases: answer 0 replaces this entry and 2 keeps it. Answers 1 and 3 replace or keep
    // all remaining entries, so only one question is asked. Answer 255 stops the run.
    struct Case {
        std::vector<int> answers;  // answers to successive questions
        int questions;             // questions expected
        std::string a, b;          // contents of a.txt and b.txt afterwards
        int rc;
    } cases[] = {
        {{0, 0}, 2, "A2", "B2", 0},
        {{2, 2}, 2, "A1", "B1", 0},
        {{0, 2}, 2, "A2", "B1", 0},
        {{1}, 1, "A2", "B2", 0},     // replace all
        {{3}, 1, "A1", "B1", 0},     // keep all
        {{255}, 1, "A1", "B1", 255}, // stop: the archive is left as it was
    };
    for (const auto& c : cases) {
        TempDir t;
        std::string src = t / "src";
        WriteFile(src + "/a.txt", "A1");
        WriteFile(src + "/b.txt", "B1");
        std::string zip = t / "q.zip";
        ASSERT_EQ(AddTree(zip, src, {src + "/a.txt", src + "/b.txt"}), 0);
        std::string before = ReadFile(zip);
        WriteFile(src + "/a.txt", "A2");
        WriteFile(src + "/b.txt", "B2");
        WriteFile(src + "/c.txt", "C");

        Begin(zip);
        AddSwitches();
        ZipSetPathMode(1);
        ZipSetBaseFolder(src.c_str());
        // Overwrite 10 asks before each replacement, unlike the 11 that AddTree uses.
        ZipSetOverwrite(10);
        ZipSetFiles((src + "/a.txt|" + src + "/b.txt|" + src + "/c.txt").c_str());
        std::size_t asked = 0;
        // Only type 24 is answered. Each question has seven fields: the archive path, the entry
        // name, and at index 4 the source path.
        g_answer = [&](int type, const std::string& text) {
            if (type != 24) return 0;
            auto f = Fields(text);
            EXPECT_EQ(f.size(), 7u);
            EXPECT_EQ(f[0], zip);
            EXPECT_EQ(f[4], src + "/" + f[1]);
            // Once the listed answers run out, 0 is returned.
            return asked < c.answers.size() ? c.answers[asked++] : 0;
        };
        EXPECT_EQ(ZipRun(), c.rc);
        // c.txt is new, so it never raises a question.
        EXPECT_EQ(Count(24), c.questions);
        if (c.rc) {
            // On a stop the archive must be byte-for-byte as before, not partly rewritten.
            EXPECT_EQ(ReadFile(zip), before);
            continue;
        }
        ASSERT_EQ(Tool({"unzip", "-q", zip, "-d", t / "x"}).exitCode, 0);
        EXPECT_EQ(ReadFile(t / "x/a.txt"), c.a);
        EXPECT_EQ(ReadFile(t / "x/b.txt"), c.b);
        // c.txt is added whatever the answers were.
        EXPECT_EQ(ReadFile(t / "x/c.txt"), "C");
    }
}

TEST_F(ZipWriterTest, DeleteEntriesAndFolders) {
    std::string src = tmp / "src";
    WriteFile(src + "/keep.txt", "k");
    WriteFile(src + "/gone.txt", "g");
    WriteFile(src + "/dir/x.txt", "x");
    WriteFile(src + "/dir/sub/y.txt", "y");
    // Its name starts with "dir" but not with "dir/", so deleting the folder must not take it.
    WriteFile(src + "/dirty.txt", "not in dir/");
    std::string zip = tmp / "d.zip";
    ASSERT_EQ(AddTree(zip, src, {src}), 0);

    Begin(zip);
    ZipSetDeleteMode(1);
    // "dir/" names a folder, so its entry and everything under it, dir/sub/y.txt included, must
    // go. The trailing bar closes the list.
    ZipSetFiles("gone.txt|dir/|");
    ASSERT_EQ(ZipRun(), 0);
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"dirty.txt", "keep.txt"}));
    ExpectPeersAccept(zip);
    // One deleting/deleted pair per name, then the copy phase once.
    std::vector<int> types;
    for (const auto& m : g_messages) types.push_back(m.type);
    EXPECT_EQ(types, (std::vector<int>{18, 19, 18, 19, 25, 26}));
    // The type 18 message for the second name carries that name followed by a bar.
    EXPECT_EQ(g_messages[2].text, "dir/|");

    std::string before = ReadFile(zip);
    Begin(zip);
    ZipSetDeleteMode(1);
    // A name with no matching entry gives code 11, one type 23 message, and an unchanged file.
    ZipSetFiles("no-such-entry");
    EXPECT_EQ(ZipRun(), 11);
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_EQ(Count(23), 1);
}

// Entries that are not changed are copied as they were: data, times,
// attributes, extra fields and comments.
TEST_F(ZipWriterTest, UnchangedEntriesAreCopiedRaw) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", std::string(20000, 'a'));
    WriteFile(src + "/b.txt", RandomBytes(5000, 3));
    std::string zip = tmp / "peer.zip";
    // Built by the zip tool, so the entries carry another writer's fields. -X leaves out extra
    // attributes, and the second run re-adds a.txt without it, so the two entries differ.
    ASSERT_EQ(Tool({"zip", "-q", "-X", "-9", zip, "a.txt", "b.txt"}, src).exitCode, 0);
    ASSERT_EQ(Tool({"zip", "-q", zip, "-r", "a.txt"}, src).exitCode, 0);
    // Any failure of zipnote is ignored through "|| true", so the comparison below holds either
    // way.
    Shell("printf 'a.txt\\nentry comment\\n' | zipnote -w " + zip + " 2>/dev/null || true");
    // For each old entry, the script prints the central fields, the local header after its 4-byte
    // signature, and the first 100 data bytes in hex. A local header is 30 bytes with the name
    // length at 26 and the extra length at 28, so the data starts at 30 + n + m. new.txt is
    // skipped so that only old entries are compared.
    const char* raw = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); f = open(sys.argv[1], 'rb')
for i in z.infolist():
    if i.filename == 'new.txt': continue
    f.seek(i.header_offset); h = f.read(30)
    n = int.from_bytes(h[26:28], 'little'); m = int.from_bytes(h[28:30], 'little')
    f.seek(i.header_offset + 30 + n + m)
    print(i.filename, i.CRC, i.compress_type, i.compress_size, i.date_time, i.extra.hex(),
          i.external_attr, i.create_system, i.comment, h[4:].hex(), f.read(i.compress_size).hex()[:200])
)PY";
    std::string before = Tool({"python3", "-c", raw, zip}).out;
    ASSERT_FALSE(before.empty());
    WriteFile(src + "/new.txt", "new");
    Begin(zip);
    AddSwitches();
    ZipSetFiles((src + "/new.txt").c_str());
    ASSERT_EQ(ZipRun(), 0);
    // Equal output means each old entry's headers and data were carried over unchanged.
    EXPECT_EQ(Tool({"python3", "-c", raw, zip}).out, before);
    ExpectPeersAccept(zip);
}

TEST_F(ZipWriterTest, SelfExtractorPrefixIsKept) {
    std::string zip = tmp / "sfx.exe";
    // Text plus 3000 random bytes that stand in front of the archive.
    std::string stub = "#!stub program bytes\n" + RandomBytes(3000, 9);
    // A 22-byte end record with no entries, so the file starts as an empty archive behind the
    // stub.
    std::string empty("PK\x05\x06", 4);
    empty += std::string(18, '\0');
    WriteFile(zip, stub + empty);
    std::string src = tmp / "src";
    WriteFile(src + "/inside.txt", "inside");
    ASSERT_EQ(AddTree(zip, src, {src + "/inside.txt"}), 0);
    EXPECT_EQ(ReadFile(zip).substr(0, stub.size()), stub);
    EXPECT_EQ(Tool({"unzip", "-t", "-q", zip}).exitCode, 0);
    EXPECT_EQ(Tool({"7zz", "t", "-bd", zip}).exitCode, 0);
    ASSERT_EQ(AddTree(zip, src, {src + "/inside.txt"}), 0);  // and again, updating
    EXPECT_EQ(ReadFile(zip).substr(0, stub.size()), stub);
    // The second add replaces inside.txt instead of adding a duplicate.
    EXPECT_EQ(Names(zip), std::vector<std::string>{"inside.txt"});
}

// Missing sources and files that change or vanish while being read: a
// warning, the file left out, and a sound archive.
TEST_F(ZipWriterTest, UnreadableOrChangingSourcesGiveWarning2) {
    ZipSetThreads(1);  // the job reads right after message 12
    std::string src = tmp / "src";
    WriteFile(src + "/stay.txt", "stay");
    WriteFile(src + "/grows.txt", "v1");
    WriteFile(src + "/vanishes.txt", "soon gone");
    WriteFile(src + "/big.bin", RandomBytes(5u << 20, 1));
    std::string zip = tmp / "w.zip";
    // Only grows.txt, holding "v1", goes in first, so its failed replacement can be checked
    // against the old entry.
    ASSERT_EQ(AddTree(zip, src, {src + "/grows.txt"}), 0);  // an entry to be kept

    Begin(zip);
    AddSwitches();
    ZipSetPathMode(1);
    ZipSetBaseFolder(src.c_str());
    ZipSetOverwrite(11);
    ZipSetFiles((src + "/stay.txt|" + src + "/missing.txt|" + src + "/grows.txt|" + src +
                 "/vanishes.txt|" + src + "/big.bin").c_str());
    int bigBlocks = 0;
    // Changes files at their type 12 message: grows.txt changes size, and vanishes.txt is removed.
    g_answer = [&](int type, const std::string& text) {
        auto f = Fields(text);
        if (type == 12 && f[1] == src + "/grows.txt") WriteFile(src + "/grows.txt", "v2 is longer");
        if (type == 12 && f[1] == src + "/vanishes.txt") unlink((src + "/vanishes.txt").c_str());
        // Changed half way through a file that is written in blocks.
        if (type == 12 && f[1] == src + "/big.bin" && ++bigBlocks == 3) {
            // Appends one byte at the third type 12 message for big.bin, after part of the file
            // was read.
            int fd = open((src + "/big.bin").c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        return 0;
    };
    ASSERT_EQ(ZipRun(), 0);
    std::vector<std::string> warned;
    // Every type 23 message must carry "2" as its third field. The paths are collected in order.
    for (const auto& m : g_messages)
        if (m.type == 23) {
            auto f = Fields(m.text);
            EXPECT_EQ(f[2], "2");
            warned.push_back(f[1]);
        }
    // missing.txt never existed, and the other three changed while being read. Only stay.txt goes
    // in as a new entry.
    EXPECT_EQ(warned, (std::vector<std::string>{src + "/missing.txt", src + "/grows.txt",
                                                src + "/vanishes.txt", src + "/big.bin"}));
    // grows.txt is the old entry, kept because its replacement failed. vanishes.txt and big.bin
    // are left out.
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"grows.txt", "stay.txt"}));
    ExpectPeersAccept(zip);
    ASSERT_EQ(Tool({"unzip", "-q", zip, "-d", tmp / "x"}).exitCode, 0);
    EXPECT_EQ(ReadFile(tmp / "x/grows.txt"), "v1");  // the old entry stayed
}

TEST_F(ZipWriterTest, StoppingOnAWarningOrStrictModeLeavesNoArchive) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", "a");
    struct Case {
        int opt29;
        int answer;
        int rc;
    } cases[] = {{1, 255, 255}, {0, 0, 18}};
    for (const auto& c : cases) {
        std::string zip = tmp / "s.zip";
        Begin(zip);
        AddSwitches();
        ZipSetOption29(c.opt29);
        ZipSetFiles((src + "/a.txt|" + src + "/missing").c_str());
        g_answer = [&](int type, const std::string&) { return type == 23 ? c.answer : 0; };
        EXPECT_EQ(ZipRun(), c.rc);
        // On either failure, a new archive is not created.
        EXPECT_FALSE(Exists(zip));
        // ls -A also lists dot names, so a leftover dot-named temporary file would show here.
        auto names = Tool({"ls", "-A", tmp.path()}).out;
        EXPECT_EQ(names, "src\n");  // no temporary file left behind
    }
}

TEST_F(ZipWriterTest, ProgressMessagesCountEveryFile) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", std::string(1000, 'a'));
    WriteFile(src + "/b.bin", RandomBytes(3u << 20, 5));
    std::string zip = tmp / "p.zip";
    ASSERT_EQ(AddTree(zip, src, {src + "/a.txt", src + "/b.bin"}), 0);
    // 1000 + 3145728 = 3146728 bytes in all.
    std::uint64_t total = 1000 + (3u << 20);
    int added = 0;
    std::uint64_t lastDone = 0;
    for (const auto& m : g_messages) {
        if (m.type != 12 && m.type != 13) continue;
        auto f = Fields(m.text);
        // Type 12 and 13 messages carry nine fields. Field 7 is the total of all file sizes, and
        // field 8 the bytes done so far, which never falls.
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(std::stoull(f[7]), total);
        EXPECT_GE(std::stoull(f[8]), lastDone);
        lastDone = std::stoull(f[8]);
        // One type 13 per file, so two here.
        added += m.type == 13;
    }
    EXPECT_EQ(added, 2);
    // The running count ends exactly at the total, so no byte is counted twice.
    EXPECT_EQ(lastDone, total);
    EXPECT_EQ(g_messages.back().type, 26);
}

// Zip64 records appear exactly when a count, size or offset needs them.
TEST_F(ZipWriterTest, Zip64LayoutWithLoweredLimits) {
    // Lowered thresholds let this small tree need zip64 records. The fixture restores them
    // afterward.
    zipwriter_testing::SetZip64Limits(100000, 3);
    std::string src = tmp / "src";
    WriteFile(src + "/small.txt", "small");
    WriteFile(src + "/large.bin", RandomBytes(150000, 2));
    WriteFile(src + "/split.bin", RandomBytes(3u << 20, 4));
    WriteFile(src + "/d.txt", "d");
    std::string zip = tmp / "z64.zip";
    ASSERT_EQ(AddTree(zip, src, {src}, 1), 0);
    std::string bytes = ReadFile(zip);
    // PK\x06\x06 is the zip64 end record signature; finding it shows zip64 records were written.
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    ExpectPeersAccept(zip);
    ASSERT_EQ(Tool({"unzip", "-q", zip, "-d", tmp / "x"}).exitCode, 0);
    EXPECT_EQ(TreeDigest(tmp / "x"), TreeDigest(src));
    // And raw-copying zip64 entries keeps them readable.
    Begin(zip);
    // Deleting one entry makes the run copy the remaining zip64 entries as they are.
    ZipSetDeleteMode(1);
    ZipSetFiles("small.txt");
    ASSERT_EQ(ZipRun(), 0);
    ExpectPeersAccept(zip);
}

TEST_F(ZipWriterTest, Zip64OnlyFromTheRealEntryCountThreshold) {
    std::string zip = tmp / "many.zip";
    // 65537 empty entries, one more than 65536.
    const char* make = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(65537): z.writestr('f%05d' % i, b'')
)PY";
    ASSERT_EQ(Tool({"python3", "-c", make, zip}).exitCode, 0);
    struct Case {
        const char* del;
        bool zip64;
    } cases[] = {{"f00000", true}, {"f00001", true}, {"f00002", false}};  // 65536, 65535, 65534 left
    for (const auto& c : cases) {
        Begin(zip);
        ZipSetDeleteMode(1);
        ZipSetFiles(c.del);
        ASSERT_EQ(ZipRun(), 0);
        std::string bytes = ReadFile(zip);
        EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos, c.zip64) << c.del;
        auto r = Tool({"python3", "-c", "import sys,zipfile;print(len(zipfile.ZipFile(sys.argv[1]).infolist()))", zip});
        // &c - cases is the case index 0, 1 or 2, which gives 65536, 65535 and 65534 entries.
        EXPECT_EQ(std::stoi(r.out), 65537 - int(&c - cases) - 1);
    }
    // The last archive has no zip64 records and must still test clean.
    EXPECT_EQ(Tool({"unzip", "-t", "-q", zip}).exitCode, 0);
}

TEST_F(ZipWriterTest, HostileOrForeignArchivesAreRefusedUntouched) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", "a");
    std::string good = tmp / "good.zip";
    ASSERT_EQ(AddTree(good, src, {src + "/a.txt"}), 0);
    std::string g = ReadFile(good);
    // rfind finds the last end record. Its fields sit at offsets 10 (entry count), 12 (directory
    // size) and 16 (directory offset).
    std::size_t eocd = g.rfind(std::string("PK\x05\x06", 4));
    // Copies the good archive and overwrites as many bytes as given at `at`, so the length never
    // changes.
    auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string s = g;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    std::vector<std::string> bad = {
        "not a zip at all, just some text that is long enough",
        patched(eocd + 16, std::string("\xff\xff\xff\x7f", 4)),  // directory offset beyond the file
        patched(eocd + 12, std::string("\xff\xff\x00\x00", 4)),  // directory size too large
        patched(eocd + 10, std::string("\xff\xfe", 2)),          // more entries than can fit
        patched(0, "XXXX"),                                      // local header signature broken
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        std::string zip = tmp / ("bad" + std::to_string(i) + ".zip");
        WriteFile(zip, bad[i]);
        Begin(zip);
        AddSwitches();
        ZipSetFiles((src + "/a.txt").c_str());
        // Every kind gives code 2, and the file must stay byte-for-byte as written.
        EXPECT_EQ(ZipRun(), 2) << i;
        EXPECT_EQ(ReadFile(zip), bad[i]) << i;
    }
}

// A crash in the middle of an update leaves the original byte for byte.
TEST_F(ZipWriterTest, KillDuringUpdateLeavesOriginal) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", "original");
    std::string zip = tmp / "k.zip";
    ASSERT_EQ(AddTree(zip, src, {src + "/a.txt"}), 0);
    std::string before = ReadFile(zip);
    WriteFile(src + "/big.bin", RandomBytes(6u << 20, 11));

    // The child signals through the pipe once it is mid-file, so the kill lands at a known point.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The callback must be a captureless lambda, so the pipe's write end is kept in a static.
        static int s_fd;
        s_fd = pipefd[1];
        Begin(zip);
        AddSwitches();
        ZipSetThreads(1);
        ZipSetPathMode(1);
        ZipSetBaseFolder(src.c_str());
        ZipSetOverwrite(11);
        ZipSetFiles((src + "/big.bin|" + src + "/a.txt").c_str());
        ZipSetCallback([](int, int type, const char* text) {
            // Mid-file: some blocks are in the temporary archive already.
            if (type == 12 && std::string(text).find("|3145728|") != std::string::npos) {
                // The match is a progress field of 3145728 bytes (3 MiB) into the 6 MiB file. The
                // child signals and then waits in pause() until it is killed. If the write fails,
                // it exits with 3.
                if (write(s_fd, "k", 1) != 1) _exit(3);
                pause();
            }
            return 0;
        });
        ZipRun();
        // _exit skips the exit handlers and destructors that the child inherited from the test
        // process.
        _exit(0);
    }
    close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    close(pipefd[0]);
    // SIGKILL cannot be caught, so the writer gets no chance to clean up, and the original must
    // survive without help.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_EQ(Tool({"unzip", "-t", "-q", zip}).exitCode, 0);
    // The next run is not confused by the stray temporary file.
    ASSERT_EQ(AddTree(zip, src, {src + "/a.txt"}), 0);
    EXPECT_EQ(Names(zip), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipWriterTest, ArchiveInsideTheAddedTreeIsNotAddedToItself) {
    std::string src = tmp / "src";
    WriteFile(src + "/a.txt", "a");
    std::string zip = src + "/self.zip";
    // The archive lies inside the folder being added. On the second run it is a file in the tree
    // and must be skipped.
    ASSERT_EQ(AddTree(zip, src, {src}), 0);
    ASSERT_EQ(AddTree(zip, src, {src}), 0);
    EXPECT_EQ(Names(zip), std::vector<std::string>{"a.txt"});
}

// Spanning over "removable" disks: the test marks a folder as removable
// media with small disks and plays the user who swaps them.
TEST_F(ZipWriterTest, SpanningOverDisks) {
    std::string media = tmp / "media";
    MakeDirs(media);
    // 100000-byte disks under media. The 150000 + 5000 + 80000 bytes of input call for two disk
    // changes.
    zipwriter_testing::SetSpanMedium(media.c_str(), 100000);
    std::string src = tmp / "src";
    WriteFile(src + "/one.bin", RandomBytes(150000, 1));
    WriteFile(src + "/two.txt", std::string(5000, 't'));
    WriteFile(src + "/three.bin", RandomBytes(80000, 3));
    std::string zip = media + "/set.zip";
    Begin(zip);
    AddSwitches();
    ZipSetSpanning(1);
    ZipSetSpanSize(0, 0);
    // The temporary folder lies outside the medium, so only archive parts land on the disks.
    ZipSetTempFolder(tmp.path().c_str());
    ZipSetPathMode(1);
    ZipSetBaseFolder(src.c_str());
    ZipSetFiles((src + "/one.bin|" + src + "/two.txt|" + src + "/three.bin").c_str());
    std::vector<std::string> disks;
    g_answer = [&](int type, const std::string& text) {
        if (type == 20) {
            // "Label the full disk with its number and put in a new one."
            auto f = Fields(text);
            // Field 1 is the disk number, padded to two digits: "1" becomes set.z01, while "12"
            // stays set.z12. Moving the file out empties the medium for the next disk.
            std::string part = tmp / ("set.z" + std::string(f[1].size() < 2 ? "0" : "") + f[1]);
            EXPECT_EQ(rename(zip.c_str(), part.c_str()), 0);
            disks.push_back(part);
        }
        return 0;
    };
    ASSERT_EQ(ZipRun(), 0);
    EXPECT_EQ(disks.size(), 2u);
    EXPECT_EQ(Count(25), 1);
    EXPECT_EQ(Count(26), 1);
    // The first part starts with the split-archive marker PK\x07\x08.
    EXPECT_EQ(ReadFile(disks[0]).substr(0, 4), std::string("PK\x07\x08", 4));
    // The last disk keeps the name set.zip. It is moved beside set.z01 and set.z02 so that zip -s
    // 0 finds all parts.
    ASSERT_EQ(rename(zip.c_str(), (tmp / "set.zip").c_str()), 0);
    // The peer joins the parts into one archive, which must then test clean.
    RunResult r = Tool({"zip", "-q", "-s", "0", tmp / "set.zip", "--out", tmp / "joined.zip"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectPeersAccept(tmp / "joined.zip");
    ASSERT_EQ(Tool({"unzip", "-q", tmp / "joined.zip", "-d", tmp / "x"}).exitCode, 0);
    EXPECT_EQ(TreeDigest(tmp / "x"), TreeDigest(src));
}


// The whole archive waits in the temporary folder while the disks are
// written.  It is locked for as long as the run has it, an unlocked one that
// a killed run left behind goes at the next run, and nothing stays after a
// finished, a cancelled or a failed run.
TEST_F(ZipWriterTest, SpannedArchiveTemporaryFileIsLockedAndNeverLeftBehind) {
    // The three cases: a finished run; a run cancelled with 255 at the first disk prompt; and a
    // run on 500-byte disks that fails with 14.
    struct Case {
        const char* what;
        std::uint64_t diskBytes;  // below 1 KiB: the disk is too small
        bool cancelAtDisk;
        int rc;
    };
    const Case cases[] = {
        {"finished", 100000, false, 0},
        {"cancelled at the disk prompt", 100000, true, 255},
        {"failed on a disk too small", 500, false, 14},
    };
    std::string src = tmp / "src";
    WriteFile(src + "/one.bin", RandomBytes(150000, 1));
    WriteFile(src + "/two.txt", std::string(5000, 't'));
    std::string media = tmp / "media";
    MakeDirs(media);
    // Lists the files whose names contain ".cvz-". A missing folder gives an empty list.
    auto temporaries = [&](const std::string& folder) {
        std::vector<std::string> names;
        DIR* d = opendir(folder.c_str());
        if (!d) return names;
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, ".cvz-")) names.push_back(folder + "/" + e->d_name);
        closedir(d);
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own temporary folder, so one case's stale file and checks never meet
        // another's.
        std::string temp = tmp / (std::string("temp-") + std::to_string(c.diskBytes) + (c.cancelAtDisk ? "c" : ""));
        MakeDirs(temp);
        // As a killed run leaves it: ours, unlocked, named like ours.
        WriteFile(temp + "/.set.zip.cvz-0123456789ab", "stale");
        zipwriter_testing::SetSpanMedium(media.c_str(), c.diskBytes);
        std::string zip = media + "/set.zip";
        // Removes the set.zip that an earlier case left on the medium.
        unlink(zip.c_str());
        Begin(zip);
        AddSwitches();
        ZipSetSpanning(1);
        ZipSetSpanSize(0, 0);
        ZipSetTempFolder(temp.c_str());
        ZipSetPathMode(1);
        ZipSetBaseFolder(src.c_str());
        ZipSetFiles((src + "/one.bin|" + src + "/two.txt").c_str());
        int lockedSeen = 0;
        // At a disk prompt and at type 25, exactly one temporary file must exist (the stale one is
        // already gone), and it must be locked.
        g_answer = [&](int type, const std::string&) {
            if (type == 20 || type == 25) {
                // One temporary file, and another opener cannot lock it.
                auto names = temporaries(temp);
                EXPECT_EQ(names.size(), 1u);
                for (const std::string& n : names) {
                    int fd = open(n.c_str(), O_RDONLY | O_CLOEXEC);
                    EXPECT_GE(fd, 0);
                    // A separate open has its own lock, so flock fails with EWOULDBLOCK only while
                    // the writer holds the file. errno is read only after flock has failed.
                    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++lockedSeen;
                    if (fd >= 0) close(fd);
                }
            }
            if (type == 20) {
                if (c.cancelAtDisk) return 255;
                // When not cancelling, the full disk is moved aside as set.z01, which frees the
                // medium.
                EXPECT_EQ(rename(zip.c_str(), (media + "/set.z01").c_str()), 0);
            }
            return 0;
        };
        EXPECT_EQ(ZipRun(), c.rc);
        // Every case, including the failing one, must see the lock at least once before it ends.
        EXPECT_GT(lockedSeen, 0);
        EXPECT_EQ(Count(27), 1);  // the stale file removed, and said so
        // After every outcome, no temporary file remains in the folder.
        EXPECT_TRUE(temporaries(temp).empty());
    }
}

}  // namespace
