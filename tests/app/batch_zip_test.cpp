// The batch commands on zip archives end to end: the real corvane program as
// a child process, on archives made by Info-ZIP zip, 7zz, Python's zipfile
// and jar, checked against unzip and Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <cctype>
#include <set>
#include <sstream>

#include "app/batch_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using batchtest::Corvane;
using batchtest::Q;
// The comma operator runs batchtest::Env() once during static initialisation, before any test body
// runs, and the flag itself is always true.
const bool g_envReady = (batchtest::Env(), true);

// Each named tool is checked in turn; GTEST_SKIP returns from the test body, so the first missing
// tool ends the test as skipped. Use it as the first statement of a test, before anything is made
// on disk.
#define NEED_TOOLS(...)                                                   \
    for (const char* tool : {__VA_ARGS__})                                \
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

// A tree with nested folders, an empty folder, an empty file, a blank in a
// name, an executable, a symbolic link and compressible and random data.
// Every time is the same even second (DOS times have two-second steps).
void MakeTree(const std::string& root) {
    // The trees of several tests are compared file by file, so every path written here is one the
    // tests below look up by name.
    WriteFile(root + "/src/a.txt", "alpha\n");
    WriteFile(root + "/src/run.sh", "#!/bin/sh\necho run\n");
    WriteFile(root + "/src/sub/b.bin", testsupport::RandomBytes(30000, 7));
    std::string text;
    // 3000 lines cycling through only 37 distinct texts, so deflate shrinks this file a lot while
    // the random b.bin barely shrinks; the level tests rely on that difference.
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 37) + " of some text\n";
    WriteFile(root + "/src/sub/deep/c.txt", text);
    WriteFile(root + "/src/with blank.txt", "blank\n");
    WriteFile(root + "/src/empty", "");
    MakeDirs(root + "/src/emptydir");
    // 0750 differs from the usual 0644 so that the permission checks after extraction can tell
    // kept bits from defaults.
    ASSERT_EQ(::chmod((root + "/src/run.sh").c_str(), 0750), 0);
    // A relative link made from inside sub; its target "../a.txt" is 8 bytes, which is the size
    // the stored listing expects for src/sub/link.
    ASSERT_EQ(Shell("cd " + Q(root + "/src/sub") + " && ln -s ../a.txt link"), 0);
    // -h touches each link itself rather than the file it points to, so the link entry carries the
    // same time as everything else. The listing tests expect every entry at "2001-02-03 04:05:06".
    ASSERT_EQ(Shell("find " + Q(root + "/src") + " -exec touch -h -d @981173106 {} +"), 0);
}

// Permission bits of a path without following a link; 0 when the path does not exist, so a missing
// file fails the comparison instead of stopping the test.
unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The target of a symbolic link, "" when it is none.
std::string LinkTarget(const std::string& path) {
    // readlink does not add a terminating NUL, so the string is built from the returned length.
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink returns -1 for a path that is no link or does not exist, which yields the empty
    // string; a target longer than the buffer would come back cut to 4096 bytes.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One line per entry: "SIZE\tPACKED\tYYYY-MM-DD HH:MM:SS" by name.
using Listing = std::map<std::string, std::string>;

// Every line must have exactly this shape, otherwise an EXPECT fails and the line is left out. The
// map is keyed by name, so a name listed twice keeps only its last line, and the value is rebuilt
// in the same "SIZE\tPACKED\tTIME" form that PythonList produces, letting the two maps be compared
// with ==.
Listing ParseList(const std::string& out) {
    // By hand rather than with std::regex: listings here run to 70,000 lines.
    auto number = [](const std::string& v) {
        // A size may also be "?" when the listing does not know it; anything else must be a
        // non-empty run of decimal digits.
        return v == "?" || (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos);
    };
    auto time = [](const std::string& v) {
        static const char kShape[] = "dddd-dd-dd dd:dd:dd";
        // sizeof includes the terminating NUL, so the length to match is 19 characters.
        if (v.size() != sizeof kShape - 1) return false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(v[i])) : v[i] != kShape[i]) return false;
        return true;
    };
    Listing listing;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::vector<std::string> f;
        // Splits at the first three tabs only; the fourth field is the rest of the line, so a name
        // containing a tab stays whole. For "6\t6\t2001-02-03 04:05:06\tsrc/a.txt" the fields are
        // "6", "6", the time and "src/a.txt"; a line with fewer than three tabs stops early with
        // fewer than four fields.
        for (std::size_t start = 0, tab; f.size() < 3; start = tab + 1) {
            tab = l.find('\t', start);
            if (tab == std::string::npos) break;
            f.push_back(l.substr(start, tab - start));
            if (f.size() == 3) f.push_back(l.substr(tab + 1));
        }
        // The name must be non-empty, so a line ending right after the third tab is rejected.
        const bool ok = f.size() == 4 && number(f[0]) && number(f[1]) && time(f[2]) && !f[3].empty();
        EXPECT_TRUE(ok) << l;
        if (ok) listing[f[3]] = f[0] + "\t" + f[1] + "\t" + f[2];
    }
    return listing;
}

// The same listing made by Python's zipfile.
Listing PythonList(const std::string& archive) {
    TempDir t;
    // The script prints name, size, compressed size and the date_time tuple, tab-separated, in the
    // same shape as the corvane listing with the name moved to the front.
    WriteFile(t / "list.py",
              "import sys, zipfile\n"
              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
              "    print('%s\\t%d\\t%d\\t%04d-%02d-%02d %02d:%02d:%02d' %\n"
              "          ((i.filename, i.file_size, i.compress_size) + i.date_time))\n");
    // Output goes to a file rather than a pipe so that it can be read back with ReadFile after the
    // shell returns.
    EXPECT_EQ(Shell("python3 " + Q(t / "list.py") + " " + Q(archive) + " > " + Q(t / "out")), 0) << archive;
    Listing listing;
    std::istringstream in(ReadFile(t / "out"));
    for (std::string l; std::getline(in, l);) {
        // The name is everything before the first tab; the rest is kept whole as the value.
        std::size_t tab = l.find('\t');
        listing[l.substr(0, tab)] = l.substr(tab + 1);
    }
    return listing;
}

// Runs a Python snippet with `archive` as sys.argv[1]; returns its output
// (stdout), "exit N" appended when it fails.
std::string Python(const std::string& code, const std::string& archive) {
    TempDir t;
    // Every snippet gets sys and zipfile imported and the archive already opened as z, so snippets
    // start directly with their own statements.
    WriteFile(t / "s.py", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n" + code);
    // stderr is merged into the same file, so a Python traceback shows up in the returned text and
    // in the failing comparison.
    int rc = Shell("python3 " + Q(t / "s.py") + " " + Q(archive) + " > " + Q(t / "out") + " 2>&1");
    // A non-zero result from Shell is appended as "exit N", so a failing script never matches an
    // expected output, even an empty one.
    return ReadFile(t / "out") + (rc ? "exit " + std::to_string(rc) : "");
}

std::vector<std::string> Names(const std::string& archive) {
    // Sorted afterwards, so comparisons do not depend on the order entries sit in the archive.
    std::string out = Python("for n in z.namelist(): print(n)\n", archive);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) names.push_back(l);
    std::sort(names.begin(), names.end());
    return names;
}

// unzip -t of an archive succeeds (with a password when given).
bool UnzipTests(const std::string& archive, const std::string& password = std::string()) {
    // -t tests every entry and -qq silences the report; only the status is used. The password is
    // quoted because the tests use passwords with blanks.
    return Shell("unzip -tqq " + (password.empty() ? std::string() : "-P " + Q(password) + " ") + Q(archive) +
                 " > /dev/null 2>&1") == 0;
}

// Extracts with unzip (warnings about prefixed data are fine).
std::vector<std::pair<std::string, std::string>> UnzipTree(const std::string& archive, const std::string& dest,
                                                           const std::string& password = std::string()) {
    MakeDirs(dest);
    // The status of unzip is ignored on purpose: warnings such as data in front of the zip give a
    // non-zero status while the files are still written, and the tree is what gets compared.
    Shell("unzip -qq -o " + (password.empty() ? std::string() : "-P " + Q(password) + " ") + Q(archive) + " -d " +
          Q(dest) + " > /dev/null 2>&1");
    return TreeDigest(dest);
}

// ---- reading ---------------------------------------------------------------

// The archives of the reading tests: zip at several levels with links and
// an empty folder, a comment, 7zz with UTF-8 names, Python's zipfile, jar.
struct Made { std::string name; std::string command; };
// Each command runs in t.path(), so archive names in the commands are relative to it; MakeTree has
// to run first because the commands archive its src folder.
std::vector<Made> MakeArchives(const TempDir& t) {
    MakeTree(t.path());
    WriteFile(t / "u8/naïve résumé.txt", "accents\n");
    WriteFile(t / "u8/日本語/名前.txt", "kanji\n");
    // Without -h here, since the u8 tree holds no links.
    Shell("find " + Q(t / "u8") + " -exec touch -d @981173106 {} +");
    // -y stores links as links, -0, -1 and -9 pick stored, fast and best compression, -fz forces
    // zip64 records, and -z reads the archive comment from stdin. The Python script leaves links
    // out, so python.zip holds only regular files.
    std::vector<Made> made = {
        {"stored.zip", "zip -qry -0 stored.zip src"},
        {"fast.zip", "zip -qry -1 fast.zip src"},
        {"best.zip", "echo 'the comment' | zip -qry -9 -z best.zip src"},
        {"zip64.zip", "zip -qr -fz zip64.zip src"},
        {"utf8.zip", "7zz a -tzip -bso0 -bsp0 utf8.zip u8"},
        {"python.zip",
         "python3 -c \"import zipfile, os\n"
         "with zipfile.ZipFile('python.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for d, _, fs in sorted(os.walk('src')):\n"
         "        for f in sorted(fs):\n"
         "            p = os.path.join(d, f)\n"
         "            if not os.path.islink(p): z.write(p)\""},
    };
    // jar is optional: without it the list simply has one archive fewer.
    if (HaveTool("jar")) made.push_back({"app.jar", "cd src && jar cf ../app.jar a.txt sub"});
    // A failing command is reported but the rest are still made, so one missing archive does not
    // hide results for the others.
    for (const Made& m : made) EXPECT_EQ(Shell("cd " + Q(t.path()) + " && " + m.command), 0) << m.command;
    return made;
}

// Compares the whole listing, size, packed size and time per name, for every archive MakeArchives
// builds.
TEST(BatchZip, ListAgreesWithPythonZipfile) {
    NEED_TOOLS("zip", "7zz", "python3");
    TempDir t;
    for (const Made& m : MakeArchives(t)) {
        RunResult r = Corvane({"--list", t / m.name});
        ASSERT_EQ(r.exitCode, 0) << m.name << r.err;
        Listing ours = ParseList(r.out), python = PythonList(t / m.name);
        EXPECT_EQ(ours, python) << m.name;
        // Guards against both listings being empty, which would make the comparison above pass
        // trivially.
        EXPECT_GT(ours.size(), 3u) << m.name;
    }
    // The link is listed as itself (its size is the target's name).
    Listing stored = ParseList(Corvane({"--list", t / "stored.zip"}).out);
    // The link entry's size and packed size are both 8, the length of its target "../a.txt", since
    // stored.zip was made with -0 and -y.
    EXPECT_EQ(stored["src/sub/link"], "8\t8\t2001-02-03 04:05:06");
    // Folder entries are listed with their trailing slash and zero sizes.
    EXPECT_EQ(stored["src/emptydir/"], "0\t0\t2001-02-03 04:05:06");
}

TEST(BatchZip, ExtractAgreesWithUnzip) {
    NEED_TOOLS("zip", "unzip", "7zz", "python3");
    TempDir t;
    for (const Made& m : MakeArchives(t)) {
        // Separate destination folders per archive and per extractor, so the trees never mix.
        const std::string ours = t / ("ours-" + m.name), theirs = t / ("unzip-" + m.name);
        RunResult r = Corvane({"--extract", t / m.name, "--to", ours});
        EXPECT_EQ(r.exitCode, 0) << m.name << r.err;
        auto tree = TreeDigest(ours);
        // TreeDigest of our extraction must equal the digest of unzip's extraction of the same
        // archive.
        EXPECT_EQ(tree, UnzipTree(t / m.name, theirs)) << m.name;
        EXPECT_GT(tree.size(), 3u) << m.name;
        EXPECT_TRUE(Corvane({"--test", t / m.name}).exitCode == 0) << m.name;
    }
    // Unix permission bits and links come back; the data is the source's.
    EXPECT_EQ(Mode(t / "ours-stored.zip/src/run.sh"), 0750u);
    EXPECT_EQ(Mode(t / "ours-best.zip/src/a.txt"), 0644u);
    EXPECT_EQ(ReadFile(t / "ours-best.zip/src/sub/b.bin"), ReadFile(t / "src/sub/b.bin"));
    EXPECT_TRUE(Exists(t / "ours-fast.zip/src/emptydir"));
    EXPECT_EQ(LinkTarget(t / "ours-fast.zip/src/sub/link"), "../a.txt");
    EXPECT_EQ(ReadFile(t / "ours-utf8.zip/u8/日本語/名前.txt"), "kanji\n");
}

// Self-extracting archives: a program in front of the zip, with the
// offsets adjusted by zip -A or left relative to the zip's own start.
TEST(BatchZip, SelfExtractingZips) {
    NEED_TOOLS("zip", "unzip");
    TempDir t;
    MakeTree(t.path());
    // The real self-extractor stub when it has been built, otherwise 70000 random bytes; either
    // way it is data the zip parser has to skip over.
    const std::string stub = Exists(BinPath("corvane.sfx")) ? ReadFile(BinPath("corvane.sfx"))
                                                             : testsupport::RandomBytes(70000, 5);
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -qry plain.zip src"), 0);
    // raw.exe keeps offsets relative to the zip's own start; adjusted.exe has them rewritten by
    // zip -A to count from the start of the whole file.
    WriteFile(t / "raw.exe", stub + ReadFile(t / "plain.zip"));
    WriteFile(t / "adjusted.exe", stub + ReadFile(t / "plain.zip"));
    ASSERT_EQ(Shell("zip -qA " + Q(t / "adjusted.exe")), 0);
    // The listing of the plain zip is the reference: the prefix must change neither names, sizes
    // nor times.
    const Listing plain = ParseList(Corvane({"--list", t / "plain.zip"}).out);
    ASSERT_FALSE(plain.empty());
    for (const char* name : {"raw.exe", "adjusted.exe"}) {
        RunResult list = Corvane({"--list", t / name});
        EXPECT_EQ(list.exitCode, 0) << name << list.err;
        EXPECT_EQ(ParseList(list.out), plain) << name;
        EXPECT_EQ(Corvane({"--test", t / name}).exitCode, 0) << name;
        const std::string dest = t / (std::string("x-") + name);
        EXPECT_EQ(Corvane({"--extract", t / name, "--to", dest}).exitCode, 0) << name;
        // Both prefixed forms must extract to the same tree as unzip gives for the plain archive.
        EXPECT_EQ(TreeDigest(dest), UnzipTree(t / "plain.zip", t / (std::string("u-") + name))) << name;
    }
    // A shared one: 1024 bytes in front, offsets relative to the zip.
    const std::string shared = Fixture("zip/libarchive/test_read_format_zip_sfx");
    // Fixtures are optional; when the file is not there this part is skipped.
    if (Exists(shared)) {
        WriteFile(t / "shared.exe", ReadFile(shared));
        RunResult r = Corvane({"--extract", t / "shared.exe", "--to", t / "shared"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TreeDigest(t / "shared"), UnzipTree(t / "shared.exe", t / "shared-unzip"));
        EXPECT_EQ(Corvane({"--test", t / "shared.exe"}).exitCode, 0);
    }
}

// 70000 entries is more than a 16-bit entry count holds, so the archive only reads correctly if
// the zip64 end records are used.
TEST(BatchZip, MoreThan65535Entries) {
    NEED_TOOLS("python3", "unzip");
    TempDir t;
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && python3 -c \"import zipfile\n"
                    "with zipfile.ZipFile('many.zip', 'w') as z:\n"
                    "    for i in range(70000):\n"
                    "        z.writestr('d%02d/e%05d.txt' % (i // 1000, i), str(i))\""),
              0);
    RunResult list = Corvane({"--list", t / "many.zip"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    Listing ours = ParseList(list.out);
    EXPECT_EQ(ours.size(), 70000u);
    EXPECT_EQ(ours.count("d69/e69999.txt"), 1u);
    // writestr stores without compression by default, and the content "65536" is 5 bytes, so size
    // and packed size are both 5. This entry sits just past the 16-bit limit.
    EXPECT_EQ(ours["d65/e65536.txt"].substr(0, 4), "5\t5\t");
    EXPECT_EQ(Corvane({"--test", t / "many.zip"}).exitCode, 0);
    // --item limits the extraction to one entry, the very last one written.
    RunResult x = Corvane({"--extract", t / "many.zip", "--to", t / "out", "--item", "d69/e69999.txt"});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(ReadFile(t / "out/d69/e69999.txt"), "69999");
}

TEST(BatchZip, Passwords) {
    NEED_TOOLS("zip", "unzip");
    TempDir t;
    MakeTree(t.path());
    // One entry protected, one not.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -q -P 'right pw' enc.zip src/sub/deep/c.txt src/a.txt && "
                    "zip -q enc.zip src/with\\ blank.txt"),
              0);
    const std::string wrong = testsupport::RejectedPassword(t / "enc.zip");
    {
        // The right password must give the same tree unzip gives with the same password, and the
        // protected deep file must match its source.
        RunResult r = Corvane({"--extract", t / "enc.zip", "--to", t / "right", "--password", "right pw"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TreeDigest(t / "right"), UnzipTree(t / "enc.zip", t / "unzip", "right pw"));
        EXPECT_EQ(ReadFile(t / "right/src/sub/deep/c.txt"), ReadFile(t / "src/sub/deep/c.txt"));
    }
    {
        RunResult r = Corvane({"--extract", t / "enc.zip", "--to", t / "wrong", "--password", wrong});
        // A wrong password ends with exit code 1 and an error that mentions the password.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
        // Nothing decrypted with the wrong key is left behind.
        EXPECT_FALSE(Exists(t / "wrong/src/sub/deep/c.txt") &&
                     ReadFile(t / "wrong/src/sub/deep/c.txt") != ReadFile(t / "src/sub/deep/c.txt"));
    }
    {
        // Nobody to ask: say so, never "success" with nothing extracted.
        RunResult r = Corvane({"--extract", t / "enc.zip", "--to", t / "none"});
        // With no password and no terminal to ask, the run ends with 3 and the error names the
        // --password option.
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("--password"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(t / "none/src/a.txt"));
    }
    // The same three situations for --test: each case lists the extra arguments, the expected exit
    // code and a text that must appear in stdout or stderr.
    struct Case { std::vector<std::string> extra; int exit; const char* says; };
    const Case tests[] = {
        {{"--password", "right pw"}, 0, "None of the files in the archive is corrupt."},
        {{"--password", wrong}, 1, "src/sub/deep/c.txt"},
        {{}, 3, "--password"},
    };
    for (const Case& c : tests) {
        std::vector<std::string> args{"--test", t / "enc.zip"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = Corvane(args);
        EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        // The unprotected entry must never be named in errors, whatever the password.
        EXPECT_EQ(r.err.find("with blank"), std::string::npos) << r.err;
    }
    // A protected archive made elsewhere.
    const std::string shared = Fixture("zip/sharpcompress/zipcrypto.zip");
    if (Exists(shared)) {
        // Right password gives 0, no password gives 3, as with the archives made above.
        EXPECT_EQ(Corvane({"--test", shared, "--password", "test"}).exitCode, 0);
        EXPECT_EQ(Corvane({"--test", shared}).exitCode, 3);
    }
}

// The methods of 7zz's row in 7zz's technical listing of `zip`.
std::vector<std::string> SevenZipMethods(const std::string& zip) {
    std::vector<std::string> methods;
    std::string out = testsupport::Run({"7zz", "l", "-slt", zip}).out;
    // "\nMethod = " is 10 characters, so the value starts at at + 10; a Method line with an empty
    // value is skipped. For "...\nMethod = ZipCrypto Store\n" the result holds "ZipCrypto Store".
    // Incrementing at moves the search past the match just found.
    for (std::size_t at = 0; (at = out.find("\nMethod = ", at)) != std::string::npos; ++at)
        if (out[at + 10] != '\n') methods.push_back(out.substr(at + 10, out.find('\n', at + 1) - at - 10));
    return methods;
}

TEST(BatchZip, AesAndTheMethodsOfOtherArchivers) {
    NEED_TOOLS("7zz");
    TempDir t;
    WriteFile(t / "src/a.txt", "alpha\n");
    WriteFile(t / "src/sub/b.bin", testsupport::RandomBytes(300000, 7));
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i % 37) + " of some text\n";
    WriteFile(t / "src/sub/deep/c.txt", text);
    // --encrypt chooses; without it the traditional encryption stays the default.
    ASSERT_EQ(Corvane({"--add", "aes.zip", "--password", "pw", "--encrypt", "aes256", "--subfolders", "src"},
                      t.path()).exitCode, 0);
    ASSERT_EQ(Corvane({"--add", "old.zip", "--password", "pw", "src/a.txt"}, t.path()).exitCode, 0);
    // rfind with position 0 is a prefix test: every method must start with "AES-256".
    for (const std::string& m : SevenZipMethods(t / "aes.zip")) EXPECT_EQ(m.rfind("AES-256", 0), 0u) << m;
    // old.zip holds one file, so exactly one method line is expected.
    EXPECT_EQ(SevenZipMethods(t / "old.zip"), std::vector<std::string>{"ZipCrypto Store"});
    // "aes" without a key size is refused as a usage error, exit code 2.
    EXPECT_EQ(Corvane({"--add", "x.zip", "--password", "pw", "--encrypt", "aes", "src"}, t.path()).exitCode, 2);
    // 7zz must read the AES archive corvane wrote, password and all, giving back the source tree.
    EXPECT_EQ(testsupport::Run({"7zz", "x", "-bd", "-ppw", "-o" + t / "7zz", t / "aes.zip"}).exitCode, 0);
    EXPECT_EQ(TreeDigest(t / "7zz/src"), TreeDigest(t / "src"));

    // 7zz's methods, ours with AES: extracted and tested through the handler.
    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mm=BZip2", "-mem=AES256", "-ppw", t / "bz.zip", "src"},
                               t.path()).exitCode, 0);
    for (const char* zip : {"aes.zip", "bz.zip"}) {
        std::string dest = t / (std::string("out-") + zip);
        RunResult r = Corvane({"--extract", t / zip, "--to", dest, "--password", "pw"});
        EXPECT_EQ(r.exitCode, 0) << zip << r.err;
        EXPECT_EQ(TreeDigest(dest + "/src"), TreeDigest(t / "src")) << zip;
        EXPECT_EQ(Corvane({"--test", t / zip, "--password", "pw"}).exitCode, 0) << zip;
        // With a wrong password each archive ends with 1, names the password in the error and
        // leaves no a.txt behind.
        RunResult wrong = Corvane({"--extract", t / zip, "--to", t / "wrong", "--password", "not pw"});
        EXPECT_EQ(wrong.exitCode, 1) << zip << wrong.err;
        EXPECT_NE(wrong.err.find("password"), std::string::npos) << wrong.err;
        EXPECT_FALSE(Exists(t / "wrong/src/a.txt")) << zip;
        EXPECT_EQ(Corvane({"--test", t / zip, "--password", "not pw"}).exitCode, 1) << zip;
    }
}

TEST(BatchZip, ExtractSelectedItems) {
    NEED_TOOLS("zip");
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -qry a.zip src"), 0);
    struct Case { std::vector<std::string> options; std::set<std::string> files; };
    // Each case pairs item options with the exact set of files expected: a bare wildcard matches
    // in every folder, a folder name brings its whole tree, matching ignores case, "?" stands for
    // one character, --no-folders drops the folder part of each name, and an empty folder can be
    // named.
    const Case cases[] = {
        {{"--item", "*.txt"}, {"src/a.txt", "src/sub/deep/c.txt", "src/with blank.txt"}},
        {{"--item", "src/sub"}, {"src/sub/b.bin", "src/sub/deep/c.txt", "src/sub/link"}},
        {{"--item", "src/sub/deep/*.txt", "--item", "src/empty"}, {"src/sub/deep/c.txt", "src/empty"}},
        {{"--item", "SRC/A.TXT"}, {"src/a.txt"}},
        {{"--item", "src/?.txt"}, {"src/a.txt"}},
        {{"--item", "src/sub/deep/", "--item", "src/a.txt", "--no-folders"}, {"a.txt", "c.txt"}},
        {{"--item", "src/emptydir"}, {"src/emptydir/"}},
    };
    int n = 0;
    for (const Case& c : cases)
        EXPECT_EQ(batchtest::ExtractedWith(t / "a.zip", t / ("d" + std::to_string(n++)), c.options, {"src/emptydir/"}),
                  c.files)
            << c.options[1];
    // A pattern that matches nothing ends with 1, names the pattern, and creates no destination
    // folder.
    RunResult none = Corvane({"--extract", t / "a.zip", "--to", t / "none", "--item", "*.doc"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("No item of the archive matches '*.doc'"), std::string::npos) << none.err;
    EXPECT_FALSE(Exists(t / "none"));
}

TEST(BatchZip, TestNamesDamagedEntries) {
    NEED_TOOLS("zip", "python3");
    TempDir t;
    MakeTree(t.path());
    // One archive stored and one deflated, so the damage is caught both in plain data and in
    // compressed data.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -qr -0 stored.zip src && zip -qr -9 deflated.zip src"), 0);
    // Flip a byte in the middle of one entry's data.
    const std::string flip =
        "import struct\n"
        "i = z.getinfo('src/sub/b.bin')\n"
        "d = bytearray(open(sys.argv[1], 'rb').read())\n"
        "n, e = struct.unpack('<HH', d[i.header_offset + 26:i.header_offset + 30])\n"
        "d[i.header_offset + 30 + n + e + i.compress_size // 2] ^= 0x55\n"
        "open(sys.argv[1], 'wb').write(d)\n";
    for (const char* name : {"stored.zip", "deflated.zip"}) {
        // The snippet prints nothing on success, and Python() adds "exit N" on failure, so ""
        // means the byte was changed.
        ASSERT_EQ(Python(flip, t / name), "");
        RunResult r = Corvane({"--test", t / name});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("src/sub/b.bin"), std::string::npos) << r.err;
        // Only the damaged entry is named; a sound entry like c.txt must not appear in the errors.
        EXPECT_EQ(r.err.find("c.txt"), std::string::npos) << r.err;
        // The sound entries still come out of the damaged archive.
        const std::string dest = t / (std::string("x-") + name);
        // The exit code is ignored here; only the extracted file's content is checked.
        Corvane({"--extract", t / name, "--to", dest, "--item", "src/sub/deep/c.txt"});
        EXPECT_EQ(ReadFile(dest + "/src/sub/deep/c.txt"), ReadFile(t / "src/sub/deep/c.txt")) << name;
    }
    // Cut short, the end records gone, or plain text under a zip name: the
    // file is no zip archive; nobody is asked for a disk.
    WriteFile(t / "short.zip", ReadFile(t / "deflated.zip").substr(0, 20000));
    WriteFile(t / "text.zip", "just some words\n");
    for (const char* name : {"short.zip", "text.zip"})
        for (const char* command : {"--test", "--list"}) {
            RunResult cut = Corvane({command, t / name});
            EXPECT_EQ(cut.exitCode, 2) << command << " " << name;
            EXPECT_NE(cut.err.find("does not appear to be a valid archive"), std::string::npos) << cut.err;
            // The error must not mention a disk: a damaged single file must not be taken for one
            // part of a split set.
            EXPECT_EQ(cut.err.find("disk"), std::string::npos) << cut.err;
        }
}

TEST(BatchZip, SharedFixtures) {
    NEED_TOOLS("python3");
    // Each fixture with its password, when it needs one, and the exit code --test must give.
    struct Case { const char* path; const char* password; int testExit; };
    const Case cases[] = {
        {"zip/go-testdata/test-prefix.zip", nullptr, 0},
        {"zip/go-testdata/zip64.zip", nullptr, 0},
        {"zip/go-testdata/utf8-infozip.zip", nullptr, 0},
        {"zip/go-testdata/winxp.zip", nullptr, 0},
        {"zip/libarchive/test_read_format_zip_zip64a.zip", nullptr, 0},
        {"zip/libarchive/test_read_format_zip_traditional_encryption_data.zip", "12345678", 0},
        {"zip/commons-compress/SHRUNK.ZIP", nullptr, 0},
        {"zip/sharpcompress/Zip.implode.zip", nullptr, 0},
        {"zip/commons-compress/lorem-ipsum-deflate64.zip", nullptr, 0},
        {"zip/sharpcompress/Zip.bzip2.zip", nullptr, 0},
        {"zip/sharpcompress/Zip.deflate.WinzipAES.zip", "test", 0},
        // An unknown method (reduce) is reported, not passed over.
        {"zip/sharpcompress/Zip.reduce1.zip", nullptr, 1},
    };
    for (const Case& c : cases) {
        const std::string path = Fixture(c.path);
        // Fixtures that are not present are skipped one by one.
        if (!Exists(path)) continue;
        RunResult list = Corvane({"--list", path});
        EXPECT_EQ(list.exitCode, 0) << c.path << list.err;
        Listing ours = ParseList(list.out), python = PythonList(path);
        // Entry counts must always agree; the full per-name comparison is skipped for the fixture
        // whose path contains "utf8".
        EXPECT_EQ(ours.size(), python.size()) << c.path;
        if (std::string(c.path).find("utf8") == std::string::npos) {
            EXPECT_EQ(ours, python) << c.path;
        }
        std::vector<std::string> args{"--test", path};
        // The password option is added only for the fixtures that have one.
        if (c.password) args.insert(args.end(), {"--password", c.password});
        RunResult test = Corvane(args);
        EXPECT_EQ(test.exitCode, c.testExit) << c.path << test.err;
    }
}

// ---- writing ---------------------------------------------------------------

TEST(BatchZip, AddAtEachLevel) {
    NEED_TOOLS("unzip", "python3");
    TempDir t;
    MakeTree(t.path());
    std::vector<std::size_t> sizes;
    for (int level = 0; level <= 3; ++level) {
        const std::string zip = t / ("l" + std::to_string(level) + ".zip");
        // Runs in t.path() so "src" is relative and the entries are stored as src/...;
        // --subfolders takes the whole tree.
        RunResult r = Corvane({"--add", zip, "--level", std::to_string(level), "--subfolders", "src"}, t.path());
        ASSERT_EQ(r.exitCode, 0) << level << r.err;
        EXPECT_TRUE(UnzipTests(zip)) << level;
        // testzip prints None when every entry checks out; compress_type is 0 (stored) at level 0
        // and 8 (deflate) above; the mode is taken from the top 16 bits of external_attr;
        // date_time must come back as the tree's time.
        EXPECT_EQ(Python("print(z.testzip())\n"
                         "print(z.getinfo('src/sub/deep/c.txt').compress_type)\n"
                         "print(z.getinfo('src/run.sh').external_attr >> 16 & 0o7777 == 0o750)\n"
                         "print(z.getinfo('src/a.txt').date_time)\n",
                         zip),
                  std::string("None\n") + (level == 0 ? "0" : "8") + "\nTrue\n(2001, 2, 3, 4, 5, 6)\n")
            << level;
        // The tree comes back as it was (the link as the file it names).
        const std::string out = t / ("x" + std::to_string(level));
        UnzipTree(zip, out);
        for (const char* f : {"src/a.txt", "src/sub/b.bin", "src/sub/deep/c.txt", "src/empty", "src/with blank.txt"})
            EXPECT_EQ(ReadFile(out + "/" + f), ReadFile(t / f)) << level << f;
        // corvane stores the link as the file it names, so unzip writes a regular file holding
        // a.txt's content.
        EXPECT_EQ(ReadFile(out + "/src/sub/link"), "alpha\n");
        EXPECT_EQ(Mode(out + "/src/run.sh"), 0750u) << level;
        sizes.push_back(ReadFile(zip).size());
    }
    // Level 1 must be strictly smaller than stored; above that each level may only stay equal or
    // shrink.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GE(sizes[1], sizes[2]);
    EXPECT_GE(sizes[2], sizes[3]);
}

TEST(BatchZip, AddPathModes) {
    NEED_TOOLS("python3");
    TempDir t;
    MakeTree(t.path());
    // The leading '/' of the absolute temp path is dropped, as the full-path case expects its
    // names.
    const std::string full = t.path().substr(1);  // stored without the leading '/'
    struct Case { std::vector<std::string> args; std::vector<std::string> names; };
    // Each case gives the options and names of one archive: none keeps only file names, full keeps
    // the whole path, relative strips the base, and the last cases show folder and wildcard
    // handling.
    const std::vector<Case> cases = {
        {{"--paths", "none", "--subfolders", "src/sub"}, {"b.bin", "c.txt", "link"}},
        {{"--paths", "full", "src/a.txt", "src/sub/deep/c.txt"},
         {full + "/src/a.txt", full + "/src/sub/deep/c.txt"}},
        {{"--paths", "relative", "--base", t / "src", "--subfolders", t / "src/sub"},
         {"sub/b.bin", "sub/deep/c.txt", "sub/link"}},
        {{"--base", "src/sub", "src/sub/deep/c.txt"}, {"deep/c.txt"}},
        // Relative to the current folder when no base is given; a named
        // folder brings its whole tree unless told otherwise.
        {{"src/a.txt", "src/sub"}, {"src/a.txt", "src/sub/b.bin", "src/sub/deep/c.txt", "src/sub/link"}},
        {{"--no-subfolders", "src/sub"}, {"src/sub/b.bin", "src/sub/link"}},
        {{"--subfolders", "src/sub"}, {"src/sub/b.bin", "src/sub/deep/c.txt", "src/sub/link"}},
        // A wildcard, in its folder or (--recurse) in every folder below.
        {{"src/*.txt"}, {"src/a.txt", "src/with blank.txt"}},
        {{"--recurse", "src/*.txt"}, {"src/a.txt", "src/sub/deep/c.txt", "src/with blank.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string zip = t / ("p" + std::to_string(n++) + ".zip");
        std::vector<std::string> args{"--add", zip};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The working folder is t.path(), so relative names in the cases resolve inside the temp
        // tree.
        RunResult r = Corvane(args, t.path());
        ASSERT_EQ(r.exitCode, 0) << c.args[0] << r.err;
        std::vector<std::string> want = c.names;
        // Names() returns its names sorted, so the expected names are sorted too before comparing.
        std::sort(want.begin(), want.end());
        // n was already incremented, so n - 1 is the index of the case that failed.
        EXPECT_EQ(Names(zip), want) << n - 1;
    }
}

// Update, freshen, plain add and move into an archive holding older and
// newer copies of the files.
TEST(BatchZip, AddActions) {
    NEED_TOOLS("python3", "unzip");
    TempDir t;
    WriteFile(t / "d/one.txt", "one");
    WriteFile(t / "d/two.txt", "two");
    // Both files get the same old time before base.zip is made, so the entries in base.zip carry
    // that time.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && touch -d '2020-01-01 10:00' d/one.txt d/two.txt"), 0);
    ASSERT_EQ(Corvane({"--add", "base.zip", "--subfolders", "d"}, t.path()).exitCode, 0);
    // one.txt becomes newer, two.txt older, three.txt is new.
    WriteFile(t / "d/one.txt", "ONE NEW");
    WriteFile(t / "d/two.txt", "TWO OLDER");
    WriteFile(t / "d/three.txt", "three");
    // After the rewrite, one.txt and the new three.txt carry a later time and two.txt an earlier
    // one than its entry, which decides what each action replaces.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && touch -d '2021-01-01 10:00' d/one.txt d/three.txt && "
                    "touch -d '2019-01-01 10:00' d/two.txt"),
              0);
    const std::string show = "for n in sorted(z.namelist()): print(n, z.read(n).decode())\n";
    struct Case { const char* action; const char* contents; };
    // update replaces newer files and adds new ones, freshen only replaces existing entries with
    // newer files, and a plain add keeps every existing entry. The older two.txt never replaces
    // its entry in any of them.
    const Case cases[] = {
        {"update", "d/one.txt ONE NEW\nd/three.txt three\nd/two.txt two\n"},
        {"freshen", "d/one.txt ONE NEW\nd/two.txt two\n"},
        // A plain add with nobody to ask keeps the entries there are.
        {"add", "d/one.txt one\nd/three.txt three\nd/two.txt two\n"},
    };
    for (const Case& c : cases) {
        const std::string zip = t / (std::string(c.action) + ".zip");
        // Each action starts from a fresh copy of base.zip, so the cases do not affect each other.
        WriteFile(zip, ReadFile(t / "base.zip"));
        RunResult r = Corvane({"--add", zip, "--action", c.action, "--subfolders", "d"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << c.action << r.err;
        EXPECT_TRUE(UnzipTests(zip)) << c.action;
        EXPECT_EQ(Python(show, zip), c.contents) << c.action;
    }

    // Moving: the files that went in are gone, folders stay; a file whose
    // entry was kept is not deleted.
    WriteFile(t / "mv/in/x.txt", "x");
    WriteFile(t / "mv/y.txt", "y");
    // A move of the whole mv tree deletes the files once they are in the archive.
    RunResult r = Corvane({"--add", "moved.zip", "--action", "move", "--subfolders", "mv"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Python(show, t / "moved.zip"), "mv/in/x.txt x\nmv/y.txt y\n");
    EXPECT_FALSE(Exists(t / "mv/in/x.txt"));
    EXPECT_FALSE(Exists(t / "mv/y.txt"));
    WriteFile(t / "mv/y.txt", "y again");
    WriteFile(t / "mv/z.txt", "z");
    // y.txt already has an entry, which is kept, so the file on disk stays with its new content;
    // z.txt is new, goes in and is deleted.
    r = Corvane({"--add", "moved.zip", "--action", "move", "mv/y.txt", "mv/z.txt"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Python(show, t / "moved.zip"), "mv/in/x.txt x\nmv/y.txt y\nmv/z.txt z\n");
    EXPECT_EQ(ReadFile(t / "mv/y.txt"), "y again");
    EXPECT_FALSE(Exists(t / "mv/z.txt"));
}

TEST(BatchZip, AddWithPassword) {
    NEED_TOOLS("unzip", "python3");
    TempDir t;
    MakeTree(t.path());
    // The password has a blank, so quoting in the unzip and 7zz calls below is exercised too.
    RunResult r = Corvane({"--add", "p.zip", "--password", "s3cret pw", "--subfolders", "src"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(UnzipTests(t / "p.zip", "s3cret pw"));
    EXPECT_FALSE(UnzipTests(t / "p.zip", "other"));
    // Every entry is protected; the right password gives the data back, a
    // wrong one is refused.
    std::string check = Python("print(all(i.flag_bits & 1 for i in z.infolist()))\n"
                               "print(z.read('src/sub/b.bin', pwd=b's3cret pw') == open(sys.argv[1][:-5] + "
                               "'src/sub/b.bin', 'rb').read())\n"
                               "try:\n    z.read('src/sub/b.bin', pwd=b'other'); print('read')\n"
                               "except RuntimeError: print('refused')\n",
                               t / "p.zip");
    EXPECT_EQ(check, "True\nTrue\nrefused\n");
    // 7zz is optional here; without it only unzip and Python check the encryption.
    if (HaveTool("7zz")) {
        EXPECT_EQ(Shell("7zz t -p's3cret pw' " + Q(t / "p.zip") + " > /dev/null"), 0);
    }
    r = Corvane({"--extract", t / "p.zip", "--to", t / "out", "--password", "s3cret pw"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "out/src/sub/b.bin"), ReadFile(t / "src/sub/b.bin"));
}

TEST(BatchZip, DeleteEntriesAndFolders) {
    NEED_TOOLS("zip", "unzip", "python3");
    TempDir t;
    MakeTree(t.path());
    // a.zip comes from Info-ZIP zip and ours.zip from corvane, so deletion is checked on archives
    // from both writers.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -qry a.zip src"), 0);
    ASSERT_EQ(Corvane({"--add", "ours.zip", "--subfolders", "src"}, t.path()).exitCode, 0);
    struct Case { const char* archive; std::vector<std::string> items; std::set<std::string> gone; };
    // Each case names the items to delete and the exact entries that must disappear; naming a
    // folder takes everything below it, and a wildcard matches in every folder.
    const Case cases[] = {
        {"a.zip", {"src/sub/b.bin"}, {"src/sub/b.bin"}},
        {"a.zip", {"src/sub"}, {"src/sub/", "src/sub/b.bin", "src/sub/link", "src/sub/deep/", "src/sub/deep/c.txt"}},
        {"a.zip", {"src/emptydir/", "src/a.txt"}, {"src/emptydir/", "src/a.txt"}},
        // A folder only implied by the names under it.
        {"ours.zip", {"src/sub/deep"}, {"src/sub/deep/c.txt"}},
        {"ours.zip", {"*.txt"}, {"src/a.txt", "src/sub/deep/c.txt", "src/with blank.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string zip = t / ("d" + std::to_string(n++) + ".zip");
        // Each case works on its own copy, so the source archives stay as made.
        WriteFile(zip, ReadFile(t / c.archive));
        const std::vector<std::string> before = Names(zip);
        std::vector<std::string> args{"--delete", zip};
        args.insert(args.end(), c.items.begin(), c.items.end());
        RunResult r = Corvane(args);
        EXPECT_EQ(r.exitCode, 0) << c.items[0] << r.err;
        EXPECT_TRUE(UnzipTests(zip)) << c.items[0];
        std::vector<std::string> want;
        for (const std::string& name : before)
            if (!c.gone.count(name)) want.push_back(name);
        EXPECT_EQ(Names(zip), want) << c.items[0];
        // Fails if a name listed in gone was not in the archive before, so every listed entry is
        // shown to have existed and been removed.
        EXPECT_EQ(want.size() + c.gone.size(), before.size()) << c.items[0];
    }
    // Nothing matched: an error, the archive untouched.
    const std::string before = ReadFile(t / "a.zip");
    RunResult r = Corvane({"--delete", t / "a.zip", "src/nothing.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("src/nothing.txt"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(t / "a.zip"), before);
}

TEST(BatchZip, CommentSetAndCleared) {
    NEED_TOOLS("zip", "unzip", "python3");
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && echo 'old comment' | zip -qry -z a.zip src"), 0);
    const std::vector<std::string> names = Names(t / "a.zip");
    // Two lines and non-ASCII letters, so line breaks and UTF-8 must survive the round trip.
    const std::string comment = "Release 2.1\nsecond line, ünïcode";
    RunResult r = Corvane({"--comment", t / "a.zip", comment});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // sys.stdout.write adds no newline, so the output must equal the comment exactly.
    EXPECT_EQ(Python("sys.stdout.write(z.comment.decode('utf-8'))\n", t / "a.zip"), comment);
    EXPECT_TRUE(UnzipTests(t / "a.zip"));
    EXPECT_EQ(Names(t / "a.zip"), names);
    // An empty comment clears the old one; the entries stay the same.
    r = Corvane({"--comment", t / "a.zip", ""});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Python("print(repr(z.comment))\n", t / "a.zip"), "b''\n");
    EXPECT_TRUE(UnzipTests(t / "a.zip"));
    EXPECT_EQ(Names(t / "a.zip"), names);
    // A comment on an archive corvane made, then read back by unzip -z.
    ASSERT_EQ(Corvane({"--add", "ours.zip", "src/a.txt"}, t.path()).exitCode, 0);
    ASSERT_EQ(Corvane({"--comment", t / "ours.zip", "made here"}).exitCode, 0);
    // unzip -z prints the archive comment, checking it from a reader other than Python.
    ASSERT_EQ(Shell("unzip -z " + Q(t / "ours.zip") + " > " + Q(t / "z.txt")), 0);
    EXPECT_NE(ReadFile(t / "z.txt").find("made here"), std::string::npos);
}

}  // namespace

// Names from older tools in their code page, without the UTF-8 flag: listed
// and extracted as the chosen code page reads them, the guess said on stderr.
TEST(BatchZip, LegacyCodePages) {
    NEED_TOOLS("python3");
    struct Case {
        const char* codec;     // python's name, for making the archive
        const char* option;    // --codepage
        const char* name;      // UTF-8
        const char* guess;     // what the detector should say without --codepage ("" not checked)
    } cases[] = {
        {"cp866", "866", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82.txt", "CP866"},
        {"cp1251", "windows-1251", "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xd0\xb7\xd0\xb0 \xd0\xb3\xd0\xbe\xd0\xb4.txt", ""},
        {"cp932", "CP932", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe8\xa1\xa8\xe7\xa4\xba.txt", "CP932"},
        {"cp936", "gbk", "\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe4\xbb\xb6.txt", ""},
        {"cp949", "cp949", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4.txt", ""},
        {"cp950", "big5", "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87.txt", ""},
        {"cp850", "850", "\xc3\x98rsted-\xc3\xb5.txt", ""},
    };
    for (const Case& c : cases) {
        TempDir t;
        // zip_craft.py builds an archive whose single entry name is the UTF-8 name encoded with
        // the codec, without the UTF-8 flag.
        RunResult made = testsupport::Run({"python3", std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py",
                                           "legacy", t / "l.zip", c.codec, c.name});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        RunResult plain = Corvane({"--list", t / "l.zip"});
        EXPECT_EQ(plain.exitCode, 0) << c.codec;
        // Without --codepage the name must not come out as the expected UTF-8 text.
        EXPECT_EQ(plain.out.find(c.name), std::string::npos) << c.codec;
        // The guess is checked only for the cases that give one.
        if (*c.guess) {
            EXPECT_NE(plain.err.find(c.guess), std::string::npos) << c.codec << plain.err;
        }
        RunResult listed = Corvane({"--list", t / "l.zip", "--codepage", c.option});
        EXPECT_EQ(listed.exitCode, 0) << c.codec << listed.err;
        // The name must appear as a whole column: after a tab and ending the line.
        EXPECT_NE(listed.out.find(std::string("\t") + c.name + "\n"), std::string::npos) << c.codec << listed.out;
        // With a code page given, no hint about --codepage is printed.
        EXPECT_EQ(listed.err.find("--codepage"), std::string::npos) << c.codec << listed.err;
        RunResult extracted = Corvane({"--extract", t / "l.zip", "--to", t / "out", "--codepage", c.option});
        EXPECT_EQ(extracted.exitCode, 0) << c.codec << extracted.err;
        // Only the first seven bytes of the content are compared with "legacy:"; the file has to
        // exist under its decoded name.
        EXPECT_EQ(ReadFile(t / ("out/" + std::string(c.name))).substr(0, 7), "legacy:") << c.codec;
        RunResult tested = Corvane({"--test", t / "l.zip", "--codepage", c.option});
        EXPECT_EQ(tested.exitCode, 0) << c.codec << tested.err;
    }
    TempDir t;
    // An unknown code page is a usage error, exit 2, and the message names CP437.
    RunResult bad = Corvane({"--list", t / "none.zip", "--codepage", "klingon"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("CP437"), std::string::npos) << bad.err;
}

// A zip under a name that says nothing, and a split set, through the batch.
TEST(BatchZip, ContentsAndSplitSets) {
    NEED_TOOLS("zip");
    TempDir t;
    WriteFile(t / "d/r.bin", testsupport::RandomBytes(200000, 3));
    WriteFile(t / "d/a.txt", "alpha\n");
    // -s 64k makes a split set: set.z01, set.z02 and so on, with set.zip as the last part.
    ASSERT_EQ(Shell("cd " + Q(t / "d") + " && zip -q -0 ../plain.zip a.txt && zip -q -0 -s 64k ../set.zip r.bin a.txt"), 0);
    // A copy of plain.zip under a name without an extension, so the format must be found from the
    // contents.
    ASSERT_EQ(Shell("cp " + Q(t / "plain.zip") + " " + Q(t / "download")), 0);
    RunResult r = Corvane({"--list", t / "download"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("a.txt"), std::string::npos);
    EXPECT_NE(r.err.find("recognised by its contents as zip"), std::string::npos) << r.err;
    RunResult test = Corvane({"--test", t / "set.zip"});
    EXPECT_EQ(test.exitCode, 0) << test.err;
    RunResult x = Corvane({"--extract", t / "set.zip", "--to", t / "out"});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(ReadFile(t / "out/r.bin"), ReadFile(t / "d/r.bin"));
    // Without a middle part nobody can supply it in a batch run.
    ASSERT_EQ(::unlink((t / "set.z02").c_str()), 0);
    RunResult missing = Corvane({"--extract", t / "set.zip", "--to", t / "out2"});
    // Only a non-zero exit is required here, and nothing of r.bin may be left in the destination.
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_FALSE(Exists(t / "out2/r.bin"));
}

// Entries that cannot be extracted are named on stderr, the others are
// extracted, and the run ends with 1; no window question is printed.
TEST(BatchZip, FailingEntriesAreNamedAndTheRestExtracted) {
    NEED_TOOLS("zip", "python3");
    TempDir t;
    WriteFile(t / "d/a.txt", "alpha\n");
    WriteFile(t / "d/b.txt", "bravo\n");
    WriteFile(t / "d/c.txt", "charlie\n");
    ASSERT_EQ(Shell("cd " + Q(t / "d") + " && zip -q -0 ../f.zip a.txt b.txt c.txt"), 0);
    const std::string craft = std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py";
    // Entry 0 (a.txt) gets an unknown method 99 and entry 1 (b.txt) a wrong CRC, leaving c.txt the
    // only sound one.
    ASSERT_EQ(testsupport::Run({"python3", craft, "patch", t / "f.zip", "0", "method", "99"}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"python3", craft, "patch", t / "f.zip", "1", "crc", "0x12345678"}).exitCode, 0);
    RunResult x = Corvane({"--extract", t / "f.zip", "--to", t / "out"});
    EXPECT_EQ(x.exitCode, 1) << x.err;
    // Each failing entry is named with its reason; no question containing "continue" may appear.
    EXPECT_NE(x.err.find("method): a.txt"), std::string::npos) << x.err;
    EXPECT_NE(x.err.find("Corrupt: b.txt"), std::string::npos) << x.err;
    EXPECT_EQ(x.err.find("continue"), std::string::npos) << x.err;
    EXPECT_EQ(ReadFile(t / "out/c.txt"), "charlie\n");
    // The entry with the unknown method is not written at all.
    EXPECT_FALSE(Exists(t / "out/a.txt"));
}

// An archive large enough to be extracted on every core: damaged entries
// are still named in archive order, the exit code is the same, and the
// tree is unzip's.
TEST(BatchZip, FailingEntriesAmongManyAreNamedInOrder) {
    NEED_TOOLS("unzip", "python3");
    TempDir t;
    const std::string craft = std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py";
    // An archive of 80 entries from zip_craft.py, two of which get a wrong CRC below.
    ASSERT_EQ(testsupport::Run({"python3", craft, "mixed", t / "m.zip", "80"}).exitCode, 0);
    for (const char* index : {"30", "70"})
        ASSERT_EQ(testsupport::Run({"python3", craft, "patch", t / "m.zip", index, "crc", "0x12345678"}).exitCode, 0);
    // --overwrite so no question about existing files can arise.
    RunResult x = Corvane({"--extract", t / "m.zip", "--to", t / "out", "--overwrite"});
    EXPECT_EQ(x.exitCode, 1) << x.err;
    const std::size_t first = x.err.find("Corrupt: d2/f026.txt"), second = x.err.find("Corrupt: d2/f065.txt");
    ASSERT_NE(first, std::string::npos) << x.err;
    ASSERT_NE(second, std::string::npos) << x.err;
    // The two damaged entries are reported in archive order even when extraction runs on several
    // cores.
    EXPECT_LT(first, second);
    // unzip's status is ignored; its tree, including how it leaves the damaged entries, is the
    // reference.
    testsupport::Run({"unzip", "-q", "-o", t / "m.zip", "-d", t / "ref"});
    EXPECT_EQ(TreeDigest(t / "out"), TreeDigest(t / "ref"));
}

// Deleting from a zip whose names are not stored as Unicode: the item named
// is matched as the listing in the chosen code page shows it, and exactly
// that entry goes (a Shift-JIS name whose second byte is 0x5C included).
TEST(BatchZip, DeletingLegacyNamesInTheirCodePage) {
    NEED_TOOLS("python3");
    const std::string craft = std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py";
    struct Case {
        const char* codec;
        // The archive holds all names of a case; only the first is deleted.
        std::vector<std::string> names;  // UTF-8; the first is deleted
    } cases[] = {
        {"cp866", {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt",
                   "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82.txt", "plain.txt"}},
        {"cp932", {"\xe8\xa1\xa8\xe7\xa4\xba.txt", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "plain.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        TempDir t;
        std::vector<std::string> args{"python3", craft, "legacy", t / "l.zip", c.codec};
        args.insert(args.end(), c.names.begin(), c.names.end());
        ASSERT_EQ(testsupport::Run(args).exitCode, 0);
        // The name to delete is given in UTF-8 and matched against names decoded with the chosen
        // code page.
        RunResult del = Corvane({"--delete", t / "l.zip", "--codepage", c.codec, c.names[0]});
        EXPECT_EQ(del.exitCode, 0) << del.err;
        RunResult listed = Corvane({"--list", t / "l.zip", "--codepage", c.codec});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        // The deleted name must be gone from the column, every other name still there.
        EXPECT_EQ(listed.out.find("\t" + c.names[0] + "\n"), std::string::npos) << listed.out;
        for (std::size_t i = 1; i < c.names.size(); ++i)
            EXPECT_NE(listed.out.find("\t" + c.names[i] + "\n"), std::string::npos) << listed.out;
    }
    // A name listed from its Unicode path field is matched by that name.
    TempDir t;
    // An archive whose name is read from its Unicode path field; deleting by that name must work
    // without --codepage.
    ASSERT_EQ(testsupport::Run({"python3", craft, "unicodepath", t / "u.zip"}).exitCode, 0);
    RunResult del = Corvane({"--delete", t / "u.zip", "na\xc3\xaf" "ve-\xe4\xb8\x96.txt"});
    EXPECT_EQ(del.exitCode, 0) << del.err;
    RunResult listed = Corvane({"--list", t / "u.zip"});
    // With the only entry deleted, no trace of its name is left in the listing.
    EXPECT_EQ(listed.out.find("ve"), std::string::npos) << listed.out;
}
