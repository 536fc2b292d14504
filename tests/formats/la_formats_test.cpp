// The handlers on our libarchive layer through the registry and the archive
// object: 7z, compressed tars, single compressed files, iso, cpio and ar made
// by the real tools, extracted and compared file by file with what those
// tools extract; damaged data; encrypted 7z; hostile names and links; and
// archives we write, read back by 7zz and tar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "formats/ar_file.h"
#include "formats/handler_test_support.h"
#include "formats/cpio_file.h"
#include "formats/iso_file.h"
#include "formats/sevenzip_file.h"
#include "formats/stream_file.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

CWYArchiveManager& Registry() {
    static CWYArchiveManager manager;
    static bool filled = (WY_RegisterAllTypes(manager), true);
    (void)filled;
    return manager;
}

// The archive at `path` as the registry opens it, with the class it chose.
// Each run is looked at on its own; a password asked for is "secret".
struct Opened : OpenedArchive<CWYArchive> {
    std::string className;
    explicit Opened(const std::string& path) : OpenedArchive(Registry().CreateUnique(path)) {
        if (const WY_ARCH_TYPE* type = Registry().FindType(path)) className = type->className;
        if (archive) archive->SetFeedback(&fb, 0);
        freshRuns = true;
        fb.password = "secret";
    }
};

// A small tree with what archives must keep: text, a block of random bytes
// that does not compress, an empty file, a subfolder, a UTF-8 name.
void MakeTree(const std::string& root) {
    WriteFile(root + "/readme.txt", "hello from the tree\n");
    WriteFile(root + "/data/random.bin", RandomBytes(300000, 7));
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible file\n";
    WriteFile(root + "/data/text.log", text);
    WriteFile(root + "/data/empty", "");
    WriteFile(root + "/data/sub/\xc3\xa9t\xc3\xa9.txt", "summer\n");
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

// Regular files only: iso and cpio keep folders in different ways.
std::vector<std::pair<std::string, std::string>> Files(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : TreeDigest(root))
        if (e.first.empty() || e.first.back() != '/') out.push_back(e);
    return out;
}

struct ToolCase {
    const char* label;
    const char* archive;      // file name in the work folder
    const char* make;         // shell line, run in the work folder; "src" holds the tree
    const char* extract;      // shell line extracting ARCHIVE into folder "ref"
    const char* className;
    const char* tool;         // the program the case needs
};

const ToolCase kToolCases[] = {
    {"7z lzma2 solid", "a.7z", "cd src && 7zz a -bd -mx=5 ../a.7z . >/dev/null",
     "7zz x -bd -oref a.7z >/dev/null", "CVO7zFile", "7zz"},
    {"7z ppmd", "p.7z", "cd src && 7zz a -bd -m0=PPMd ../p.7z . >/dev/null", "7zz x -bd -oref p.7z >/dev/null",
     "CVO7zFile", "7zz"},
    {"7z lzma bcj2 not solid", "b.7z", "cd src && 7zz a -bd -ms=off -m0=BCJ2 -m1=LZMA ../b.7z . >/dev/null",
     "7zz x -bd -oref b.7z >/dev/null", "CVO7zFile", "7zz"},
    {"tar.xz", "a.tar.xz", "tar -cJf a.tar.xz -C src .", "mkdir ref && tar -xJf a.tar.xz -C ref", "CVOStreamFile",
     "xz"},
    {"txz", "a.txz", "tar -cJf a.txz -C src .", "mkdir ref && tar -xJf a.txz -C ref", "CVOStreamFile", "xz"},
    {"tar.bz2", "a.tar.bz2", "tar -cjf a.tar.bz2 -C src .", "mkdir ref && tar -xjf a.tar.bz2 -C ref",
     "CVOStreamFile", "bzip2"},
    {"tar.zst", "a.tar.zst", "tar --zstd -cf a.tar.zst -C src .", "mkdir ref && tar --zstd -xf a.tar.zst -C ref",
     "CVOStreamFile", "zstd"},
    {"tar.lz4", "a.tar.lz4", "tar -cf - -C src . | lz4 -q > a.tar.lz4",
     "mkdir ref && lz4 -dc a.tar.lz4 | tar -xf - -C ref", "CVOStreamFile", "lz4"},
    {"tar.lz", "a.tar.lz", "tar --lzip -cf a.tar.lz -C src .", "mkdir ref && tar --lzip -xf a.tar.lz -C ref",
     "CVOStreamFile", "lzip"},
    {"tar.lzma", "a.tar.lzma", "tar --lzma -cf a.tar.lzma -C src .", "mkdir ref && tar --lzma -xf a.tar.lzma -C ref",
     "CVOStreamFile", "lzma"},
    {"iso joliet rock ridge", "a.iso", "xorriso -as mkisofs -quiet -J -R -o a.iso src 2>/dev/null",
     "mkdir ref && xorriso -osirrox on -indev a.iso -extract / ref 2>/dev/null && chmod -R u+w ref",
     "CVOIsoFile", "xorriso"},
    {"iso plain", "p.iso", "genisoimage -quiet -o p.iso src 2>/dev/null",
     "mkdir ref && cd ref && bsdtar -xf ../p.iso && chmod -R u+w .", "CVOIsoFile", "genisoimage"},
    {"cpio newc", "a.cpio", "cd src && find . | cpio -o -H newc --quiet > ../a.cpio",
     "mkdir ref && cd ref && cpio -id --quiet < ../a.cpio", "CVOCpioFile", "cpio"},
    {"cpio odc", "o.cpio", "cd src && find . | cpio -o -H odc --quiet > ../o.cpio",
     "mkdir ref && cd ref && cpio -id --quiet < ../o.cpio", "CVOCpioFile", "cpio"},
    {"ar", "a.ar", "cd src && ar rc ../a.ar readme.txt data/text.log data/random.bin",
     "mkdir ref && cd ref && ar x ../a.ar", "CVOArFile", "ar"},
};

TEST(LaFormats, ToolArchivesListTestAndExtractAsTheToolsDo) {
    for (const ToolCase& c : kToolCases) {
        SCOPED_TRACE(c.label);
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " missing";
            continue;
        }
        TempDir work;
        MakeTree(work / "src");
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.make), 0);
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.extract), 0);

        Opened o(work / c.archive);
        ASSERT_TRUE(o.archive);
        EXPECT_EQ(o.className, c.className);
        o.List();
        EXPECT_TRUE(o.fb.errors.empty()) << (o.fb.errors.empty() ? "" : o.fb.errors[0]);
        EXPECT_FALSE(o.archive->IsError());
        EXPECT_FALSE(o.SortedNames().empty());

        o.Test();
        EXPECT_TRUE(o.fb.testErrors.empty());
        EXPECT_FALSE(o.archive->IsError());

        o.Extract(work / "out");
        EXPECT_TRUE(o.fb.errors.empty()) << (o.fb.errors.empty() ? "" : o.fb.errors[0]);
        EXPECT_FALSE(o.archive->IsError());
        EXPECT_EQ(Files(work / "out"), Files(work / "ref"));
        EXPECT_FALSE(Files(work / "out").empty());
    }
}

TEST(LaFormats, ExtractingOneItemWritesOnlyIt) {
    TempDir work;
    MakeTree(work / "src");
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && tar -cJf a.tar.xz -C src ."), 0);
    Opened o(work / "a.tar.xz");
    o.List();
    long index = o.IndexOf("data/text.log");
    ASSERT_GE(index, 0);
    o.Extract(work / "out", {static_cast<unsigned long>(index)});
    EXPECT_EQ(ReadFile(work / "out/data/text.log"), ReadFile(work / "src/data/text.log"));
    EXPECT_FALSE(Exists(work / "out/readme.txt"));
    EXPECT_FALSE(Exists(work / "out/data/random.bin"));
}

// Single compressed files: one item named after the archive, like gzip.
TEST(LaFormats, SingleCompressedFilesAreOneItem) {
    struct Case {
        const char* ext;
        const char* compress;
        bool sizeStored;  // the listing shows the size without decoding
    } cases[] = {{"xz", "xz -k", true},
                 {"bz2", "bzip2 -k", false},
                 {"zst", "zstd -q", true},
                 {"lz4", "lz4 -q notes.txt notes.txt.lz4 && rm", false},
                 {"lzma", "lzma -k", false},  // xz-utils writes "size unknown"
                 {"lz", "lzip -k", true}};
    // An empty file compressed is still one (empty) item.
    for (const std::string& content : {RandomBytes(5000, 3) + std::string(200000, 'z'), std::string()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ext);
            SCOPED_TRACE(content.empty() ? "empty" : "not empty");
            TempDir work;
            WriteFile(work / "notes.txt", content);
            ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.compress + " notes.txt"), 0);
            const std::string archive = work / (std::string("notes.txt.") + c.ext);
            Opened o(archive);
            ASSERT_EQ(o.className, "CVOStreamFile");
            o.List();
            ASSERT_EQ(o.SortedNames(), std::vector<std::string>{"notes.txt"});
            EXPECT_EQ(o.archive->GetFile(0)->size, c.sizeStored ? content.size() : 0u);
            EXPECT_FALSE(o.archive->IsSupported(WY_CAN_ADD));
            o.Test();
            EXPECT_TRUE(o.fb.testErrors.empty());
            o.Extract(work / "out");
            EXPECT_TRUE(o.fb.errors.empty());
            EXPECT_TRUE(Exists(work / "out/notes.txt"));
            EXPECT_EQ(ReadFile(work / "out/notes.txt"), content);
        }
    }
}

// Streams written one after the other decode as one file; the stored sizes
// of every stream add up.
TEST(LaFormats, ConcatenatedStreamsAreOneFile) {
    for (const char* tool : {"xz", "zstd", "lzip"}) {
        SCOPED_TRACE(tool);
        TempDir work;
        WriteFile(work / "a", std::string(70000, 'a'));
        WriteFile(work / "b", RandomBytes(3000, 9));
        const std::string t = tool;
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + t + " -qc a > f.x && " + t + " -qc b >> f.x"), 0);
        const std::string ext = t == "xz" ? "xz" : t == "zstd" ? "zst" : "lz";
        ASSERT_EQ(::rename((work / "f.x").c_str(), (work / ("f." + ext)).c_str()), 0);
        Opened o(work / ("f." + ext));
        o.List();
        ASSERT_EQ(o.SortedNames(), std::vector<std::string>{"f"});
        EXPECT_EQ(o.archive->GetFile(0)->size, 73000u);
        o.Extract(work / "out");
        EXPECT_EQ(ReadFile(work / "out/f"), std::string(70000, 'a') + RandomBytes(3000, 9));
    }
}

// A zstd frame that asks for a 2 GiB window (written from a pipe, so the
// encoder cannot shrink it): refused with the memory message, nothing kept.
TEST(LaFormats, DecoderMemoryIsBounded) {
    TempDir work;
    WriteFile(work / "text", std::string(300000, 'q'));
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && cat text | zstd -q --long=31 -c > big.zst"), 0);
    Opened o(work / "big.zst");
    o.List();
    // The decoder may meet the frame header while the stream is opened.
    if (o.archive->IsError()) {
        EXPECT_EQ(o.fb.errors, std::vector<std::string>{WY_LoadString(16607)});
        return;
    }
    ASSERT_EQ(o.SortedNames(), std::vector<std::string>{"big"});
    o.Extract(work / "out");
    EXPECT_TRUE(o.archive->IsError());
    EXPECT_EQ(o.fb.errors, std::vector<std::string>{WY_LoadString(16607)});
    EXPECT_FALSE(Exists(work / "out/big"));
    o.Test();
    EXPECT_TRUE(o.archive->IsError());
    EXPECT_EQ(o.fb.errors, std::vector<std::string>{WY_LoadString(16607)});
}

TEST(LaFormats, FilesThatAreNotArchivesAreRefused) {
    const char* names[] = {"plain.xz", "plain.7z", "plain.iso", "plain.cpio", "plain.deb", "plain.zst"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir work;
        WriteFile(work / name, std::string(40000, 'x'));
        Opened o(work / name);
        ASSERT_TRUE(o.archive);
        o.List();
        EXPECT_TRUE(o.archive->IsError());
        ASSERT_EQ(o.fb.errors.size(), 1u);
        EXPECT_EQ(o.fb.errors[0], WY_LoadString(401));
        EXPECT_TRUE(o.archive->GetItems().empty());
    }
}

// A byte changed inside the compressed data: test names the damage,
// extraction asks and leaves no bad file behind.
TEST(LaFormats, DamagedDataIsReportedAndNotKept) {
    struct Case {
        const char* archive;
        const char* make;
        const char* extracted = "out/data/text.log";
    } cases[] = {{"a.7z", "cd src && 7zz a -bd -mx=1 ../a.7z data/text.log >/dev/null"},
                 {"a.tar.xz", "tar -cJf a.tar.xz -C src data/text.log"},
                 {"a.tar.zst", "tar --zstd -cf a.tar.zst -C src data/text.log"},
                 {"a.tar.bz2", "tar -cjf a.tar.bz2 -C src data/text.log"},
                 // Single files are decoded straight into the item's file.
                 {"text.log.xz", "xz -c src/data/text.log > text.log.xz", "out/text.log"},
                 {"text.log.zst", "zstd -q -c src/data/text.log > text.log.zst", "out/text.log"},
                 {"text.log.bz2", "bzip2 -c src/data/text.log > text.log.bz2", "out/text.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir work;
        MakeTree(work / "src");
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.make), 0);
        std::string bytes = ReadFile(work / c.archive);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
        WriteFile(work / c.archive, bytes);
        Opened o(work / c.archive);
        o.List();
        if (o.archive->IsError()) {
            // A compressed tar is decoded whole to be listed: the damage
            // shows there already, as a question or (when the decoder
            // meets it at once) as an error.
            EXPECT_FALSE(o.fb.errors.empty() && o.fb.questions.empty());
            continue;
        }
        o.Test();
        EXPECT_TRUE(o.archive->IsError());
        EXPECT_FALSE(o.fb.testErrors.empty() && o.fb.errors.empty());
        o.Extract(work / "out");
        EXPECT_TRUE(o.archive->IsError());
        EXPECT_FALSE(o.fb.questions.empty() && o.fb.errors.empty());
        // Nothing extracted may pass for the original.
        if (Exists(work / c.extracted)) {
            EXPECT_EQ(ReadFile(work / c.extracted), ReadFile(work / "src/data/text.log"));
        }
    }
}

// libarchive cannot decrypt 7z: whatever password is given, encrypted
// entries are marked, reported, and never written; encrypted headers are
// refused at opening with their own message.
TEST(LaFormats, EncryptedSevenZipIsReportedNotWritten) {
    TempDir work;
    MakeTree(work / "src");
    ASSERT_EQ(Shell("cd " + Q(work.path()) + "/src && 7zz a -bd -psecret ../e.7z readme.txt >/dev/null"), 0);
    ASSERT_EQ(Shell("cd " + Q(work.path()) + "/src && 7zz a -bd -psecret -mhe=on ../h.7z readme.txt >/dev/null"), 0);
    for (const char* password : {"secret", "wrong"}) {
        SCOPED_TRACE(password);
        Opened o(work / "e.7z");
        o.List();
        ASSERT_EQ(o.SortedNames(), std::vector<std::string>{"readme.txt"});
        EXPECT_TRUE(o.archive->HasEncryptedItems());
        EXPECT_TRUE(o.archive->GetFile(0)->encrypted);
        o.archive->SetVariable(WYV_PASSWORD, password);
        o.Extract(work / "out");
        EXPECT_TRUE(o.archive->IsError());
        ASSERT_EQ(o.fb.questions.size(), 1u);
        EXPECT_EQ(o.fb.questions[0], WY_LoadString(16606));
        EXPECT_FALSE(Exists(work / "out/readme.txt"));
        // Not called damaged: said to be encrypted and not tested.
        o.Test();
        EXPECT_EQ(o.fb.testErrors, std::vector<std::string>{"readme.txt"});
        EXPECT_EQ(o.fb.errors, std::vector<std::string>{WY_LoadString(16610)});
    }
    Opened h(work / "h.7z");
    h.List();
    EXPECT_TRUE(h.archive->IsError());
    ASSERT_EQ(h.fb.errors.size(), 1u);
    EXPECT_EQ(h.fb.errors[0], WY_LoadString(16605));
}

// A tar (compressed with xz) made by python's tarfile with names and links
// that lead out of the destination, plus one link that stays inside.
TEST(LaFormats, HostileNamesAndLinksStayInsideTheDestination) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
    TempDir work;
    const std::string script = R"PY(
import io, sys, tarfile
def add(t, name, data=b"", kind=tarfile.REGTYPE, link=""):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data); i.mode = 0o644
    t.addfile(i, io.BytesIO(data) if data else None)
with tarfile.open(sys.argv[1], "w:xz", format=tarfile.GNU_FORMAT) as t:
    add(t, "../escaped.txt", b"dots")
    add(t, "/abs.txt", b"absolute")
    add(t, "out", kind=tarfile.SYMTYPE, link=sys.argv[2])
    add(t, "out/through.txt", b"through the link")
    add(t, "up", kind=tarfile.SYMTYPE, link="../..")
    add(t, "up/via-up.txt", b"up")
    add(t, "dir/ok.txt", b"ok")
    add(t, "dir/good", kind=tarfile.SYMTYPE, link="ok.txt")
    add(t, "planted/x.txt", b"planted")
    add(t, "hard", kind=tarfile.LNKTYPE, link="dir/ok.txt")
    add(t, "hardout", kind=tarfile.LNKTYPE, link="../../etc/passwd")
)PY";
    WriteFile(work / "make.py", script);
    MakeDirs(work / "outside");
    ASSERT_EQ(testsupport::Run({"python3", work / "make.py", work / "h.tar.xz", work / "outside"}).exitCode, 0);
    MakeDirs(work / "dest");
    // A link already on disk that leads out: never followed.
    ASSERT_EQ(::symlink((work / "outside").c_str(), (work / "dest/planted").c_str()), 0);

    Opened o(work / "h.tar.xz");
    o.List();
    o.fb.answer = WY_IDYES;
    o.Extract(work / "dest");
    EXPECT_TRUE(Files(work / "outside").empty());
    EXPECT_FALSE(Exists(work / "escaped.txt"));
    EXPECT_EQ(ReadFile(work / "dest/escaped.txt"), "dots");
    EXPECT_EQ(ReadFile(work / "dest/abs.txt"), "absolute");
    struct stat st {};
    EXPECT_NE(::lstat((work / "dest/out").c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
    EXPECT_NE(::lstat((work / "dest/up").c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
    ASSERT_EQ(::lstat((work / "dest/dir/good").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(work / "dest/dir/good"), "ok");
    EXPECT_EQ(ReadFile(work / "dest/hard"), "ok");
    EXPECT_FALSE(Exists(work / "dest/hardout"));
}

void AddFiles(CWYArchive& a, const std::string& base, const std::vector<std::string>& files, unsigned long level) {
    for (const std::string& f : files) a.Add(CWYPath(base + "/" + f));
    a.SetVariable(WYV_LEVEL, level);
    a.SetVariable(WYV_STORE_FOLDERS, 1UL);
    a.SetVariable(WYV_BASE_DIR, CWYPath(base + "/"));
}

// New archives of the four writable kinds, at every level, read back by the
// reference tools; then a file added to each and one replaced.
TEST(LaFormats, CreatedArchivesAreReadBackByTheTools) {
    struct Case {
        const char* name;
        const char* check;    // shell line run in the work folder, NAME is the archive
        const char* extract;  // into "ref"
    } cases[] = {
        {"new.7z", "7zz t -bd new.7z >/dev/null", "7zz x -bd -oref new.7z >/dev/null"},
        {"new.tar.xz", "xz -t new.tar.xz", "mkdir ref && tar -xJf new.tar.xz -C ref"},
        {"new.tar.zst", "zstd -qt new.tar.zst", "mkdir ref && tar --zstd -xf new.tar.zst -C ref"},
        {"new.tar.bz2", "bzip2 -t new.tar.bz2", "mkdir ref && tar -xjf new.tar.bz2 -C ref"},
    };
    for (const Case& c : cases) {
        for (unsigned long level : {0UL, 3UL}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            TempDir work;
            MakeTree(work / "src");
            {
                Opened o(work / c.name);
                ASSERT_TRUE(o.archive);
                EXPECT_TRUE(o.archive->IsSupported(WY_CAN_ADD));
                AddFiles(*o.archive, work / "src", {"readme.txt", "data/text.log", "data/random.bin", "data/empty"},
                         level);
                o.Commit();
                EXPECT_FALSE(o.archive->IsError());
                EXPECT_TRUE(o.fb.errors.empty());
            }
            EXPECT_EQ(Shell("cd " + Q(work.path()) + " && " + c.check), 0);
            ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + c.extract), 0);
            EXPECT_EQ(ReadFile(work / "ref/data/text.log"), ReadFile(work / "src/data/text.log"));
            EXPECT_EQ(ReadFile(work / "ref/data/random.bin"), ReadFile(work / "src/data/random.bin"));
            EXPECT_TRUE(Exists(work / "ref/data/empty"));

            // Adding: one file replaced, one new; the rest carried over.
            WriteFile(work / "src/readme.txt", "changed\n");
            WriteFile(work / "src/extra.txt", "extra\n");
            {
                Opened o(work / c.name);
                o.List();
                AddFiles(*o.archive, work / "src", {"readme.txt", "extra.txt"}, level);
                o.Commit();
                EXPECT_FALSE(o.archive->IsError());
            }
            Opened back(work / c.name);
            back.List();
            EXPECT_EQ(back.SortedNames(), (std::vector<std::string>{"data/empty", "data/random.bin", "data/text.log",
                                                              "extra.txt", "readme.txt"}));
            back.Extract(work / "again");
            EXPECT_EQ(ReadFile(work / "again/readme.txt"), "changed\n");
            EXPECT_EQ(ReadFile(work / "again/extra.txt"), "extra\n");
            EXPECT_EQ(ReadFile(work / "again/data/random.bin"), ReadFile(work / "src/data/random.bin"));
            EXPECT_EQ(Shell("cd " + Q(work.path()) + " && " + c.check), 0);
        }
    }
}

// Adding rewrites the archive: hard links of a tar made elsewhere stay
// links, and an archive with entries that cannot be decrypted (so not
// copied) is left as it is.
TEST(LaFormats, AddingKeepsWhatCannotBeReadAgain) {
    TempDir work;
    MakeTree(work / "src");
    ASSERT_EQ(::link((work / "src/readme.txt").c_str(), (work / "src/same.txt").c_str()), 0);
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && tar -cJf a.tar.xz -C src readme.txt same.txt"), 0);
    {
        Opened o(work / "a.tar.xz");
        o.List();
        AddFiles(*o.archive, work / "src", {"data/empty"}, 1);
        o.Commit();
        EXPECT_FALSE(o.archive->IsError());
    }
    RunResult listing = testsupport::Run({"tar", "-tvJf", work / "a.tar.xz"});
    EXPECT_NE(listing.out.find("same.txt link to readme.txt"), std::string::npos) << listing.out;
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && mkdir ref && tar -xJf a.tar.xz -C ref"), 0);
    EXPECT_EQ(ReadFile(work / "ref/same.txt"), ReadFile(work / "src/readme.txt"));

    ASSERT_EQ(Shell("cd " + Q(work.path()) + "/src && 7zz a -bd -psecret ../e.7z readme.txt >/dev/null"), 0);
    const std::string before = ReadFile(work / "e.7z");
    Opened e(work / "e.7z");
    e.List();
    AddFiles(*e.archive, work / "src", {"data/empty"}, 1);
    e.Commit();
    EXPECT_TRUE(e.archive->IsError());
    EXPECT_EQ(e.fb.errors, std::vector<std::string>{WY_LoadString(16609)});
    EXPECT_EQ(ReadFile(work / "e.7z"), before);
}

// Adding to a damaged archive fails and leaves it as it was, with no
// temporary file beside it.
TEST(LaFormats, FailedAddLeavesTheArchiveAlone) {
    TempDir work;
    MakeTree(work / "src");
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && tar -cJf a.tar.xz -C src data/text.log"), 0);
    std::string bytes = ReadFile(work / "a.tar.xz");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteFile(work / "a.tar.xz", bytes);
    Opened o(work / "a.tar.xz");
    o.List();
    AddFiles(*o.archive, work / "src", {"readme.txt"}, 2);
    o.Commit();
    EXPECT_TRUE(o.archive->IsError());
    EXPECT_EQ(ReadFile(work / "a.tar.xz"), bytes);
    std::vector<std::string> names;
    for (auto& e : TreeDigest(work.path()))
        if (e.first.find('/') == std::string::npos) names.push_back(e.first);
    EXPECT_EQ(names, std::vector<std::string>{"a.tar.xz"});
}

TEST(LaFormats, SignaturesAreRecognised) {
    auto bytes = [](std::initializer_list<int> v) {
        std::string s;
        for (int b : v) s += static_cast<char>(b);
        return s;
    };
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    const std::string sevenZ = bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    EXPECT_TRUE(CVO7zFile::Recognise(u(sevenZ), sevenZ.size()));
    EXPECT_FALSE(CVO7zFile::Recognise(u(sevenZ), 5));
    struct Case {
        std::string head;
        bool stream;
    } streams[] = {
        {bytes({0xFD, '7', 'z', 'X', 'Z', 0}), true},
        {bytes({0x28, 0xB5, 0x2F, 0xFD, 0}), true},
        {bytes({0x04, 0x22, 0x4D, 0x18, 0x64}), true},
        {"LZIP\x01", true},
        {bytes({'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), true},
        {bytes({'B', 'Z', 'h', '0', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), false},
        {bytes({0x5D, 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true},
        {bytes({0x5D, 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), false},
        {bytes({0x5D, 0x12, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false},
        {"hello world, plain text", false},
    };
    for (const Case& c : streams) EXPECT_EQ(CVOStreamFile::Recognise(u(c.head), c.head.size()), c.stream) << c.head;
    std::string iso(CVOIsoFile::kIsoSignatureEnd, '\0');
    iso.replace(0x8001, 5, "CD001");
    EXPECT_TRUE(CVOIsoFile::Recognise(u(iso), iso.size()));
    EXPECT_FALSE(CVOIsoFile::Recognise(u(iso), 0x8004));
    EXPECT_TRUE(CVOCpioFile::Recognise(u(std::string("070701")), 6));
    EXPECT_TRUE(CVOCpioFile::Recognise(u(bytes({0xC7, 0x71})), 2));
    EXPECT_FALSE(CVOCpioFile::Recognise(u(std::string("070703")), 6));
    EXPECT_TRUE(CVOArFile::Recognise(u(std::string("!<arch>\n")), 8));
    EXPECT_FALSE(CVOArFile::Recognise(u(std::string("!<arch>")), 7));
}

// A compressed tar's listing decodes it whole and stands for the test that
// follows, so the listing must meet damage anywhere in the stream, even in
// the checks after the tar's end: listing and test together report it.
TEST(LaFormats, DamageAtTheStreamEndIsFoundByListingAndTest) {
    struct Kind {
        const char* archive;
        const char* make;
    } kinds[] = {{"a.tar.xz", "tar -cJf a.tar.xz -C src ."},
                 {"a.tar.zst", "tar --zstd -cf a.tar.zst -C src ."},
                 {"a.tar.bz2", "tar -cjf a.tar.bz2 -C src ."},
                 {"a.tar.lz", "tar --lzip -cf a.tar.lz -C src ."},
                 {"a.tar.lz4", "tar -cf - -C src . | lz4 -q > a.tar.lz4"}};
    struct Damage {
        const char* label;
        void (*apply)(std::string&);
        bool junkOnly;  // bzip2 and lzip readers ignore bytes after the last stream
    } damages[] = {
        {"cut short", [](std::string& b) { b.resize(b.size() - 5); }, false},
        // In xz's footer, zstd's and lz4's checksum, bzip2's stream CRC,
        // lzip's member size.
        {"check at the end changed", [](std::string& b) { b[b.size() - 3] = static_cast<char>(b[b.size() - 3] ^ 0xFF); },
         false},
        {"junk after the end", [](std::string& b) { b += "not part of the stream"; }, true},
    };
    for (const Kind& k : kinds) {
        TempDir work;
        MakeTree(work / "src");
        ASSERT_EQ(Shell("cd " + Q(work.path()) + " && " + k.make), 0);
        const std::string good = ReadFile(work / k.archive);
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(k.archive) + ": " + d.label);
            std::string bytes = good;
            d.apply(bytes);
            WriteFile(work / k.archive, bytes);
            const std::string name = k.archive;
            const bool junkIgnored = name.find(".bz2") != std::string::npos || name.find(".lz") == name.size() - 3;
            Opened o(work / k.archive);
            o.List();
            const bool listed = !o.archive->IsError();
            if (listed) o.Test();
            const bool reported = !listed || o.archive->IsError() || !o.fb.testErrors.empty();
            EXPECT_EQ(reported, !(junkIgnored && d.junkOnly));
        }
    }
}

// The test after a listing is answered from it only while the file is the
// one listed: changed in place since, it is decoded and checked again.
TEST(LaFormats, TestAfterListingSeesAChangedFile) {
    TempDir work;
    MakeTree(work / "src");
    ASSERT_EQ(Shell("cd " + Q(work.path()) + " && tar -cJf a.tar.xz -C src ."), 0);
    Opened o(work / "a.tar.xz");
    o.List();
    ASSERT_FALSE(o.archive->IsError());
    std::string bytes = ReadFile(work / "a.tar.xz");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    WriteFile(work / "a.tar.xz", bytes);
    o.Test();
    EXPECT_TRUE(o.archive->IsError());
    EXPECT_FALSE(o.fb.testErrors.empty());
    // Listed again as it is now, damaged: nothing is taken for tested.
    o.List();
    o.Test();
    EXPECT_TRUE(o.archive->IsError());
}

}  // namespace
