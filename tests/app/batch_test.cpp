// The batch commands end to end: the real corvane program as a child
// process, on archives made by GNU tar, gzip, compress and zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "app/batch_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using batchtest::Corvane;
using batchtest::Q;
// Env() runs at static initialization, so the private settings folder and TZ=UTC are in place
// before any test runs. That includes children started through testsupport::Run directly, which do
// not pass through Corvane.
const bool g_envReady = (batchtest::Env(), true);

// src/ with nested folders, an empty file, a name with blanks and a name
// longer than the 100 bytes of a plain tar header.
const std::string kLongName = std::string(60, 'L') + "/" + std::string(70, 'n') + ".txt";
// kLongName is 60 + 1 + 70 + 4 = 135 bytes, more than the 100 a plain tar name field holds, so the
// gnu and pax archives need their long-name extensions.
void MakeTree(const std::string& root) {
    WriteFile(root + "/src/a.txt", "alpha\n");
    WriteFile(root + "/src/sub/b.bin", testsupport::RandomBytes(5000, 7));
    WriteFile(root + "/src/sub/deeper/c.txt", "gamma\n");
    WriteFile(root + "/src/with blank.txt", "blank\n");
    WriteFile(root + "/src/empty", "");
    WriteFile(root + "/src/" + kLongName, "long\n");
    // Every entry gets the same fixed modification time, so each listed time can be compared
    // against one string in ListAgreesWithGnuTar. -h touches a symbolic link itself rather than
    // its target, and "+" passes many names to each touch call.
    ASSERT_EQ(Shell("find " + Q(root + "/src") + " -exec touch -h -d @981173106 {} +"), 0);
}

TEST(Batch, HelpAndVersion) {
    RunResult help = Corvane({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("corvane --extract ARCHIVE"), std::string::npos);
    RunResult version = Corvane({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version text must contain this exact build string.
    EXPECT_NE(version.out.find("build 3712"), std::string::npos);
}

// -h is --help; batch commands never need a display, and the window without
// one says so in a line instead of aborting inside the toolkit.
TEST(Batch, NoDisplayNeededForBatchAndSaidForTheWindow) {
    // env -u removes every variable that could point the child at a display, so the test behaves
    // the same on a desktop and on a headless machine.
    const std::vector<std::string> noDisplay = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                                testsupport::BinPath("corvane")};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> all = noDisplay;
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::Run(all);
    };
    RunResult shortHelp = run({"-h"});
    EXPECT_EQ(shortHelp.exitCode, 0);
    EXPECT_NE(shortHelp.out.find("corvane --extract ARCHIVE"), std::string::npos);
    EXPECT_EQ(run({"--version"}).exitCode, 0);
    // With no arguments the window is requested. It must fail with exit 1 and a single line on
    // stderr rather than a toolkit crash dump.
    RunResult window = run({});
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_NE(window.err.find("no graphical display"), std::string::npos) << window.err;
    EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 1);
}

// Each case is a usage error: an unknown option, a missing or extra operand, conflicting or
// misplaced options, bad option values, a missing source, an unknown or missing archive type, or a
// folder named like an archive. Each must give exit 2, a message on stderr and nothing on stdout.
TEST(Batch, WrongUsageExitsTwo) {
    TempDir t;
    // 1024 zero bytes make a.tar an existing file, so the failures below come from the arguments
    // and not from a missing archive.
    WriteFile(t / "a.tar", std::string(1024, '\0'));
    // Without a "--" command corvane opens its window, so every case here
    // starts with one.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", t / "a.tar"},
        {"--list"},
        {"--list", t / "a.tar", "extra"},
        {"--extract", t / "a.tar", "--overwrite", "--skip-existing"},
        {"--extract", t / "a.tar", "--to"},
        {"--extract", t / "a.tar", "--level", "1"},
        {"--add", t / "x.tgz"},
        {"--add", t / "x.tgz", "--level", "7", t / "a.tar"},
        {"--add", t / "x.tgz", "--paths", "some", t / "a.tar"},
        {"--add", t / "x.tgz", "--paths", "none", "--base", t.path(), t / "a.tar"},
        {"--add", t / "x.tgz", "--action", "sync", t / "a.tar"},
        {"--add", t / "x.tgz", t / "no-such-file"},
        {"--delete", t / "a.tar"},
        {"--comment", t / "a.tar"},
        {"--help", "x"},
        {"--list", t / "notes.xyz"},
        {"--list", t / "README"},
        {"--list", t / "missing.tar"},
    };
    // folder.tar is a directory, so listing it must be refused as a usage error like the missing
    // file.
    MakeDirs(t / "folder.tar");
    auto all = cases;
    all.push_back({"--list", t / "folder.tar"});
    for (const auto& args : all) {
        RunResult r = Corvane(args);
        std::string shown = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.exitCode, 2) << shown << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
    // No rejected --add may create the archive.
    EXPECT_FALSE(Exists(t / "x.tgz"));
    // An unknown extension is refused with this message specifically.
    EXPECT_NE(Corvane({"--list", t / "notes.xyz"}).err.find("is not a valid archive"), std::string::npos);
}

// Delete, comment and add are refused for tar with exit 2 and a message naming the operation.
TEST(Batch, CommandsTheFormatCannotDo) {
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar cf a.tar src"), 0);
    const std::string before = ReadFile(t / "a.tar");
    struct Case { std::vector<std::string> args; const char* message; };
    const Case cases[] = {
        {{"--delete", t / "a.tar", "src/a.txt"}, "Deleting files from the archive is not supported"},
        {{"--comment", t / "a.tar", "hi"}, "Archive comments are not supported"},
        {{"--add", t / "a.tar", t / "src/a.txt"}, "Adding/updating files in the archive is not supported"},
    };
    for (const Case& c : cases) {
        RunResult r = Corvane(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // None of the refused commands may change the archive's bytes.
    EXPECT_EQ(ReadFile(t / "a.tar"), before);
}

// A file that only looks like an archive by its name: every handler says so
// and the command fails, listing or extracting.
TEST(Batch, NotAnArchiveReportsAnError) {
    TempDir t;
    for (const char* name : {"x.rar", "x.ace", "x.lzh", "x.arj", "x.ha", "x.cab", "x.zip", "x.gz", "x.Z"}) {
        WriteFile(t / name, "not an archive at all");
        // Zip finds no end records and says the file is no archive (exit 2);
        // the others fail with an error (exit 1), or with 2 as zip does.
        const bool zip = std::string(name) == "x.zip";
        RunResult r = Corvane({"--list", t / name});
        // The non-zip handlers may fail with either 1 or 2. Only zip is pinned to 2.
        EXPECT_TRUE(r.exitCode == 1 || r.exitCode == 2) << name << " " << r.exitCode;
        if (zip) {
            EXPECT_EQ(r.exitCode, 2);
        }
        EXPECT_FALSE(r.err.empty()) << name;
        RunResult x = Corvane({"--extract", t / name, "--to", t / "out"});
        EXPECT_TRUE(x.exitCode == 1 || x.exitCode == 2) << name << " " << x.exitCode;
        if (zip) {
            EXPECT_EQ(x.exitCode, 2);
        }
    }
    // No extraction attempt may write the entry that a single-file handler would name after the
    // archive.
    EXPECT_FALSE(Exists(t / "out/x"));
}

// Paths as GNU tar lists them, with the folders it implies.
std::set<std::string> TarNames(const std::string& archive) {
    TempDir t;
    // The exit status of tar is not checked here. A failed listing yields an empty set, which then
    // differs from the program's listing.
    Shell("tar tf " + Q(archive) + " > " + Q(t / "names"));
    std::set<std::string> names;
    std::istringstream in(ReadFile(t / "names"));
    for (std::string line; std::getline(in, line);) names.insert(line);
    return names;
}

TEST(Batch, ListAgreesWithGnuTar) {
    TempDir t;
    MakeTree(t.path());
    for (const char* format : {"gnu", "pax", "ustar"}) {
        const std::string archive = t / (std::string(format) + ".tar");
        // The excluded pattern is the 60-byte folder name at the start of kLongName, so the ustar
        // archive holds every other entry of the tree.
        if (std::string(format) == "ustar") {
            // ustar cannot hold the long name: leave it out.
            ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar --format=ustar -cf " + Q(archive) +
                            " --exclude=" + Q(std::string(60, 'L')) + " src"),
                      0);
        } else {
            ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar --format=" + format + " -cf " + Q(archive) + " src"), 0);
        }
        RunResult r = Corvane({"--list", archive});
        ASSERT_EQ(r.exitCode, 0) << format << r.err;
        std::set<std::string> listed;
        // The regex takes four tab-separated fields: size and packed size as digits or '?', a
        // seconds-precise time, and the name. Any other line shape fails ASSERT_TRUE.
        const std::regex line(R"(^(\d+|\?)\t(\d+|\?)\t(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\t(.+)$)");
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            listed.insert(m[4]);
            // This time only matches because the children run with TZ=UTC and MakeTree fixed every
            // modification time.
            EXPECT_EQ(m[3], "2001-02-03 04:05:06") << l;
            if (m[4] == "src/sub/b.bin") {
                // b.bin was written with 5000 random bytes, so its listed size must be exactly
                // that.
                EXPECT_EQ(m[1], "5000");
            }
        }
        // The set of names, including tar's implied folders with their trailing '/', must equal
        // GNU tar's own listing.
        EXPECT_EQ(listed, TarNames(archive)) << format;
    }
}

TEST(Batch, ExtractAgreesWithGnuTar) {
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar --format=pax -cf a.tar src"), 0);
    MakeDirs(t / "gnu");
    // GNU tar extracts the same pax archive into gnu/, and that tree is the reference.
    ASSERT_EQ(Shell("tar xf " + Q(t / "a.tar") + " -C " + Q(t / "gnu")), 0);

    RunResult r = Corvane({"--extract", t / "a.tar", "--to", t / "ours"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TreeDigest(t / "ours"), TreeDigest(t / "gnu"));

    // A relative destination is taken from the current folder.
    MakeDirs(t / "cwd");
    // The destination "rel" is resolved against the child's working folder t/cwd, so the files
    // must appear under cwd/rel.
    EXPECT_EQ(Corvane({"--extract", t / "a.tar", "--to", "rel"}, t / "cwd").exitCode, 0);
    EXPECT_EQ(TreeDigest(t / "cwd/rel"), TreeDigest(t / "gnu"));
}

TEST(Batch, ExtractSelectedItems) {
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar cf a.tar src"), 0);
    struct Case { std::vector<std::string> options; std::set<std::string> files; };
    // "*.txt" matches at any depth, including the long name. "src/sub" selects a folder's
    // contents. --no-folders drops stored paths, leaving base names. Repeated --item options add
    // to the selection.
    const Case cases[] = {
        {{"--item", "*.txt"}, {"src/a.txt", "src/sub/deeper/c.txt", "src/with blank.txt", "src/" + kLongName}},
        {{"--item", "src/sub"}, {"src/sub/b.bin", "src/sub/deeper/c.txt"}},
        {{"--item", "src/sub/", "--no-folders"}, {"b.bin", "c.txt"}},
        {{"--item", "src/a.txt", "--item", "src/empty"}, {"src/a.txt", "src/empty"}},
    };
    // n gives each case its own destination, d0 to d3, so files from one case cannot count toward
    // another.
    int n = 0;
    for (const Case& c : cases)
        EXPECT_EQ(batchtest::ExtractedWith(t / "a.tar", t / ("d" + std::to_string(n++)), c.options), c.files)
            << c.options[1];
    // A pattern that matches nothing is an error with exit 1 that quotes the pattern.
    RunResult none = Corvane({"--extract", t / "a.tar", "--to", t / "none", "--item", "*.doc"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("No item of the archive matches '*.doc'"), std::string::npos) << none.err;
}

TEST(Batch, ExistingFilesAreKeptUnlessOverwriteIsGiven) {
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && tar cf a.tar src"), 0);
    struct Case { std::vector<std::string> options; const char* expect; bool told; };
    // Without an option the existing file is kept with a notice. --skip-existing keeps it
    // silently. --overwrite replaces it with the archive's "alpha\n".
    const Case cases[] = {
        {{}, "old", true},
        {{"--skip-existing"}, "old", false},
        {{"--overwrite"}, "alpha\n", false},
    };
    for (const Case& c : cases) {
        TempDir dest;
        WriteFile(dest / "src/a.txt", "old");
        std::vector<std::string> args{"--extract", t / "a.tar", "--to", dest.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = Corvane(args);  // standard input is not a terminal: nothing blocks
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dest / "src/a.txt"), c.expect);
        // Files that did not already exist are extracted in every case.
        EXPECT_EQ(ReadFile(dest / "src/sub/deeper/c.txt"), "gamma\n");
        EXPECT_EQ(r.err.find("Kept the existing file") != std::string::npos, c.told) << r.err;
    }
}

TEST(Batch, HostileNamesStayInTheDestination) {
    TempDir t;
    // Python's tarfile writes entries with a parent-relative name, an absolute name, a name that
    // climbs out through a subfolder, and one ordinary name.
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && python3 -c \"\n"
                    "import tarfile, io\n"
                    "with tarfile.open('evil.tar', 'w', format=tarfile.GNU_FORMAT) as tf:\n"
                    "    for name in ['../escape.txt', '/abs.txt', 'ok/../../up.txt', 'fine.txt']:\n"
                    "        data = b'x'\n"
                    "        info = tarfile.TarInfo(name); info.size = len(data)\n"
                    "        tf.addfile(info, io.BytesIO(data))\n"
                    "\""),
              0);
    MakeDirs(t / "box/dest");
    RunResult r = Corvane({"--extract", t / "evil.tar", "--to", t / "box/dest"});
    // Errors on the hostile entries may end the run with 1, but the run must not be treated as a
    // usage error.
    EXPECT_NE(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Exists(t / "box/dest/fine.txt"));
    // Both box/ and t/ are checked, since a name climbing one or two levels above box/dest would
    // land in one of them.
    for (const char* outside : {"box/escape.txt", "escape.txt", "box/up.txt", "up.txt"})
        EXPECT_FALSE(Exists(t / outside)) << outside;
    EXPECT_FALSE(Exists("/abs.txt"));
}

TEST(Batch, AddCreatesACompressedTar) {
    TempDir t;
    MakeTree(t.path());
    // Names relative to the current folder by default, subfolders on request.
    RunResult r = Corvane({"--add", "new.tgz", "src", "--subfolders", "--level", "0"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> names = TarNames(t / "new.tgz");
    // On failure, the first stored name is printed to show which prefix was used.
    EXPECT_TRUE(names.count("src/a.txt")) << *names.begin();
    EXPECT_TRUE(names.count("src/sub/deeper/c.txt"));
    MakeDirs(t / "check");
    // GNU tar must be able to decompress and unpack the result, and b.bin must come back byte for
    // byte.
    ASSERT_EQ(Shell("tar xzf " + Q(t / "new.tgz") + " -C " + Q(t / "check")), 0);
    EXPECT_EQ(ReadFile(t / "check/src/sub/b.bin"), ReadFile(t / "src/sub/b.bin"));

    // Names only, and moving: the sources go once the archive is written.
    WriteFile(t / "mv/one.txt", "1");
    WriteFile(t / "mv/two.txt", "2");
    // "--paths none" stores base names only, and "--action move" deletes the sources after the
    // archive is written.
    r = Corvane({"--add", t / "flat.tar.gz", "--paths", "none", "--action", "move", t / "mv/one.txt",
                 t / "mv/two.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TarNames(t / "flat.tar.gz"), (std::set<std::string>{"one.txt", "two.txt"}));
    EXPECT_FALSE(Exists(t / "mv/one.txt"));
    EXPECT_FALSE(Exists(t / "mv/two.txt"));

    // Relative to a base folder.
    r = Corvane({"--add", t / "based.tgz", "--base", t / "src", "--subfolders", t / "src/sub"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(TarNames(t / "based.tgz").count("sub/deeper/c.txt"));
}

TEST(Batch, GzipAndCompressSingleFiles) {
    TempDir t;
    // The data is 20000 random bytes followed by 20000 repeated bytes, giving each compressor both
    // input it cannot shrink and input it can.
    WriteFile(t / "data.bin", testsupport::RandomBytes(20000, 3) + std::string(20000, 'a'));
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && gzip -kc data.bin > data.bin.gz && compress -c data.bin > data.bin.Z"), 0);
    for (const char* name : {"data.bin.gz", "data.bin.Z"}) {
        RunResult list = Corvane({"--list", t / name});
        ASSERT_EQ(list.exitCode, 0) << name << list.err;
        // The single entry is listed under the original file name, data.bin, followed by a
        // newline.
        EXPECT_NE(list.out.find("\tdata.bin\n"), std::string::npos) << list.out;
        RunResult x = Corvane({"--extract", t / name, "--to", t / (std::string("out-") + name)});
        EXPECT_EQ(x.exitCode, 0) << x.err;
        EXPECT_EQ(ReadFile(t / (std::string("out-") + name + "/data.bin")), ReadFile(t / "data.bin")) << name;
    }
}

TEST(Batch, TestReportsCorruptFiles) {
    // The test is skipped, not failed, when the zip tool is missing.
    if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    TempDir t;
    WriteFile(t / "src/good.txt", std::string(2000, 'g'));
    WriteFile(t / "src/bad.txt", std::string(3000, 'b') + "tail of the bad file");
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && zip -qr ok.zip src && cp ok.zip bad.zip"), 0);
    // Damage the deflated data of bad.txt (last byte before its data descriptor
    // or the next header).
    ASSERT_EQ(Shell("cd " + Q(t.path()) + " && python3 -c \"\n"
                    "import zipfile, struct\n"
                    "i = zipfile.ZipFile('bad.zip').getinfo('src/bad.txt')\n"
                    "d = bytearray(open('bad.zip', 'rb').read())\n"
                    "n, e = struct.unpack('<HH', d[i.header_offset + 26:i.header_offset + 30])\n"
                    "d[i.header_offset + 30 + n + e + i.compress_size - 1] ^= 0x55\n"
                    "open('bad.zip', 'wb').write(d)\n"
                    "\""),
              0);
    RunResult ok = Corvane({"--test", t / "ok.zip"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    RunResult bad = Corvane({"--test", t / "bad.zip"});
    // A damaged entry gives exit 1 and is named on stderr, while the intact good.txt must not be
    // mentioned.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("src/bad.txt"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("good.txt"), std::string::npos) << bad.err;
}

}  // namespace
