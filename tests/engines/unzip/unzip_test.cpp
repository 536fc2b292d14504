// The unzip engine: its message protocol, locating the end record, include
// matching, output paths, overwrite answers, decryption, the decompressors
// against the shared fixtures, and what hostile archives must not achieve.
// Archives are made at test time with zip, 7zz and python3 (zip_craft.py
// beside this file makes the ones no tool would).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/unzip/unzip.h"
#include "engines/unzip/unzip_internal.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

struct Message {
    int type;
    std::string text;
};

// Records every message; answers from a per-type script (default 0).
struct Capture {
    std::vector<Message> messages;
    std::map<int, std::vector<int>> answers;
    std::vector<std::string> Of(int type) const {
        std::vector<std::string> out;
        for (const Message& m : messages)
            if (m.type == type) out.push_back(m.text);
        return out;
    }
    // Warning codes with their entry names: "name:code".
    std::vector<std::string> Warnings() const {
        std::vector<std::string> out;
        for (const std::string& t : Of(UZ_MSG_WARNING)) {
            std::vector<std::string> f = Split(t);
            out.push_back(f[1] + ":" + f[2]);
        }
        return out;
    }
    static std::vector<std::string> Split(const std::string& t) {
        std::vector<std::string> f;
        std::size_t s = 0;
        for (;;) {
            std::size_t b = t.find('|', s);
            f.push_back(t.substr(s, b == std::string::npos ? std::string::npos : b - s));
            if (b == std::string::npos) break;
            s = b + 1;
        }
        return f;
    }
};
Capture* g_capture = nullptr;

int Callback(int one, int type, const char* text) {
    EXPECT_EQ(one, 1);
    g_capture->messages.push_back({type, text});
    auto it = g_capture->answers.find(type);
    if (it == g_capture->answers.end() || it->second.empty()) return 0;
    int a = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return a;
}

struct RunOptions {
    bool list = false, test = false, folders = true;
    int overwrite = UZ_OVERWRITE_ALWAYS;
    std::string dest, password, include;
    int mask = -1;
    unsigned threads = 1;
};

struct Result {
    int count;
    int error;
};

Result RunEngine(const std::string& archive, const RunOptions& o, Capture& cap) {
    g_capture = &cap;
    UnzipSetCallback(&Callback);
    EXPECT_EQ(UnzipSetArchive(archive.c_str()), 1);
    UnzipSetListOnly(o.list);
    UnzipSetTestOnly(o.test);
    UnzipSetUseFolders(o.folders);
    UnzipSetOverwrite(o.overwrite);
    if (o.mask >= 0) UnzipSetAttributeMask(o.mask);
    if (!o.dest.empty()) UnzipSetExtractFolder(o.dest.c_str());
    if (!o.password.empty()) UnzipSetPassword(o.password.c_str());
    if (!o.include.empty()) UnzipSetInclude(o.include.c_str());
    UnzipSetThreads(o.threads);
    Result r{UnzipRun(), UnzipGetError()};
    g_capture = nullptr;
    return r;
}

std::string Craft() { return std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py"; }

void CraftZip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", Craft()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void MakeZip(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"zip", "-q", "-X"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
}

// A small tree: text, random data, a nested folder, an empty folder.
void MakeTree(const TempDir& t) {
    WriteFile(t / "src/readme.txt", "hello, world\n");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of some compressible text\n";
    WriteFile(t / "src/docs/big.txt", text);
    WriteFile(t / "src/docs/random.bin", RandomBytes(100000, 7));
    WriteFile(t / "src/Makefile", "all:\n");
    MakeDirs(t / "src/empty");
}

std::vector<std::pair<std::string, std::string>> UnzipDigest(const TempDir& t, const std::string& zip,
                                                             const std::string& pw = "") {
    std::string out = t / "ref";
    std::vector<std::string> argv = {"unzip", "-q", "-o"};
    if (!pw.empty()) {
        argv.push_back("-P");
        argv.push_back(pw);
    }
    argv.push_back(zip);
    argv.push_back("-d");
    argv.push_back(out);
    Run(argv);
    return TreeDigest(out);
}

}  // namespace

// ---- pure helpers ----

TEST(UnzipMatch, IncludePatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool lastComponent;
        bool expected;
    } cases[] = {
        {"*.*", "docs\\readme.txt", true, true},
        {"*.*", "Makefile", true, true},
        {"*.", "Makefile", true, true},
        {"*.", "a.c", true, false},
        {"readme.txt", "docs\\readme.txt", true, true},
        {"readme.txt", "docs\\readme.txt", false, false},
        {"docs/readme.txt", "docs\\readme.txt", false, true},
        {"DOCS\\README.TXT", "docs\\readme.txt", false, true},
        {"*.txt", "docs\\readme.txt", true, true},
        {"r?adme.t[a-z]t", "readme.txt", true, true},
        {"[!r]*", "readme.txt", true, false},
        {"[^x]eadme.txt", "readme.txt", true, true},
        {"file[[]1].txt", "file[1].txt", true, true},
        {"[\\]]x", "]x", true, true},
        {"a*b*c", "axxbyyc", true, true},
        {"a*b*c", "axxbyy", true, false},
        {"docs/", "docs\\", false, true},
        {"docs/", "docs\\a.txt", false, false},
    };
    for (const Case& c : cases) {
        wyunzip::g_options.include = {c.pattern};
        wyunzip::PrepareInclude();
        EXPECT_EQ(wyunzip::Selected(c.name, c.lastComponent), c.expected)
            << c.pattern << " vs " << c.name;
    }
    wyunzip::g_options = wyunzip::Options();
    wyunzip::PrepareInclude();
}

TEST(UnzipPaths, HostileNamesStayInside) {
    struct Case {
        const char* name;
        bool folders;
        const char* expected;  // below "D/"; "" = nothing written
    } cases[] = {
        {"a\\b.txt", true, "D/a/b.txt"},
        {"a\\b.txt", false, "D/b.txt"},
        {"..\\..\\etc\\passwd", true, "D/etc/passwd"},
        {"a\\..\\..\\x", true, "D/x"},
        {"\\abs\\file", true, "D/abs/file"},
        {"\\\\server\\share\\f", true, "D/server/share/f"},
        {"C:\\Windows\\x.dll", true, "D/Windows/x.dll"},
        {"a:b?.txt", true, "D/a_b_.txt"},
        {"x<y>z|\"*.txt", true, "D/x_y_z___.txt"},
        {"ctl\x01name", true, "D/ctl_name"},
        {".\\.\\f", true, "D/f"},
        {"..", true, ""},
        {"dir\\", true, ""},
        {"caf\xc3\xa9", true, "D/caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        bool folder = false;
        std::string out = wyunzip::OutputPath(c.name, c.folders, "D/", folder);
        if (*c.expected) EXPECT_EQ(out, c.expected) << c.name;
        else EXPECT_TRUE(folder) << c.name;
        EXPECT_EQ(out.find(".."), std::string::npos) << c.name;
    }
}

TEST(UnzipNames, CodePagesAndUnicodeFields) {
    // Flagged UTF-8, unflagged valid UTF-8, CP437, '/' => '\', '|' => '_'.
    EXPECT_EQ(wyunzip::DecodeName("\xe2\x82\xac.txt", 0x800, ""), "\xe2\x82\xac.txt");
    EXPECT_EQ(wyunzip::DecodeName("\xe4\xb8\x96", 0, ""), "\xe4\xb8\x96");
    EXPECT_EQ(wyunzip::DecodeName("\x99lf\x84sser", 0, ""), "\xc3\x96lf\xc3\xa4sser");
    EXPECT_EQ(wyunzip::DecodeName("a/b|c", 0, ""), "a\\b_c");
}

// ---- runs over archives made by zip ----

TEST(UnzipRun, ExtractsLikeUnzipAtEveryLevel) {
    for (const char* level : {"-0", "-1", "-6", "-9"}) {
        TempDir t;
        MakeTree(t);
        MakeZip(t / "src", {level, "-r", t / "a.zip", "."});
        Capture cap;
        RunOptions o;
        o.dest = t / "out";
        Result r = RunEngine(t / "a.zip", o, cap);
        EXPECT_EQ(r.error, 0) << level;
        EXPECT_EQ(r.count, 6) << level;  // 4 files, 2 folder entries
        EXPECT_TRUE(cap.Warnings().empty()) << level;
        EXPECT_EQ(TreeDigest(t / "out"), UnzipDigest(t, t / "a.zip")) << level;
    }
}

TEST(UnzipRun, ListingMessageFields) {
    TempDir t;
    WriteFile(t / "d/sub/file.txt", std::string(1000, 'a'));
    MakeDirs(t / "d/emptydir");
    MakeZip(t / "d", {"-9", "-r", t / "l.zip", "sub", "emptydir"});
    Capture cap;
    RunOptions o;
    o.list = true;
    Result r = RunEngine(t / "l.zip", o, cap);
    EXPECT_EQ(r.count, 3);
    std::vector<std::string> lines = cap.Of(UZ_MSG_LIST);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> f;
    for (const std::string& l : lines)
        if (l.find("file.txt") != std::string::npos) f = Capture::Split(l);
    ASSERT_GE(f.size(), 18u);
    EXPECT_EQ(f[0], t / "l.zip");
    EXPECT_EQ(f[1], "sub");
    EXPECT_EQ(f[2], "file.txt");
    EXPECT_EQ(f[3], "1000");
    EXPECT_EQ(f[9], "81");  // deflated, maximum
    EXPECT_EQ(f[10], "0");
    EXPECT_EQ(f[11].size(), 8u);
    EXPECT_EQ(f[13], "3.0");
    EXPECT_EQ(f[14], "2.0");
    EXPECT_TRUE(f[6].size() == 10 && f[6][4] == '-' && f[6][7] == '-') << f[6];
    EXPECT_TRUE(f[7].size() == 8 && f[7][2] == ':') << f[7];
    EXPECT_EQ(f.back(), "");  // closing bar
    // A folder entry: its whole name in field 1, no file name.
    bool sawFolder = false;
    for (const std::string& l : lines) {
        std::vector<std::string> g = Capture::Split(l);
        if (g[1] == "emptydir\\") {
            sawFolder = true;
            EXPECT_EQ(g[2], "");
        }
    }
    EXPECT_TRUE(sawFolder);
}

TEST(UnzipRun, ProgressMessages) {
    TempDir t;
    WriteFile(t / "d/big.bin", RandomBytes(100000, 3));
    WriteFile(t / "d/small.txt", "x");
    MakeZip(t / "d", {"-0", t / "p.zip", "big.bin", "small.txt"});
    Capture cap;
    RunOptions o;
    o.dest = t / "out";
    RunEngine(t / "p.zip", o, cap);
    std::vector<std::string> going = cap.Of(UZ_MSG_EXTRACTING), done = cap.Of(UZ_MSG_EXTRACTED);
    // big.bin: a start and one every 32768 bytes (3); small.txt: a start.
    ASSERT_EQ(going.size(), 5u);
    ASSERT_EQ(done.size(), 2u);
    std::vector<std::string> first = Capture::Split(going[0]);
    EXPECT_EQ(first[1], t / "out/big.bin");
    EXPECT_EQ(first[2], "100000");
    EXPECT_EQ(first[3], "0");
    EXPECT_EQ(first[5], "2");
    EXPECT_EQ(first[6], "0");
    std::vector<std::string> fin = Capture::Split(done[1]);
    EXPECT_EQ(fin[3], "1");
    EXPECT_EQ(fin[4], "100");
    EXPECT_EQ(fin[6], "2");
    EXPECT_EQ(fin[7], fin[8]);  // every packed byte read
    // Testing reports the stored name.
    Capture tc;
    RunOptions to;
    to.test = true;
    EXPECT_EQ(RunEngine(t / "p.zip", to, tc).count, 2);
    EXPECT_EQ(Capture::Split(tc.Of(UZ_MSG_TESTED)[0])[1], "big.bin");
}

TEST(UnzipRun, CommentAndProgramInFront) {
    TempDir t;
    WriteFile(t / "d/a.txt", "alpha");
    WriteFile(t / "d/b.txt", "beta");
    MakeZip(t / "d", {t / "c.zip", "a.txt", "b.txt"});
    RunResult zc = testsupport::Run({"zip", "-z", t / "c.zip"}, "", "a comment | with a bar\n");
    ASSERT_EQ(zc.exitCode, 0);
    // A "self-extractor": 5000 bytes of program in front, offsets unchanged.
    Shell("head -c 5000 /dev/urandom > '" + t / "sfx.bin" + "' && cat '" + t / "sfx.bin" + "' '" +
          t / "c.zip" + "' > '" + t / "sfx.zip" + "'");
    for (const char* name : {"c.zip", "sfx.zip"}) {
        Capture cap;
        RunOptions o;
        o.dest = t / (std::string("out-") + name);
        Result r = RunEngine(t / name, o, cap);
        EXPECT_EQ(r.count, 2) << name;
        EXPECT_TRUE(cap.Warnings().empty()) << name;
        EXPECT_EQ(ReadFile(o.dest + "/b.txt"), "beta");
        ASSERT_EQ(cap.Of(UZ_MSG_COMMENT).size(), 1u);
        EXPECT_EQ(cap.Of(UZ_MSG_COMMENT)[0], t / name + "|22|a comment | with a bar");
    }
    // zip -A adjusts the offsets instead: that reads too.
    Shell("cp '" + t / "sfx.zip" + "' '" + t / "adj.zip" + "' && zip -q -A '" + t / "adj.zip" + "'");
    Capture cap;
    RunOptions o;
    o.test = true;
    EXPECT_EQ(RunEngine(t / "adj.zip", o, cap).count, 2);
}

TEST(UnzipRun, FalseSignatureInTheCommentLoses) {
    TempDir t;
    WriteFile(t / "d/a.txt", "alpha");
    MakeZip(t / "d", {t / "f.zip", "a.txt"});
    // A comment holding an end-record signature that does not reach the end
    // of the file: the real record, before it, must still be found.
    std::string comment = std::string("x PK\x05\x06") + std::string(30, 'y');
    RunResult zc = testsupport::Run({"zip", "-z", t / "f.zip"}, "", comment + "\n");
    ASSERT_EQ(zc.exitCode, 0);
    Capture cap;
    RunOptions o;
    o.list = true;
    EXPECT_EQ(RunEngine(t / "f.zip", o, cap).count, 1);
    EXPECT_EQ(UnzipGetError(), 0);
}

TEST(UnzipRun, PasswordsAndWrongPasswords) {
    TempDir t;
    WriteFile(t / "d/one.txt", "first secret");
    WriteFile(t / "d/two.txt", std::string(5000, 'z'));
    MakeZip(t / "d", {"-P", "sesame", t / "e.zip", "one.txt", "two.txt"});
    {
        Capture cap;
        RunOptions o;
        o.dest = t / "ok";
        o.password = "sesame";
        EXPECT_EQ(RunEngine(t / "e.zip", o, cap).count, 2);
        EXPECT_EQ(TreeDigest(t / "ok"), UnzipDigest(t, t / "e.zip", "sesame"));
    }
    {
        Capture cap;
        RunOptions o;
        o.dest = t / "bad";
        o.password = testsupport::RejectedPassword(t / "e.zip");
        Result r = RunEngine(t / "e.zip", o, cap);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(cap.Warnings(), (std::vector<std::string>{"one.txt:14", "two.txt:14"}));
        EXPECT_EQ(r.error, 11);
        EXPECT_FALSE(Exists(t / "bad/one.txt"));
    }
    {
        Capture cap;
        RunOptions o;
        o.test = true;
        RunEngine(t / "e.zip", o, cap);
        EXPECT_EQ(cap.Warnings(), (std::vector<std::string>{"one.txt:12", "two.txt:12"}));
    }
}

TEST(UnzipRun, OverwriteAnswers) {
    TempDir t;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(t / "d" + "/" + n, std::string("new ") + n);
    MakeZip(t / "d", {t / "o.zip", "a.txt", "b.txt", "c.txt"});
    auto prepare = [&] {
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(t / "out" + "/" + n, "old");
    };
    {
        // Skip all at the first question: no further question, nothing replaced.
        prepare();
        Capture cap;
        cap.answers[UZ_MSG_OVERWRITE] = {UZ_ANSWER_SKIP_ALL};
        RunOptions o;
        o.dest = t / "out";
        o.overwrite = UZ_OVERWRITE_ASK;
        RunEngine(t / "o.zip", o, cap);
        EXPECT_EQ(cap.Of(UZ_MSG_OVERWRITE).size(), 1u);
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(ReadFile(t / "out" + "/" + n), "old");
        std::vector<std::string> q = Capture::Split(cap.Of(UZ_MSG_OVERWRITE)[0]);
        ASSERT_EQ(q.size(), 8u);
        EXPECT_EQ(q[1], t / "out/a.txt");
        EXPECT_EQ(q[2], "3");
        EXPECT_EQ(q[4], q[1]);
        EXPECT_EQ(q[5], "9");
    }
    {
        // Overwrite one, skip one, then overwrite all.
        prepare();
        Capture cap;
        cap.answers[UZ_MSG_OVERWRITE] = {UZ_ANSWER_OVERWRITE, UZ_ANSWER_SKIP, UZ_ANSWER_OVERWRITE_ALL};
        RunOptions o;
        o.dest = t / "out";
        o.overwrite = UZ_OVERWRITE_ASK;
        RunEngine(t / "o.zip", o, cap);
        EXPECT_EQ(ReadFile(t / "out/a.txt"), "new a.txt");
        EXPECT_EQ(ReadFile(t / "out/b.txt"), "old");
        EXPECT_EQ(ReadFile(t / "out/c.txt"), "new c.txt");
    }
    {
        // Never: nothing replaced, nothing processed.
        prepare();
        Capture cap;
        RunOptions o;
        o.dest = t / "out";
        o.overwrite = UZ_OVERWRITE_NEVER;
        EXPECT_EQ(RunEngine(t / "o.zip", o, cap).count, 0);
        EXPECT_EQ(ReadFile(t / "out/a.txt"), "old");
    }
    {
        // 255 stops the run at once with fatal 255.
        prepare();
        Capture cap;
        cap.answers[UZ_MSG_OVERWRITE] = {UZ_ANSWER_ABORT};
        RunOptions o;
        o.dest = t / "out";
        o.overwrite = UZ_OVERWRITE_ASK;
        Result r = RunEngine(t / "o.zip", o, cap);
        EXPECT_EQ(r.error, 255);
        EXPECT_EQ(cap.Of(UZ_MSG_OVERWRITE).size(), 1u);
    }
}

TEST(UnzipRun, AbortDuringProgressDeletesThePartialFile) {
    TempDir t;
    WriteFile(t / "d/big.bin", RandomBytes(200000, 9));
    MakeZip(t / "d", {"-0", t / "b.zip", "big.bin"});
    Capture cap;
    cap.answers[UZ_MSG_EXTRACTING] = {0, 0, UZ_ANSWER_ABORT};
    RunOptions o;
    o.dest = t / "out";
    Result r = RunEngine(t / "b.zip", o, cap);
    EXPECT_EQ(r.error, 255);
    EXPECT_FALSE(Exists(t / "out/big.bin"));
}

TEST(UnzipRun, IncludeListAndNothingMatched) {
    TempDir t;
    MakeTree(t);
    MakeZip(t / "src", {"-r", t / "i.zip", "."});
    {
        Capture cap;
        RunOptions o;
        o.dest = t / "out";
        // The last-component rule applies with folder names; "*." takes names
        // without '.', among them the folder entries (empty last component).
        o.include = "readme.txt|*.";
        Result r = RunEngine(t / "i.zip", o, cap);
        EXPECT_EQ(r.count, 4);
        EXPECT_TRUE(Exists(t / "out/readme.txt"));
        EXPECT_TRUE(Exists(t / "out/Makefile"));
        EXPECT_FALSE(Exists(t / "out/docs/big.txt"));
    }
    {
        Capture cap;
        RunOptions o;
        o.dest = t / "none";
        o.include = "nothing.here";
        Result r = RunEngine(t / "i.zip", o, cap);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.error, 11);
        ASSERT_EQ(cap.Of(UZ_MSG_FATAL).size(), 1u);
        EXPECT_EQ(cap.Of(UZ_MSG_FATAL)[0], t / "i.zip" + "||11|");
    }
}

TEST(UnzipRun, MissingAndBrokenArchives) {
    TempDir t;
    Capture cap;
    RunOptions o;
    o.list = true;
    EXPECT_EQ(RunEngine(t / "missing.zip", o, cap).error, 9);
    WriteFile(t / "junk.zip", RandomBytes(50000, 1));
    EXPECT_EQ(RunEngine(t / "junk.zip", o, cap).error, 2);
    EXPECT_EQ(RunEngine(t.path(), o, cap).error, 9);  // a folder
    // An end record pointing at no central directory.
    WriteFile(t / "d/a.txt", "a");
    MakeZip(t / "d", {t / "cut.zip", "a.txt"});
    std::string data = ReadFile(t / "cut.zip");
    std::size_t end = data.rfind(std::string("PK\x05\x06", 4));
    WriteFile(t / "cut.zip", data.substr(end));
    EXPECT_EQ(RunEngine(t / "cut.zip", o, cap).error, 3);
    // A name without an extension is taken as it is when it exists, else
    // gets ".ZIP".
    Shell("cp '" + t / "d/../cut.zip" + "' '" + t / "noext" + "'");
    MakeZip(t / "d", {t / "noext.zip", "a.txt"});
    Shell("mv '" + t / "noext.zip" + "' '" + t / "noext" + "'");
    Capture nc;
    EXPECT_EQ(RunEngine(t / "noext", o, nc).count, 1);
    Capture dc;
    EXPECT_EQ(RunEngine(t / "data", o, dc).error, 9);
    ASSERT_FALSE(dc.Of(UZ_MSG_FATAL).empty());
    EXPECT_EQ(dc.Of(UZ_MSG_FATAL)[0], t / "data.ZIP" + "|" + t / "data.ZIP" + "|9|");
    EXPECT_EQ(UnzipRun(), -1);  // options were reset
}

TEST(UnzipRun, VersionAndUnknownMethodAreSkipped) {
    TempDir t;
    for (const char* n : {"v25.txt", "m19.txt", "ok.txt"}) WriteFile(t / "d" + "/" + n, n);
    MakeZip(t / "d", {"-0", t / "v.zip", "v25.txt", "m19.txt", "ok.txt"});
    CraftZip({"patch", t / "v.zip", "0", "needed", "25"});
    CraftZip({"patch", t / "v.zip", "1", "method", "19"});
    Capture cap;
    RunOptions o;
    o.dest = t / "out";
    Result r = RunEngine(t / "v.zip", o, cap);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(cap.Warnings(), (std::vector<std::string>{"v25.txt:24", "m19.txt:11"}));
    EXPECT_EQ(ReadFile(t / "out/ok.txt"), "ok.txt");
}

TEST(UnzipRun, CrcAndSizeMismatchesAreReported) {
    TempDir t;
    WriteFile(t / "d/a.txt", std::string(3000, 'q'));
    MakeZip(t / "d", {t / "c.zip", "a.txt"});
    CraftZip({"patch", t / "c.zip", "0", "crc", "0x12345678"});
    Capture cap;
    RunOptions o;
    o.test = true;
    RunEngine(t / "c.zip", o, cap);
    EXPECT_EQ(cap.Warnings(), (std::vector<std::string>{"a.txt:15"}));

    // Declared 1000 bytes, 10 MB inside: only 1000 bytes are written.
    CraftZip({"bomb", t / "bomb.zip"});
    Capture bc;
    RunOptions bo;
    bo.dest = t / "out";
    RunEngine(t / "bomb.zip", bo, bc);
    EXPECT_EQ(bc.Warnings(), (std::vector<std::string>{"bomb.bin:15"}));
    EXPECT_EQ(ReadFile(t / "out/bomb.bin").size(), 1000u);
}

TEST(UnzipRun, HostileNamesNeverLeaveTheDestination) {
    TempDir t;
    CraftZip({"names", t / "h.zip", "../escape1.txt", "../../escape2.txt", "/tmp/abs-escape.txt",
              "C:\\win\\escape3.txt", "a/../../escape4.txt", "ok/inside.txt", "a:b?.txt",
              "dir\\with\\backslashes.txt"});
    MakeDirs(t / "deep/dest");
    Capture cap;
    RunOptions o;
    o.dest = t / "deep/dest";
    Result r = RunEngine(t / "h.zip", o, cap);
    EXPECT_EQ(r.count, 8);
    EXPECT_FALSE(Exists(t / "deep/escape1.txt"));
    EXPECT_FALSE(Exists(t / "escape2.txt"));
    EXPECT_FALSE(Exists("/tmp/abs-escape.txt") && ReadFile("/tmp/abs-escape.txt").find("hostile") == 0);
    std::vector<std::string> files;
    for (const auto& [rel, digest] : TreeDigest(t / "deep")) files.push_back(rel);
    EXPECT_EQ(files, (std::vector<std::string>{
                         "dest/", "dest/a_b_.txt", "dest/dir/", "dest/dir/with/",
                         "dest/dir/with/backslashes.txt", "dest/escape1.txt", "dest/escape2.txt",
                         "dest/escape4.txt", "dest/ok/", "dest/ok/inside.txt", "dest/tmp/",
                         "dest/tmp/abs-escape.txt", "dest/win/", "dest/win/escape3.txt"}));
}

TEST(UnzipRun, SymbolicLinks) {
    TempDir t;
    // Made by zip -y: a link to a file beside it is created as a link.
    WriteFile(t / "d/target.txt", "target");
    ASSERT_EQ(::symlink("target.txt", (t / "d/link").c_str()), 0);
    MakeZip(t / "d", {"-y", t / "y.zip", "target.txt", "link"});
    Capture cap;
    RunOptions o;
    o.dest = t / "out";
    EXPECT_EQ(RunEngine(t / "y.zip", o, cap).count, 2);
    char buf[64] = {};
    ASSERT_GT(::readlink((t / "out/link").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "target.txt");

    // Links that leave the destination are refused with warning 9.
    for (const char* target : {"../../../etc/passwd", "/etc/passwd", "sub/../../../x"}) {
        TempDir u;
        CraftZip({"link", u / "l.zip", "sub/evil", target});
        Capture lc;
        RunOptions lo;
        lo.dest = u / "out";
        Result r = RunEngine(u / "l.zip", lo, lc);
        EXPECT_EQ(r.count, 1) << target;
        EXPECT_EQ(lc.Warnings(), (std::vector<std::string>{"sub\\evil:9"})) << target;
        struct stat st{};
        EXPECT_NE(::lstat((u / "out/sub/evil").c_str(), &st), 0) << target;
        EXPECT_TRUE(Exists(u / "out/after.txt"));
    }
    // A file written through a link found on disk is refused, not followed.
    TempDir v;
    MakeDirs(v / "outside");
    MakeDirs(v / "out");
    ASSERT_EQ(::symlink((v / "outside").c_str(), (v / "out/ok").c_str()), 0);
    CraftZip({"names", v / "n.zip", "ok/inside.txt"});
    Capture nc;
    RunOptions no;
    no.dest = v / "out";
    RunEngine(v / "n.zip", no, nc);
    EXPECT_EQ(nc.Warnings(), (std::vector<std::string>{"ok\\inside.txt:9"}));
    EXPECT_FALSE(Exists(v / "outside/inside.txt"));
}

// "x -> y/.." reads as inside, but with "y -> ." it is the folder above;
// it was checked as text and only after the loop, so a stop in between
// left it on disk for the next extraction to write through.
TEST(UnzipRun, LinksAreCheckedAgainstTheDiskWhenMade) {
    struct Case {
        const char* what;
        std::vector<std::string> specs;
        std::vector<int> abortAt;  // answers to the extraction messages
        std::vector<std::string> warnings;
    } cases[] = {
        {"to the end", {"y->.", "x->y/..", "x/file"}, {}, {"x:9"}},
        {"stopped at the file", {"y->.", "x->y/..", "big.bin"}, {0, 0, UZ_ANSWER_ABORT}, {"x:9"}},
        {"a link through a link made before", {"y->.", "z->y/y/../..", "z/file"}, {}, {"z:9"}},
    };
    for (const Case& c : cases) {
        TempDir sandbox;
        WriteFile(sandbox / "bait", "bait");
        std::vector<std::string> args{"links", sandbox / "l.zip"};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        CraftZip(args);
        const auto before = TreeDigest(sandbox.path());
        Capture cap;
        if (!c.abortAt.empty()) cap.answers[UZ_MSG_EXTRACTING] = c.abortAt;
        RunOptions o;
        o.dest = sandbox / "dest";
        RunEngine(sandbox / "l.zip", o, cap);
        EXPECT_EQ(cap.Warnings(), c.warnings) << c.what;
        auto after = TreeDigest(sandbox.path());
        std::erase_if(after, [](const auto& e) { return e.first.rfind("dest/", 0) == 0; });
        EXPECT_EQ(after, before) << c.what;
        // Every link left in the destination resolves inside it.
        char real[PATH_MAX], root[PATH_MAX];
        ASSERT_NE(::realpath((sandbox / "dest").c_str(), root), nullptr);
        for (const char* name : {"x", "y", "z"}) {
            if (::realpath((sandbox / "dest/" + name).c_str(), real)) {
                EXPECT_EQ(std::string(real).rfind(root, 0), 0u) << c.what << ": " << name << " -> " << real;
            }
        }
    }
}

TEST(UnzipRun, UnixPermissions) {
    // Into a fresh folder, and again over what the first run left, changed:
    // a read-only file and a link where a file was (never followed).  Both
    // times the files get their stored modes, their contents and their time.
    TempDir t;
    CraftZip({"modes", t / "m.zip"});
    WriteFile(t / "outside", "keep");
    mode_t um = ::umask(022);
    ::umask(um);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "over existing files" : "fresh");
        if (round == 1) {
            ASSERT_EQ(::chmod((t / "out/exec.sh").c_str(), 0444), 0);
            ASSERT_EQ(::unlink((t / "out/private.txt").c_str()), 0);
            ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "out/private.txt").c_str()), 0);
        }
        Capture cap;
        RunOptions o;
        o.dest = t / "out";
        o.mask = 39;
        EXPECT_EQ(RunEngine(t / "m.zip", o, cap).count, 3);
        struct stat st{};
        ASSERT_EQ(::lstat((t / "out/exec.sh").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755 & ~um);
        EXPECT_LT(st.st_mtime, 400000000);  // the entries' time, 1980, not now
        ASSERT_EQ(::lstat((t / "out/private.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640 & ~um);
        ASSERT_EQ(::lstat((t / "out/suid").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07000, 0u);  // never set-uid
        EXPECT_EQ(st.st_mode & 0111, 0111 & ~um);
        for (const char* n : {"exec.sh", "private.txt", "suid"}) EXPECT_EQ(ReadFile(t / "out" + "/" + n), "#!/bin/sh\n");
        EXPECT_EQ(ReadFile(t / "outside"), "keep");
    }
}

TEST(UnzipRun, Zip64) {
    TempDir t;
    // Sizes past 4 GiB come through the messages whole.
    CraftZip({"zip64big", t / "big.zip"});
    Capture cap;
    RunOptions o;
    o.list = true;
    EXPECT_EQ(RunEngine(t / "big.zip", o, cap).count, 1);
    ASSERT_EQ(cap.Of(UZ_MSG_LIST).size(), 1u);
    std::vector<std::string> f = Capture::Split(cap.Of(UZ_MSG_LIST)[0]);
    EXPECT_EQ(f[3], "5368709120");
    EXPECT_EQ(f[4], "5368709120");
    // More than 65,535 entries (zip64 end record), listed and tested.
    CraftZip({"many", t / "many.zip", "70000"});
    Capture mc;
    EXPECT_EQ(RunEngine(t / "many.zip", o, mc).count, 70000);
    Capture tc;
    RunOptions to;
    to.test = true;
    EXPECT_EQ(RunEngine(t / "many.zip", to, tc).count, 70000);
    EXPECT_TRUE(tc.Warnings().empty());
}

TEST(UnzipRun, SevenZipArchivesWithUtf8Names) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    WriteFile(t / "d/\xe6\xbc\xa2\xe5\xad\x97/\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", "utf8");
    WriteFile(t / "d/plain.txt", RandomBytes(20000, 4));
    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", t / "s.zip", "."}, t / "d").exitCode, 0);
    Capture cap;
    RunOptions o;
    o.dest = t / "out";
    RunEngine(t / "s.zip", o, cap);
    EXPECT_TRUE(cap.Warnings().empty());
    EXPECT_EQ(TreeDigest(t / "out"), UnzipDigest(t, t / "s.zip"));
}

// Each case: an archive zip_craft.py makes, and what a test run must find.
TEST(UnzipRun, CentralRecordVariants) {
    struct Case {
        std::vector<std::string> craft;  // kind and arguments after OUT
        std::vector<std::string> names;  // as listed
    } cases[] = {
        // Two Unicode path fields: the one whose CRC matches the stored name wins.
        {{"unicodepath"}, {"na\xc3\xafve-\xe4\xb8\x96.txt"}},
        // A zip64 field holding the sizes but no offset (the offset fits in 32 bits).
        {{"zip64sizes"}, {"first.txt", "z64.txt"}},
    };
    for (const Case& c : cases) {
        TempDir t;
        std::vector<std::string> args = {c.craft[0], t / "c.zip"};
        args.insert(args.end(), c.craft.begin() + 1, c.craft.end());
        CraftZip(args);
        Capture lc;
        RunOptions lo;
        lo.list = true;
        RunEngine(t / "c.zip", lo, lc);
        std::vector<std::string> listed;
        for (const std::string& m : lc.Of(UZ_MSG_LIST)) listed.push_back(Capture::Split(m)[2]);
        EXPECT_EQ(listed, c.names) << c.craft[0];
        Capture tc;
        RunOptions to;
        to.test = true;
        Result r = RunEngine(t / "c.zip", to, tc);
        EXPECT_EQ(r.count, static_cast<int>(c.names.size())) << c.craft[0];
        EXPECT_TRUE(tc.Warnings().empty()) << c.craft[0];
        EXPECT_EQ(r.error, 0) << c.craft[0];
    }
}

std::string g_decoded;  // the raw bytes the decoder below was last given

std::string CountingDecoder(std::string_view raw) {
    g_decoded.assign(raw);
    return raw.size() == 1 ? std::string() : "decoded-" + std::to_string(raw.size());
}

TEST(UnzipNames, LegacyNamesGoThroughTheDecoder) {
    TempDir t;
    CraftZip({"legacy", t / "l.zip", "cp1252", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9"});
    Capture cap;
    RunOptions o;
    o.list = true;
    UnzipSetNameDecoder(&CountingDecoder);
    RunEngine(t / "l.zip", o, cap);
    ASSERT_EQ(cap.Of(UZ_MSG_LIST).size(), 2u);
    // The decoder's answer is used; an empty answer falls back to code page 437.
    EXPECT_EQ(Capture::Split(cap.Of(UZ_MSG_LIST)[0])[2], "decoded-7");
    EXPECT_EQ(Capture::Split(cap.Of(UZ_MSG_LIST)[1])[2], "\xce\x98");
    // The decoder belongs to one run.
    g_decoded.clear();
    Capture again;
    RunEngine(t / "l.zip", o, again);
    EXPECT_TRUE(g_decoded.empty());
    EXPECT_EQ(Capture::Split(again.Of(UZ_MSG_LIST)[0])[2], "\xce\x98t\xce\x98.txt");
}

TEST(UnzipRun, SplitSetPartsAreReadInTurn) {
    TempDir t;
    const std::string data = RandomBytes(300000, 5);
    WriteFile(t / "d/r.bin", data);
    WriteFile(t / "d/z.txt", "last");
    MakeZip(t / "d", {"-s", "64k", t / "set.zip", "r.bin", "z.txt"});
    ASSERT_TRUE(Exists(t / "set.z04"));
    Capture cap;
    RunOptions o;
    o.dest = t / "out";
    RunEngine(t / "set.zip", o, cap);
    EXPECT_TRUE(cap.Warnings().empty());
    EXPECT_TRUE(cap.Of(UZ_MSG_DISK).empty());
    EXPECT_EQ(ReadFile(t / "out/r.bin"), data);
    EXPECT_EQ(ReadFile(t / "out/z.txt"), "last");

    // A missing part is asked for by its 1-based number until it is there;
    // the stop answer ends the run without a partial file.
    ::rename((t / "set.z03").c_str(), (t / "away").c_str());
    Capture ask;
    ask.answers[UZ_MSG_DISK] = {UZ_ANSWER_ABORT};
    RunOptions o2;
    o2.dest = t / "out2";
    Result r = RunEngine(t / "set.zip", o2, ask);
    ASSERT_EQ(ask.Of(UZ_MSG_DISK).size(), 1u);
    EXPECT_EQ(Capture::Split(ask.Of(UZ_MSG_DISK)[0])[1], "3");
    EXPECT_EQ(r.error, 255);
    EXPECT_FALSE(Exists(t / "out2/r.bin"));
}

TEST(UnzipRun, SizesCutTo32BitsAreFollowed) {
    // 4 GiB + 1,000 zeros whose stated size kept only the low 32 bits: the
    // test follows the data and accepts it by its CRC (a few seconds' work).
    TempDir t;
    CraftZip({"wrapped", t / "w.zip"});
    Capture cap;
    RunOptions o;
    o.test = true;
    Result r = RunEngine(t / "w.zip", o, cap);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(cap.Warnings(), std::vector<std::string>());
}

TEST(UnzipRun, SplitArchiveListsFromItsLastPart) {
    TempDir t;
    WriteFile(t / "d/r.bin", RandomBytes(300000, 5));
    MakeZip(t / "d", {"-0", "-s", "100k", t / "split.zip", "r.bin"});
    ASSERT_TRUE(Exists(t / "split.z01"));
    Capture cap;
    RunOptions o;
    o.list = true;
    EXPECT_EQ(RunEngine(t / "split.zip", o, cap).count, 1);
    EXPECT_TRUE(cap.Of(UZ_MSG_DISK).empty());
}

// ---- the shared fixtures ----

bool HaveFixtures() { return Exists(Fixture("zip")); }

// The shared fixture `file`, or "" (and a failure) when it is missing.
std::string FixtureOrFail(const char* file) {
    std::string path = Fixture(file);
    if (Exists(path)) return path;
    ADD_FAILURE() << "missing fixture " << file;
    return std::string();
}

struct CleanFixture {
    const char* file;
    const char* password;
    int entries;  // files and folders; 0: any number but none
};

// Each fixture tests clean with its password.  With `wrongPassword`, a
// wrong one is then refused for every encrypted entry.
void ExpectFixturesTestClean(const std::vector<CleanFixture>& cases, bool wrongPassword) {
    for (const CleanFixture& c : cases) {
        std::string path = FixtureOrFail(c.file);
        if (path.empty()) continue;
        Capture cap;
        RunOptions o;
        o.test = true;
        o.password = c.password;
        Result r = RunEngine(path, o, cap);
        if (c.entries) {
            EXPECT_EQ(r.count, c.entries) << c.file;
        }
        EXPECT_GT(r.count, 0) << c.file;
        EXPECT_EQ(r.error, 0) << c.file;
        EXPECT_TRUE(cap.Warnings().empty()) << c.file << ": " << cap.Warnings()[0];
        if (wrongPassword && *c.password) {
            Capture wc;
            o.password = "not the password";
            RunEngine(path, o, wc);
            for (const std::string& w : wc.Warnings()) EXPECT_EQ(w.substr(w.size() - 3), ":14") << c.file;
            EXPECT_FALSE(wc.Warnings().empty()) << c.file;
        }
    }
}

TEST(UnzipFixtures, OldMethodsAndEncryptionDecode) {
    if (!HaveFixtures()) GTEST_SKIP() << "no shared fixtures";
    ExpectFixturesTestClean({
        {"zip/commons-compress/SHRUNK.ZIP", "", 2},
        {"zip/sharpcompress/Zip.shrink.zip", "", 3},
        {"zip/commons-compress/imploding-4Kdict-2trees.zip", "", 1},
        {"zip/commons-compress/imploding-8Kdict-3trees.zip", "", 1},
        {"zip/commons-compress/lorem-ipsum-implode.zip", "", 1},
        {"zip/sharpcompress/Zip.implode.zip", "", 3},
        {"zip/sharpcompress/zipcrypto.zip", "test", 8},
        {"zip/libarchive/test_read_format_zip_traditional_encryption_data.zip", "12345678", 2},
        {"zip/libarchive/test_read_format_zip_sfx", "", 2},
        {"zip/go-testdata/test-prefix.zip", "", 2},
        {"zip/go-testdata/test-trailing-junk.zip", "", 2},
        {"zip/go-testdata/zip64.zip", "", 1},
        {"zip/go-testdata/zip64-2.zip", "", 1},
        {"zip/libarchive/test_read_format_zip_zip64a.zip", "", 1},
        {"zip/libarchive/test_read_format_zip_zip64b.zip", "", 1},
        {"zip/sharpcompress/Zip.zip64.zip", "", 3},
        {"zip/go-testdata/winxp.zip", "", 4},
    }, false);
}

TEST(UnzipFixtures, UnsupportedMethodsWarnByName) {
    if (!HaveFixtures()) GTEST_SKIP() << "no shared fixtures";
    struct Case {
        const char* file;
        std::vector<std::string> warnings;
    } cases[] = {
        {"zip/libarchive/test_read_format_zip_encryption_data.zip", {"bar.txt:11", "foo.txt:11"}},
        {"zip/sharpcompress/Zip.reduce1.zip", {"TEST.EXE:11", "TEST.JPG:11"}},
    };
    for (const Case& c : cases) {
        std::string path = FixtureOrFail(c.file);
        if (path.empty()) continue;
        Capture cap;
        RunOptions o;
        o.test = true;
        o.password = "password";
        RunEngine(path, o, cap);
        EXPECT_EQ(cap.Warnings(), c.warnings) << c.file;
    }
}

TEST(UnzipFixtures, NamesInEveryEncoding) {
    if (!HaveFixtures()) GTEST_SKIP() << "no shared fixtures";
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"zip/commons-compress/utf8-7zip-test.zip", "\xc3\x96lf\xc3\xa4sser.txt"},
        {"zip/commons-compress/utf8-7zip-test.zip", "\xe2\x82\xac_for_Dollar.txt"},
        {"zip/commons-compress/utf8-winzip-test.zip", "\xe2\x82\xac_for_Dollar.txt"},
        {"zip/go-testdata/utf8-osx.zip", "\xe4\xb8\x96\xe7\x95\x8c"},
        {"zip/sharpcompress/Zip.implode.zip", "\xce\x93\xc3\x91\xc3\x9f\xce\x93.txt"},
        {"zip/libarchive/test_read_format_zip_filename_utf8_jp.zip",
         "\xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88\\\xe6\xbc\xa2\xe5\xad\x97.txt"},
    };
    for (const Case& c : cases) {
        std::string path = FixtureOrFail(c.file);
        if (path.empty()) continue;
        Capture cap;
        RunOptions o;
        o.list = true;
        RunEngine(path, o, cap);
        bool found = false;
        for (const std::string& l : cap.Of(UZ_MSG_LIST)) {
            std::vector<std::string> f = Capture::Split(l);
            std::string full = f[1].empty() ? f[2] : f[1] + "\\" + f[2];
            if (full == c.name) found = true;
        }
        EXPECT_TRUE(found) << c.file << " " << c.name;
    }
}

// Damaged archives: random byte changes in real archives of every method
// must end in messages, never in a crash, a hang or a write outside the
// destination.
TEST(UnzipFuzz, MutatedArchivesAreHandled) {
    TempDir t;
    std::vector<std::string> sources;
    WriteFile(t / "d/text.txt", std::string(3000, 'x') + "tail");
    WriteFile(t / "d/rand.bin", RandomBytes(3000, 11));
    MakeZip(t / "d", {"-9", t / "deflate.zip", "text.txt", "rand.bin"});
    MakeZip(t / "d", {"-P", "pw", t / "crypt.zip", "text.txt"});
    sources.push_back(t / "deflate.zip");
    sources.push_back(t / "crypt.zip");
    if (HaveTool("7zz")) {
        testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mm=PPMd:o=4:mem=1m", t / "ppmd.zip", "text.txt"}, t / "d");
        sources.push_back(t / "ppmd.zip");
    }
    for (const char* f : {"zip/commons-compress/SHRUNK.ZIP", "zip/commons-compress/imploding-4Kdict-2trees.zip",
                          "zip/commons-compress/imploding-8Kdict-3trees.zip",
                          "zip/commons-compress/lorem-ipsum-deflate64.zip", "zip/sharpcompress/Zip.deflate64.zip",
                          "zip/sharpcompress/Zip.bzip2.zip", "zip/sharpcompress/Zip.lzma.zip",
                          "zip/sharpcompress/Zip.deflate.WinzipAES.zip"})
        if (Exists(Fixture(f))) sources.push_back(Fixture(f));
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int runs = 0;
    for (const std::string& src : sources) {
        const std::string original = ReadFile(src);
        for (int i = 0; i < 150; ++i) {
            std::string data = original;
            int changes = 1 + static_cast<int>(next() % 4);
            for (int k = 0; k < changes; ++k) data[next() % data.size()] = static_cast<char>(next());
            WriteFile(t / "m.zip", data);
            Capture cap;
            RunOptions o;
            o.test = i % 2 == 0;
            o.dest = t / "out/x";
            o.password = "pw";
            RunEngine(t / "m.zip", o, cap);
            ++runs;
        }
    }
    EXPECT_GT(runs, 0);
    for (const auto& [rel, digest] : TreeDigest(t.path()))
        EXPECT_TRUE(rel.rfind("d/", 0) == 0 || rel.rfind("out/", 0) == 0 || rel == "deflate.zip" ||
                    rel == "crypt.zip" || rel == "ppmd.zip" || rel == "m.zip" || rel == "ref/")
            << rel;
}

// ---- the methods other archivers write, and AES ----

// Every entry of `zip` extracted by the engine equals what 7zz extracts.
void ExpectSameAsSevenZip(const TempDir& t, const std::string& zip, const std::string& password,
                          const std::string& label) {
    std::string ours = t / ("ours-" + label), theirs = t / ("theirs-" + label);
    Capture cap;
    RunOptions o;
    o.dest = ours;
    o.password = password;
    Result r = RunEngine(zip, o, cap);
    EXPECT_EQ(r.error, 0) << label;
    EXPECT_TRUE(cap.Warnings().empty()) << label << ": " << cap.Warnings()[0];
    std::vector<std::string> argv = {"7zz", "x", "-bd", "-y", "-o" + theirs};
    if (!password.empty()) argv.push_back("-p" + password);
    argv.push_back(zip);
    ASSERT_EQ(testsupport::Run(argv).exitCode, 0) << label;
    EXPECT_EQ(TreeDigest(ours), TreeDigest(theirs)) << label;
}

// Names with the codes of their warnings, or "" when tests pass cleanly.
std::vector<std::string> TestWarnings(const std::string& zip, const std::string& password) {
    Capture cap;
    RunOptions o;
    o.test = true;
    o.password = password;
    RunEngine(zip, o, cap);
    return cap.Warnings();
}

TEST(UnzipMethods, SevenZipMethodsExtractLikeSevenZip) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    MakeTree(t);
    WriteFile(t / "src/empty.txt", "");
    // Long runs reach the lengths and distances only Deflate64 has.
    std::string runs = RandomBytes(70000, 3);
    runs += runs + std::string(100000, 'r') + runs.substr(0, 5000);
    WriteFile(t / "src/runs.bin", runs);
    struct Case {
        const char* method;
        const char* crypt;  // -mem value or ""
    } cases[] = {
        {"BZip2", ""}, {"LZMA", ""}, {"Deflate64", ""}, {"Deflate64", "AES256"},
        {"Deflate", "AES128"}, {"LZMA", "AES192"}, {"Copy", "AES256"}, {"BZip2", "ZipCrypto"},
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.method) + "-" + c.crypt;
        std::string zip = t / (label + ".zip");
        std::vector<std::string> argv = {"7zz", "a", "-tzip", "-bd", "-mmt=1", "-mm=" + std::string(c.method)};
        std::string password;
        if (*c.crypt) {
            password = "secret pw";
            argv.push_back("-mem=" + std::string(c.crypt));
            argv.push_back("-p" + password);
        }
        argv.push_back(zip);
        argv.push_back(".");
        ASSERT_EQ(testsupport::Run(argv, t / "src").exitCode, 0) << label;
        ExpectSameAsSevenZip(t, zip, password, label);
        EXPECT_TRUE(TestWarnings(zip, password).empty()) << label;
    }
}

TEST(UnzipMethods, PythonBzip2AndLzmaAndPackedZstdXz) {
    TempDir t;
    MakeTree(t);
    std::string script =
        "import sys, zipfile\n"
        "for path, method in ((sys.argv[1], zipfile.ZIP_BZIP2), (sys.argv[2], zipfile.ZIP_LZMA)):\n"
        "    with zipfile.ZipFile(path, 'w', method) as z:\n"
        "        for n in ('readme.txt', 'docs/big.txt', 'docs/random.bin', 'Makefile'):\n"
        "            z.write(n)\n";
    ASSERT_EQ(testsupport::Run({"python3", "-c", script, t / "py-bz2.zip", t / "py-lzma.zip"}, t / "src").exitCode, 0);
    std::vector<std::string> files = {t / "src/readme.txt", t / "src/docs/big.txt", t / "src/docs/random.bin"};
    std::vector<std::string> zstd = {"packed", t / "zstd.zip", "93", "zstd"}, xz = {"packed", t / "xz.zip", "95", "xz"};
    zstd.insert(zstd.end(), files.begin(), files.end());
    xz.insert(xz.end(), files.begin(), files.end());
    CraftZip(zstd);
    CraftZip(xz);
    for (const char* zip : {"py-bz2.zip", "py-lzma.zip", "zstd.zip", "xz.zip"}) {
        Capture cap;
        RunOptions o;
        o.dest = t / "out" + "/" + zip;
        Result r = RunEngine(t / zip, o, cap);
        EXPECT_EQ(r.error, 0) << zip;
        EXPECT_TRUE(cap.Warnings().empty()) << zip << ": " << cap.Warnings()[0];
        // The packed archives hold the files without their folders.
        for (const char* rel : {"readme.txt", "docs/big.txt", "docs/random.bin"}) {
            std::string base = std::string(rel).substr(std::string(rel).rfind('/') + 1);
            std::string got = ReadFile(o.dest + "/" + rel);
            if (base != rel) got += ReadFile(o.dest + "/" + base);
            EXPECT_TRUE(got == ReadFile(t / "src" + "/" + rel)) << zip << " " << rel;
        }
    }
}

TEST(UnzipMethods, WrongAesPasswordNeverGetsThrough) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    WriteFile(t / "src/a.txt", std::string(5000, 'a'));
    WriteFile(t / "src/b.bin", RandomBytes(3000, 9));
    for (const char* mem : {"AES128", "AES192", "AES256"}) {
        std::string zip = t / (std::string(mem) + ".zip");
        ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mem=" + std::string(mem), "-pright", zip, "."},
                                   t / "src").exitCode, 0);
        Capture cap;
        RunOptions o;
        o.dest = t / "out";
        o.password = "wrong";
        Result r = RunEngine(zip, o, cap);
        EXPECT_EQ(cap.Warnings(), (std::vector<std::string>{"a.txt:14", "b.bin:14"})) << mem;
        EXPECT_EQ(r.count, 0) << mem;
        EXPECT_FALSE(Exists(t / "out/a.txt")) << mem;
        // No password at all: the same as for traditional encryption.
        Capture nc;
        RunOptions no;
        no.test = true;
        RunEngine(zip, no, nc);
        EXPECT_EQ(nc.Warnings(), (std::vector<std::string>{"a.txt:12", "b.bin:12"})) << mem;
    }
}

TEST(UnzipMethods, AesAuthenticationCatchesWhatNoCrcWould) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    WriteFile(t / "src/a.txt", std::string(5000, 'a'));
    std::string zip = t / "s.zip";
    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mx0", "-mem=AES256", "-ppw", zip, "a.txt"},
                               t / "src").exitCode, 0);
    // AE-2 keeps no CRC: the sound archive passes on its code alone...
    CraftZip({"ae2", zip});
    EXPECT_TRUE(TestWarnings(zip, "pw").empty());
    // ...and one changed byte of stored data is caught by it.
    CraftZip({"flip", zip, "0", "1000"});
    EXPECT_EQ(TestWarnings(zip, "pw"), (std::vector<std::string>{"a.txt:15"}));
}

TEST(UnzipMethods, HostileDictionarySizesAreBounded) {
    TempDir t;
    struct Case {
        const char* dictionary;
        const char* size;  // stated size, "" to keep the true one
        const char* warnings;
    } cases[] = {
        // The whole 4 GiB dictionary is never allocated: the entry needs 55 KB.
        {"0xFFFFFFFF", "", ""},
        // A stated size as large as the dictionary: refused, not allocated.
        {"0xFFFFFFFF", "0xFFFFFFF0", "dict.txt:4"},
        {"0x1000", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"lzmadict", t / "d.zip", c.dictionary};
        if (*c.size) args.push_back(c.size);
        CraftZip(args);
        std::vector<std::string> w = TestWarnings(t / "d.zip", "");
        EXPECT_EQ(w, *c.warnings ? std::vector<std::string>{c.warnings} : std::vector<std::string>{})
            << c.dictionary << " " << c.size;
    }
}

TEST(UnzipFixtures, NewerMethodsAndAesDecode) {
    if (!HaveFixtures()) GTEST_SKIP() << "no shared fixtures";
    ExpectFixturesTestClean({
        {"zip/commons-compress/bzip2-zip.zip", "", 1},
        {"zip/commons-compress/lorem-ipsum-deflate64.zip", "", 1},
        {"zip/sharpcompress/Zip.deflate64.zip", "", 6},
        {"zip/sharpcompress/Zip.bzip2.zip", "", 6},
        {"zip/sharpcompress/Zip.lzma.zip", "", 6},
        {"zip/libarchive/test_read_format_zip_bzip2.zipx", "", 0},
        {"zip/libarchive/test_read_format_zip_lzma.zipx", "", 0},
        {"zip/libarchive/test_read_format_zip_winzip_aes128.zip", "password", 0},
        {"zip/libarchive/test_read_format_zip_winzip_aes256.zip", "password", 0},
        {"zip/sharpcompress/Zip.deflate.WinzipAES.zip", "test", 6},
        {"zip/sharpcompress/Zip.lzma.WinzipAES.zip", "test", 6},
        {"zip/sharpcompress/Zip.none.encrypted.zip", "test", 2},
    }, true);
}

// Text of a few words in random order, a number after every fourth or so:
// PPMd's favourite kind of data, varied enough that 1.5 MB fill a model of
// 1 MiB several times over.
std::string WordText(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"archive ", "folder ", "entry ", "header\n", "the ", "block ", "of "};
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 7];
        if ((seed >> 8) % 4 == 0) text += std::to_string((seed >> 4) % 5000) + " ";
    }
    text.resize(size);
    return text;
}

// PPMd at the orders and memory sizes 7zz writes, both ways of going on
// when the model's memory is full (restart; cut off, which 7zz's -mx=9
// chooses), text that fills the memory several times, data PPMd cannot
// shrink and empty files.
TEST(UnzipMethods, PpmdExtractsLikeSevenZip) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    MakeTree(t);
    WriteFile(t / "src/empty.txt", "");
    WriteFile(t / "src/words.txt", WordText(1500000, 3));
    std::string mixed = WordText(200000, 5) + RandomBytes(50000, 4) + WordText(200000, 6);
    WriteFile(t / "src/mixed.bin", mixed);
    const char* const cases[] = {
        "PPMd", "PPMd:o=2:mem=1m", "PPMd:o=6:mem=1m", "PPMd:o=16:mem=2m", "PPMd:o=8:mem=1m:x=9",
        "PPMd:o=16:mem=1m:x=9", "PPMd:o=4:mem=256m",
    };
    for (const char* method : cases) {
        std::string label = method;
        for (char& ch : label)
            if (ch == ':' || ch == '=') ch = '-';
        std::string zip = t / (label + ".zip");
        ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mmt=1", "-mm=" + std::string(method), zip, "."},
                                   t / "src").exitCode, 0) << method;
        ExpectSameAsSevenZip(t, zip, "", label);
        EXPECT_TRUE(TestWarnings(zip, "").empty()) << method;
    }
    // Encrypted too: the parameters are inside the encryption.
    std::string zip = t / "aes.zip";
    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mm=PPMd", "-mem=AES256", "-ppw", zip, "docs"},
                               t / "src").exitCode, 0);
    ExpectSameAsSevenZip(t, zip, "pw", "aes");
}

// The parameter word decides the model; what no sound writer writes is
// refused before any memory is taken, and damaged data end in a warning.
TEST(UnzipMethods, PpmdParametersAndDamage) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    TempDir t;
    WriteFile(t / "src/p.txt", WordText(60000, 9));
    const std::string zip = t / "p.zip";
    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mm=PPMd:o=6:mem=4m", zip, "p.txt"}, t / "src").exitCode,
              0);
    const std::string original = ReadFile(zip);
    struct Case {
        const char* word;
        const char* warnings;
    } cases[] = {
        {"0x0035", ""},             // order 6, 4 MiB, restart: as written
        {"0x0030", "p.txt:21"},     // order 1 does not exist
        {"0x2035", "p.txt:11"},     // the third restoration method is not read
        {"0x3035", "p.txt:21"},     // nor are the undefined ones
        {"0x0FF5", ""},             // 256 MiB instead of 4: never filled here, so the same model
        {"0x0037", "p.txt:21"},     // another order
    };
    for (const Case& c : cases) {
        WriteFile(zip, original);
        CraftZip({"word", zip, "0", c.word});
        std::vector<std::string> w = TestWarnings(zip, "");
        EXPECT_EQ(w, *c.warnings ? std::vector<std::string>{c.warnings} : std::vector<std::string>{}) << c.word;
    }
    // Damaged data: a warning about the entry, never a crash or a hang, and
    // the stated size is never exceeded.
    for (int offset : {2, 3, 100, 700, 1500}) {
        WriteFile(zip, original);
        CraftZip({"flip", zip, "0", std::to_string(offset)});
        std::vector<std::string> w = TestWarnings(zip, "");
        ASSERT_EQ(w.size(), 1u) << offset;
        EXPECT_TRUE(w[0] == "p.txt:15" || w[0] == "p.txt:21") << offset << " " << w[0];
    }
    // Cut short: the data end long before the stated size.
    WriteFile(zip, original);
    CraftZip({"patch", zip, "0", "size", "600000"});
    EXPECT_EQ(TestWarnings(zip, ""), (std::vector<std::string>{"p.txt:21"}));
}

// ---- extraction on worker threads ----

namespace {

// What a caller sees of a run: every message but the progress inside an
// entry (sent every 32 KB alone, on a timer with workers), with the
// answers it got.
std::vector<std::string> Seen(const Capture& cap) {
    std::vector<std::string> out;
    for (const Message& m : cap.messages) {
        if (m.type == UZ_MSG_EXTRACTING && Capture::Split(m.text)[3] != "0") continue;
        out.push_back(std::to_string(m.type) + " " + m.text);
    }
    return out;
}

// Files with their permissions and times (TreeDigest has the contents).
std::vector<std::string> Stats(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& [rel, digest] : TreeDigest(root)) {
        struct stat st{};
        if (::lstat((root + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime));
    }
    return out;
}

}  // namespace

// Workers may finish entries in any order; the caller must not notice: the
// same messages in the same order with the same counts, the same answers
// asked for, the same files left after a stop, the last of two entries of
// one name winning, links checked as alone.
TEST(UnzipParallel, RunsAsItWouldAlone) {
    TempDir t;
    const std::string mixed = t / "mixed.zip", damaged = t / "damaged.zip", linked = t / "links.zip",
                      hostile = t / "hostile.zip";
    CraftZip({"mixed", mixed, "60"});
    CraftZip({"mixed", damaged, "60"});
    CraftZip({"patch", damaged, "30", "crc", "0x12345678"});
    CraftZip({"links", linked, "a.txt", "b.txt", "y->.", "x->y/..", "x/file", "c.txt", "s/z->../../bait",
              "s/d.txt"});
    CraftZip({"names", hostile, "../escape1.txt", "/tmp/abs-escape.txt", "a/../../escape4.txt", "ok/inside.txt",
              "ok/inside.txt/deeper.txt", "a:b?.txt"});
    std::vector<int> stopAt20(20, 0);
    stopAt20.back() = UZ_ANSWER_ABORT;
    struct Case {
        const char* what;
        std::string zip;
        int overwrite;
        std::map<int, std::vector<int>> answers;
        std::vector<std::string> existing;  // files there before the run
    } cases[] = {
        {"plain", mixed, UZ_OVERWRITE_ALWAYS, {}, {}},
        {"a CRC error among good entries", damaged, UZ_OVERWRITE_ALWAYS, {}, {}},
        {"overwrite questions in the middle", mixed, UZ_OVERWRITE_ASK,
         {{UZ_MSG_OVERWRITE, {UZ_ANSWER_SKIP, UZ_ANSWER_OVERWRITE, UZ_ANSWER_SKIP}}},
         {"d1/f031.txt", "d0/f039.txt"}},
        {"stopped after the 20th entry", mixed, UZ_OVERWRITE_ALWAYS, {{UZ_MSG_EXTRACTED, stopAt20}},
         {"d2/f035.txt", "d1/f049.txt"}},
        {"stopped at a question", mixed, UZ_OVERWRITE_ASK, {{UZ_MSG_OVERWRITE, {UZ_ANSWER_ABORT}}},
         {"d1/f031.txt"}},
        {"links", linked, UZ_OVERWRITE_ALWAYS, {}, {}},
        {"hostile names", hostile, UZ_OVERWRITE_ALWAYS, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = t / "out";
        struct Outcome {
            Result result;
            std::vector<std::string> seen, stats;
            std::vector<std::pair<std::string, std::string>> tree;
        } outcome[2];
        for (unsigned threads : {1u, 2u}) {
            std::filesystem::remove_all(dest);
            for (const std::string& e : c.existing) {
                WriteFile(dest + "/" + e, "there before");
                const struct timespec then[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, (dest + "/" + e).c_str(), then, 0), 0);
            }
            Capture cap;
            cap.answers = c.answers;
            RunOptions o;
            o.dest = dest;
            o.overwrite = c.overwrite;
            o.threads = threads;
            Outcome& out = outcome[threads - 1];
            out.result = RunEngine(c.zip, o, cap);
            out.seen = Seen(cap);
            out.stats = Stats(dest);
            out.tree = TreeDigest(dest);
        }
        EXPECT_EQ(outcome[1].result.count, outcome[0].result.count);
        EXPECT_EQ(outcome[1].result.error, outcome[0].result.error);
        EXPECT_EQ(outcome[1].seen, outcome[0].seen);
        EXPECT_EQ(outcome[1].tree, outcome[0].tree);
        EXPECT_EQ(outcome[1].stats, outcome[0].stats);
    }
    // The alone run itself: as unzip extracts it, the later "dup.txt" winning.
    Capture cap;
    RunOptions o;
    o.dest = t / "ref-ours";
    o.threads = 2;
    EXPECT_EQ(RunEngine(mixed, o, cap).count, 65);
    EXPECT_EQ(TreeDigest(t / "ref-ours"), UnzipDigest(t, mixed));
    EXPECT_EQ(ReadFile(t / "ref-ours/dup.txt"), "dup written at 45\n");
}

// A file that was there before is never touched by a worker ahead of its
// turn: a stop before that turn leaves it as it was, whenever the stop comes.
TEST(UnzipParallel, AStopLeavesLaterFilesAlone) {
    TempDir t;
    CraftZip({"mixed", t / "m.zip", "200"});
    for (int stopAfter : {1, 10, 50}) {
        SCOPED_TRACE(stopAfter);
        std::filesystem::remove_all(t / "out");
        WriteFile(t / "out/d1/f100.txt", "there before");
        Capture cap;
        std::vector<int> answers(static_cast<std::size_t>(stopAfter), 0);
        answers.back() = UZ_ANSWER_ABORT;
        cap.answers[UZ_MSG_EXTRACTED] = answers;
        RunOptions o;
        o.dest = t / "out";
        o.threads = 2;
        Result r = RunEngine(t / "m.zip", o, cap);
        EXPECT_EQ(r.error, 255);
        EXPECT_EQ(ReadFile(t / "out/d1/f100.txt"), "there before");
        // Exactly the entries reported as extracted are on disk.
        std::size_t files = 0;
        for (const auto& [rel, digest] : TreeDigest(t / "out"))
            if (rel.back() != '/') ++files;
        EXPECT_EQ(files, static_cast<std::size_t>(stopAfter) + 1);
    }
}
