// The self-extractor end to end: real zips made by the zip tool, turned into
// self-extracting programs by the library and by `corvane --sfx`, then run as
// child processes under a pseudo-terminal (keys typed, screens read back) and
// with no terminal at all.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "formats/zip_file.h"
#include "formats/zip_offsets.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/run_pty.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

const std::string kCorvane = BinPath("corvane");

// ---- making archives ----

// Zips every file under `src` (made by the caller) into `out` with the zip tool.
void ZipFolder(const std::string& src, const std::string& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"zip", "-q", "-r"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out);
    argv.push_back(".");
    RunResult r = testsupport::Run(argv, src);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A source folder with two text files, one in a subfolder, and a script that
// records that it ran, where, and with which arguments.
void MakePayload(const std::string& src) {
    WriteFile(src + "/readme.txt", "read me\n");
    WriteFile(src + "/docs/guide.txt", std::string(5000, 'g'));
    WriteFile(src + "/setup.sh", "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > ran.txt\n");
    ::chmod((src + "/setup.sh").c_str(), 0755);
}

// corvane --sfx ARCHIVE TARGET options...
RunResult CorvaneSfx(const std::string& zip, const std::string& target, std::vector<std::string> options = {}) {
    std::vector<std::string> argv{kCorvane, "--sfx", zip, target};
    argv.insert(argv.end(), options.begin(), options.end());
    return testsupport::Run(argv);
}

std::string MakeSfx(const TempDir& t, const std::vector<std::string>& options, const std::string& name = "setup.exe",
                    const std::vector<std::string>& zipOptions = {}) {
    const std::string src = t / "src", zip = t / "payload.zip", sfx = t / name;
    if (!Exists(src)) MakePayload(src);
    if (!Exists(zip)) ZipFolder(src, zip, zipOptions);
    RunResult r = CorvaneSfx(zip, sfx, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return sfx;
}

class SfxTest : public ::testing::Test {
protected:
    TempDir t;
    std::string tmp = t / "tmp";   // $TMPDIR of the runs
    std::string home = t / "home";
    std::string work = t / "work"; // current folder of the runs
    void SetUp() override {
        MakeDirs(tmp);
        MakeDirs(home);
        MakeDirs(work);
    }
    std::vector<std::string> Env() const { return {"TMPDIR=" + tmp, "HOME=" + home, "TERM=xterm", "LC_ALL=C"}; }
    RunResult Quiet(const std::string& sfx, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunQuiet(argv, Env(), work);
    }
    PtyResult Pty(const std::string& sfx, const std::vector<Step>& steps, const std::vector<std::string>& args = {},
                  int signalAfter = 0) {
        std::vector<std::string> argv{sfx};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunPty(argv, Env(), work, steps, signalAfter);
    }
};

// Other readers take `file` for a plain zip archive holding `names`: unzip
// tests it without a warning (exit 0), 7-Zip finds no warnings and no data
// at an offset, bsdtar lists it, and Python's zipfile reads every entry.
void ExpectPlainZip(const std::string& file, const std::vector<std::string>& names) {
    RunResult u = testsupport::Run({"unzip", "-t", file});
    EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
    EXPECT_NE(u.out.find("No errors detected"), std::string::npos) << u.out;
    EXPECT_EQ(u.out.find("extra bytes"), std::string::npos) << u.out;
    // 7-Zip looks for the archive from the front of the file.  An
    // unoptimised stub (the sanitizer build) keeps the engine's end-record
    // signature as data followed by zero padding, which reads as an empty
    // archive inside the program; the optimised, stripped stub carries none.
    static const bool stubHasEndRecord =
        ReadFile(BinPath("corvane.sfx")).find(std::string("PK\x05\x06", 4)) != std::string::npos;
    if (HaveTool("7zz") && !stubHasEndRecord) {
        // As a zip (a name ending in .exe is first tried as a Windows program);
        // "Offset =" would be the zip data found after bytes the offsets miss.
        RunResult z = testsupport::Run({"7zz", "t", "-tzip", file});
        EXPECT_EQ(z.exitCode, 0) << z.out;
        EXPECT_EQ(z.out.find("WARNING"), std::string::npos) << z.out;
        EXPECT_EQ(z.out.find("\nOffset = "), std::string::npos) << z.out;
        EXPECT_NE(z.out.find("Everything is Ok"), std::string::npos) << z.out;
    }
    RunResult b = testsupport::Run({"bsdtar", "-tf", file});
    EXPECT_EQ(b.exitCode, 0) << b.err;
    RunResult p = testsupport::Run(
        {"python3", "-c",
         "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "print('\\n'.join(sorted(i.filename for i in z.infolist() if not i.is_dir())))",
         file});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    std::string want;
    for (const std::string& n : names) want += n + "\n";
    EXPECT_EQ(p.out, want);
}

// Two stored entries, one.txt and two/three.txt (600 bytes), whose every
// offset (local headers, central directory) is held by zip64 fields.
void MakeZip64FieldsZip(const std::string& out) {
    static const char* const kScript = R"(
import struct, sys, zlib
entries = [(b"one.txt", b"first\n"), (b"two/three.txt", b"second file\n" * 50)]
out, central = bytearray(), bytearray()
for name, data in entries:
    crc, offset = zlib.crc32(data), len(out)
    out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, len(data), len(data),
                       len(name), 0) + name + data
    extra = struct.pack("<HHQ", 1, 8, offset)
    central += struct.pack("<I6H3I5H2I", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, len(data), len(data),
                           len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra
cd_offset = len(out)
out += central
end64 = len(out)
out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries), len(central),
                   cd_offset)
out += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
out += struct.pack("<I4HIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(sys.argv[1], "wb").write(out)
)";
    RunResult r = testsupport::Run({"python3", "-c", kScript, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// ---- the stub as shipped ----

TEST(SfxStub, SettingsBlockIsWhereTheWriterLooks) {
    const std::string stub = ReadFile(BinPath("corvane.sfx"));
    const std::size_t base = stub.find("GSOW_START");
    ASSERT_NE(base, std::string::npos);
    ASSERT_GE(base, 1u);
    const std::size_t start = base - 1;
    ASSERT_LE(start + 2444, 100000u) << "the block must lie within the first 100,000 bytes";
    struct Field { std::size_t offset; const char* marker; std::size_t fillers; std::size_t size; };
    const Field fields[] = {
        {0, "GSOW_START", 0, 12},    {12, "GSEF_START", 0, 12},   {24, "GSAU_START", 0, 12},
        {36, "GSUR_START", 0, 12},   {48, "GSMS_START", 0, 12},   {60, "GSMG_START", 1590, 1604},
        {1664, "GSFD_START", 245, 260}, {1924, "GSCM_START", 245, 260}, {2184, "GSPM_START", 245, 260},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.marker);
        const std::string field = stub.substr(start + f.offset, f.size);
        EXPECT_EQ(field[0], '\0');
        EXPECT_EQ(field.substr(1, 10), f.marker);
        EXPECT_EQ(field.substr(11, f.fillers), std::string(f.fillers, 'k'));
        EXPECT_EQ(field.substr(11 + f.fillers), std::string(f.size - 11 - f.fillers, '\0'));
        // The writer looks at the first 100,000 bytes only; a copy of the marker
        // text further on (debug strings in an unstripped build) cannot mislead it.
        const std::size_t again = stub.find(f.marker, start + f.offset + 1 + 10);
        EXPECT_TRUE(again == std::string::npos || again >= 100000u) << "a second marker at " << again;
    }
    EXPECT_EQ(ReadFile(BinPath("nullzip.qop")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(SfxStub, CommandLine) {
    RunResult help = testsupport::Run({BinPath("corvane.sfx"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("-d DIR"), std::string::npos);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"-x"}, {"-d"}, {"stray"}, {"--long"}}) {
        std::vector<std::string> argv{BinPath("corvane.sfx")};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(testsupport::Run(argv).exitCode, 2) << bad[0];
    }
}

// ---- making self-extractors ----

TEST_F(SfxTest, ConvertedArchiveIsStillAZipForEveryone) {
    const std::string sfx = MakeSfx(t, {"--sfx-auto"});
    struct stat st{};
    ASSERT_EQ(::stat(sfx.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The entries are copied unchanged and the stored offsets count the
    // program in front, so other readers see a plain zip archive: no
    // warning about extra bytes, every entry intact.
    ExpectPlainZip(sfx, {"docs/guide.txt", "readme.txt", "setup.sh"});

    // The zip handler lists and extracts it through the registry.
    CWYArchiveManager manager;
    WY_RegisterAllTypes(manager);
    auto archive = manager.CreateUnique(CWYPath(sfx));
    ASSERT_TRUE(archive);
    archive->ListFiles();
    archive->AsyncCommit();
    archive->Wait();
    ASSERT_FALSE(archive->IsError());
    std::vector<std::string> names;
    for (const auto& item : archive->GetItems()) names.push_back(item->FullName());
    EXPECT_NE(std::find(names.begin(), names.end(), "docs/guide.txt"), names.end()) << ::testing::PrintToString(names);
    archive->ExtractAll();
    archive->SetVariable(WYV_DESTINATION, CWYPath(t / "out"));
    archive->SetVariable(WYV_USE_FOLDERS, 1UL);
    archive->AsyncCommit();
    archive->Wait();
    EXPECT_FALSE(archive->IsError());
    EXPECT_EQ(TreeDigest(t / "out"), TreeDigest(t / "src"));

    // It is not converted a second time.
    RunResult again = CorvaneSfx(sfx, t / "twice.exe");
    EXPECT_EQ(again.exitCode, 2) << again.err;
    EXPECT_FALSE(Exists(t / "twice.exe"));
}

// Reaches the protected steps of the conversion.
class SfxWriter : public CWYZipFile {
public:
    using CWYZipFile::MakeWin32SFX;
    using CWYZipFile::SetSFXVariables;
};

TEST_F(SfxTest, SettingsCannotBePatchedTwice) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "a.zip");
    SfxWriter w;
    w.Init();
    w.Open(CWYPath(t / "a.zip"));
    w.SetVariable(WYV_SFX_MESSAGE, "first");
    ASSERT_EQ(w.MakeWin32SFX(CWYPath(t / "x.bin"), CWYPath(t / "a.zip")), 1);
    const std::string before = ReadFile(t / "x.bin");
    ASSERT_EQ(w.SetSFXVariables(CWYPath(t / "x.bin")), 1);
    const std::string once = ReadFile(t / "x.bin");
    EXPECT_EQ(once.size(), before.size());
    w.SetVariable(WYV_SFX_MESSAGE, "second");
    EXPECT_EQ(w.SetSFXVariables(CWYPath(t / "x.bin")), 0);  // the style marker is gone
    EXPECT_EQ(ReadFile(t / "x.bin"), once) << "a refused patch writes nothing";

    // A missing stub or archive leaves no file behind.
    EXPECT_EQ(w.MakeWin32SFX(CWYPath(t / "y.bin"), CWYPath(t / "missing.zip")), 0);
    EXPECT_FALSE(Exists(t / "y.bin"));
}

TEST_F(SfxTest, ConvertingOntoItselfKeepsTheData) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "a.zip");
    CWYZipFile zip;
    zip.Init();
    zip.Open(CWYPath(t / "a.zip"));
    zip.SetVariable(WYV_SFX_SKIP_DIALOG, 1UL);
    zip.SetVariable(WYV_SFX_USE_FOLDERS, 1UL);
    // A failed conversion first: its error is not reported for the next one.
    zip.ConvertToSFX(CWYPath(t / "no-such-folder/a.exe"));
    ASSERT_TRUE(zip.IsError());
    zip.ConvertToSFX(CWYPath(t / "a.zip"));
    ASSERT_FALSE(zip.IsError());
    ExpectPlainZip(t / "a.zip", {"docs/guide.txt", "readme.txt", "setup.sh"});
    RunResult r = Quiet(t / "a.zip", {"-d", t / "out"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TreeDigest(t / "out"), TreeDigest(t / "src"));
}

// Records the notes the conversion gives.
struct NoteFeedback : CWYCompFeedback {
    std::vector<std::string> notes;
    unsigned OnQuestion(std::string message, unsigned, unsigned) override {
        notes.push_back(message);
        return WY_IDOK;
    }
};

// Converting onto an existing file replaces it as every writer replaces an
// archive: the file behind a link, its owner and mode kept (executable where
// readable), a temporary file left by a killed run removed, and the other
// names of a hard-linked file keep the old content, which the user is told.
TEST_F(SfxTest, ConversionReplacesTheFileBehindTheNameAsEveryWriterDoes) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "a.zip");
    MakeDirs(t / "store");
    WriteFile(t / "store/real.bin", "old content");
    ASSERT_EQ(::chmod((t / "store/real.bin").c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((t / "store/real.bin").c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(::link((t / "store/real.bin").c_str(), (t / "store/other.bin").c_str()), 0);
    ASSERT_EQ(::symlink("store/real.bin", (t / "link.bin").c_str()), 0);
    WriteFile(t / "store/.real.bin.cvz-0123456789ab", "left by a killed run");

    NoteFeedback fb;
    CWYZipFile zip;
    zip.Init();
    zip.SetFeedback(&fb, 0);
    zip.Open(CWYPath(t / "a.zip"));
    zip.SetVariable(WYV_SFX_SKIP_DIALOG, 1UL);
    zip.ConvertToSFX(CWYPath(t / "link.bin"));
    ASSERT_FALSE(zip.IsError());

    struct stat link {}, real {};
    ASSERT_EQ(::lstat((t / "link.bin").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(::stat((t / "store/real.bin").c_str(), &real), 0);
    EXPECT_EQ(real.st_mode & 07777, 0750u);
    if (root) {
        EXPECT_EQ(real.st_uid, 4321u);
        EXPECT_EQ(real.st_gid, 4322u);
    }
    ExpectPlainZip(t / "store/real.bin", {"docs/guide.txt", "readme.txt", "setup.sh"});
    EXPECT_EQ(ReadFile(t / "store/other.bin"), "old content");
    EXPECT_FALSE(Exists(t / "store/.real.bin.cvz-0123456789ab"));
    ASSERT_EQ(fb.notes.size(), 2u);
    EXPECT_EQ(fb.notes[0], WY_FormatString(16741, {1u, t / "link.bin"}));
    EXPECT_EQ(fb.notes[1], WY_FormatString(16740, {t / "link.bin", 1ul}));
    // Nothing but the two names is left in the folder.
    RunResult ls = testsupport::Run({"ls", "-A", t / "store"});
    EXPECT_EQ(ls.out, "other.bin\nreal.bin\n");
    zip.DelLastFeedback();
}

// Whatever the source zip looks like, the self-extractor is a plain zip
// archive for other readers, its entries are the source's byte for byte,
// and it unzips itself.
TEST_F(SfxTest, StoredOffsetsCountTheProgramInFront) {
    MakePayload(t / "src");
    const auto payload = TreeDigest(t / "src");
    const std::vector<std::string> payloadNames{"docs/guide.txt", "readme.txt", "setup.sh"};
    ZipFolder(t / "src", t / "plain.zip");
    ZipFolder(t / "src", t / "zip64.zip", {"-fz"});
    // An archive comment after the end record.
    ASSERT_EQ(testsupport::Run({"python3", "-c",
                                "import shutil, sys, zipfile\n"
                                "shutil.copy(sys.argv[1], sys.argv[2])\n"
                                "with zipfile.ZipFile(sys.argv[2], 'a') as z:\n"
                                "    z.comment = b'Corvane test payload, made by zip'\n",
                                t / "plain.zip", t / "comment.zip"})
                  .exitCode,
              0);
    // Bytes in front already: not counted by the offsets, or counted (zip -A).
    const std::string junk = RandomBytes(3000, 12);
    ASSERT_EQ(junk.find("PK"), std::string::npos);
    WriteFile(t / "unadjusted.zip", junk + ReadFile(t / "plain.zip"));
    WriteFile(t / "adjusted.zip", junk + ReadFile(t / "plain.zip"));
    ASSERT_EQ(testsupport::Run({"zip", "-q", "-A", t / "adjusted.zip"}).exitCode, 0);
    MakeZip64FieldsZip(t / "fields.zip");

    struct Case { const char* name; std::vector<std::string> names; };
    const Case cases[] = {
        {"plain", payloadNames},    {"zip64", payloadNames},      {"comment", payloadNames},
        {"unadjusted", payloadNames}, {"adjusted", payloadNames}, {"fields", {"one.txt", "two/three.txt"}},
    };
    const std::size_t stub = ReadFile(BinPath("corvane.sfx")).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string zip = t / (std::string(c.name) + ".zip"), sfx = t / (std::string(c.name) + ".run");
        RunResult made = CorvaneSfx(zip, sfx, {"--sfx-folders"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ExpectPlainZip(sfx, c.names);
        // The entries (everything before the central directory) are unchanged.
        const std::string before = ReadFile(zip), after = ReadFile(sfx);
        const std::size_t entries = before.find("PK\x01\x02");
        ASSERT_NE(entries, std::string::npos);
        EXPECT_EQ(after.compare(stub, entries, before, 0, entries), 0);
        EXPECT_EQ(after.size(), stub + before.size());
        // Our own engine reads it as well.
        const std::string out = t / (std::string("out-") + c.name);
        RunResult run = Quiet(sfx, {"-d", out});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (c.names == payloadNames) EXPECT_EQ(TreeDigest(out), payload);
        else EXPECT_EQ(ReadFile(out + "/two/three.txt").size(), 600u);
    }
}

// What cannot be made plain stays exactly as it was (this system's readers
// correct the offsets themselves); zip64 fields carry offsets past 4 GiB.
TEST_F(SfxTest, OffsetsThatCannotMoveStayAsTheyWere) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "plain.zip");
    MakeZip64FieldsZip(t / "fields.zip");
    // `zip` behind `front` bytes (a sparse hole) that its offsets do not count.
    auto behind = [&](const std::string& zip, std::uint64_t front, const std::string& out) {
        const std::string data = ReadFile(zip);
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(front)),
                  static_cast<ssize_t>(data.size()));
        return fd;
    };
    auto tail = [](int fd, std::size_t n) {
        struct stat st{};
        ::fstat(fd, &st);
        std::string buf(n, '\0');
        EXPECT_EQ(::pread(fd, buf.data(), n, st.st_size - static_cast<off_t>(n)), static_cast<ssize_t>(n));
        return buf;
    };
    const std::uint64_t k5GiB = 5ull << 30;
    {
        SCOPED_TRACE("32-bit offsets pushed past 4 GiB");
        const int fd = behind(t / "plain.zip", k5GiB, t / "big.zip");
        const std::string was = tail(fd, ReadFile(t / "plain.zip").size());
        EXPECT_EQ(WY_AbsoluteZipOffsets(fd), WYOffsetFix::kUnchanged);
        EXPECT_EQ(tail(fd, was.size()), was);
        ::close(fd);
    }
    {
        SCOPED_TRACE("zip64 fields past 4 GiB");
        const int fd = behind(t / "fields.zip", k5GiB, t / "big64.zip");
        EXPECT_EQ(WY_AbsoluteZipOffsets(fd), WYOffsetFix::kDone);
        ::close(fd);
        RunResult p = testsupport::Run(
            {"python3", "-c",
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "print([i.header_offset - (5 << 30) for i in z.infolist()], z.read('two/three.txt')[:11])",
             t / "big64.zip"});
        EXPECT_EQ(p.out, "[0, 43] b'second file'\n") << p.err;
    }
    {
        SCOPED_TRACE("a disk of a spanned set, and no zip at all");
        std::string spanned = ReadFile(t / "plain.zip");
        spanned[spanned.size() - 22 + 4] = 1;  // the end record's disk number
        WriteFile(t / "spanned.zip", std::string(100, 'x') + spanned);
        WriteFile(t / "none.bin", std::string(5000, 'x'));
        for (const char* name : {"spanned.zip", "none.bin"}) {
            const std::string before = ReadFile(t / name);
            const int fd = ::open((t / name).c_str(), O_RDWR);
            EXPECT_EQ(WY_AbsoluteZipOffsets(fd), WYOffsetFix::kUnchanged) << name;
            ::close(fd);
            EXPECT_EQ(ReadFile(t / name), before) << name;
        }
    }
}

TEST_F(SfxTest, TextLimits) {
    struct Case { const char* option; std::size_t length; bool fits; };
    const Case cases[] = {
        {"--sfx-message", 1603, true}, {"--sfx-message", 1604, false},
        {"--sfx-folder", 259, true},   {"--sfx-folder", 260, false},
        {"--sfx-command", 259, true},  {"--sfx-command", 260, false},
        {"--sfx-params", 259, true},   {"--sfx-params", 260, false},
    };
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "a.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.length));
        const std::string target = t / "limit.exe";
        ::unlink(target.c_str());
        std::string value(c.length, 'm');
        value.back() = 'E';  // the last byte must survive
        RunResult r = CorvaneSfx(t / "a.zip", target, {c.option, value});
        if (!c.fits) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
            EXPECT_FALSE(Exists(target));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (std::string(c.option) == "--sfx-message") {
            // Shown in full (OK style: the run goes on).
            RunResult q = Quiet(target, {"-d", t / "limit-out"});
            EXPECT_NE(q.err.find(value), std::string::npos);
            EXPECT_EQ(q.exitCode, 0) << q.err;
        }
    }
}

TEST_F(SfxTest, BatchUsage) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "a.zip");
    WriteFile(t / "not.zip", "no end record here");
    struct Case { std::vector<std::string> args; int code; };
    const Case cases[] = {
        {{"--sfx", t / "a.zip"}, 2},
        {{"--sfx", t / "a.zip", t / "o.exe", "--sfx-style"}, 2},
        {{"--sfx", t / "a.zip", t / "o.exe", "--sfx-style", "x"}, 2},
        {{"--sfx", t / "a.zip", t / "o.exe", "--sfx-bogus"}, 2},
        {{"--sfx", t / "missing.zip", t / "o.exe"}, 2},
        {{"--sfx", t / "not.zip", t / "o.exe"}, 2},
        {{"--sfx", t / "a.zip", t / "no-such-folder/o.exe"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{kCorvane};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = testsupport::Run(argv);
        EXPECT_EQ(r.exitCode, c.code) << ::testing::PrintToString(c.args) << r.err;
    }
    EXPECT_FALSE(Exists(t / "o.exe"));
}

// ---- running them without a terminal ----

TEST_F(SfxTest, QuietRunUnzipsAtOnceAndRunsTheCommand) {
    const std::string sfx = MakeSfx(t, {"--sfx-folder", "%t\\Setup", "--sfx-folders", "--sfx-command", "setup.sh",
                                        "--sfx-params", "one \"two words\" 'three'"});
    RunResult r = Quiet(sfx);  // no --sfx-auto: no terminal means no main screen
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(TreeDigest(tmp + "/Setup").size(), TreeDigest(t / "src").size() + 1);  // + ran.txt
    EXPECT_EQ(ReadFile(tmp + "/Setup/ran.txt"), tmp + "/Setup\n[one]\n[two words]\n[three]\n");
}

TEST_F(SfxTest, DestinationFolders) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "payload.zip");
    WriteFile(home + "/.config/user-dirs.dirs", "# desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    struct Case { const char* setting; std::string expected; };
    const Case cases[] = {
        {"%t\\Setup", tmp + "/Setup"},
        {"%T/a/b", tmp + "/a/b"},
        {"%t", tmp},
        {"%d\\Here", home + "/Schreibtisch/Here"},
        {"%q\\x", work + "/%q/x"},            // an unknown letter stays as it is
        {"plain\\sub", work + "/plain/sub"},  // relative to where it runs
        {"", work},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string sfx = t / "dest.exe";
        ::unlink(sfx.c_str());
        std::vector<std::string> opts{"--sfx-folders"};
        if (*c.setting) opts.insert(opts.end(), {"--sfx-folder", c.setting});
        ASSERT_EQ(CorvaneSfx(t / "payload.zip", sfx, opts).exitCode, 0);
        RunResult r = Quiet(sfx, {"-o"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(c.expected + "/docs/guide.txt"), std::string(5000, 'g'));
    }
}

TEST_F(SfxTest, QuietRunGivesEveryQuestionItsSafeAnswer) {
    const std::string sfx = MakeSfx(t, {"--sfx-message", "Install?", "--sfx-style", "0x24", "--sfx-folder",
                                        work + "/dest", "--sfx-command", "setup.sh"});
    // The start-up question is answered No: nothing unzipped, nothing run.
    RunResult no = Quiet(sfx);
    EXPECT_EQ(no.exitCode, 3);
    EXPECT_NE(no.err.find("Install? [No]"), std::string::npos) << no.err;
    EXPECT_FALSE(Exists(work + "/dest"));

    // -y says yes; an existing file is replaced only when asked to.
    WriteFile(work + "/dest/readme.txt", "mine");
    RunResult yes = Quiet(sfx, {"-y"});
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    EXPECT_EQ(ReadFile(work + "/dest/readme.txt"), "read me\n");
    EXPECT_TRUE(Exists(work + "/dest/ran.txt"));
}

TEST_F(SfxTest, OverwriteAnswers) {
    const std::string sfx = MakeSfx(t, {"--sfx-folder", work + "/dest"});
    struct Case { const char* name; std::vector<std::string> args; std::vector<Step> keys; const char* expected; };
    const Case cases[] = {
        {"quiet keeps", {}, {}, "mine"},
        {"quiet -o replaces", {"-o"}, {}, "read me\n"},
        {"quiet -y replaces", {"-y"}, {}, "read me\n"},
        {"terminal n keeps", {}, {{"Please click Start", "s"}, {"already exists", "n"}}, "mine"},
        {"terminal y replaces", {}, {{"Please click Start", "s"}, {"already exists", "y"}}, "read me\n"},
        {"main screen o replaces", {}, {{"Please click Start", "os"}}, "read me\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("rm -rf '" + work + "/dest'");
        WriteFile(work + "/dest/readme.txt", "mine");
        int code;
        std::string out;
        if (c.keys.empty()) {
            RunResult r = Quiet(sfx, c.args);
            code = r.exitCode;
            out = r.err;
        } else {
            PtyResult r = Pty(sfx, c.keys, c.args);
            code = r.exitCode;
            out = r.screen;
            EXPECT_FALSE(r.timedOut);
            EXPECT_TRUE(Cooked(r.after));
        }
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(ReadFile(work + "/dest/readme.txt"), c.expected) << out;
        EXPECT_EQ(ReadFile(work + "/dest/guide.txt").size(), 5000u);  // no folders: names only
    }
}

// ---- running them in a terminal ----

TEST_F(SfxTest, StartupMessageAnsweredNo) {
    const std::string sfx = MakeSfx(t, {"--sfx-message", "Do you accept the licence?", "--sfx-style", "0x24",
                                        "--sfx-auto", "--sfx-folder", work + "/dest", "--sfx-command", "setup.sh"});
    PtyResult no = Pty(sfx, {{"accept the licence?", "n"}});
    EXPECT_FALSE(no.timedOut) << no.screen;
    EXPECT_EQ(no.exitCode, 3) << no.screen;
    EXPECT_FALSE(Exists(work + "/dest"));
    EXPECT_TRUE(Cooked(no.after));

    PtyResult yes = Pty(sfx, {{"accept the licence?", "y"}});
    EXPECT_EQ(yes.exitCode, 0) << yes.screen;
    EXPECT_TRUE(Exists(work + "/dest/ran.txt"));
}

TEST_F(SfxTest, MainScreenChoices) {
    const std::string sfx = MakeSfx(t, {"--sfx-folder", work + "/default"});
    // Change the folder (clearing the old text), switch folder names on, start.
    PtyResult r = Pty(sfx, {{"Please click Start", "f\x15" + work + "/chosen\r"}, {"chosen", "e"},
                            {"[x] Extract folders", "s"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_FALSE(Exists(work + "/default"));
    EXPECT_EQ(TreeDigest(work + "/chosen"), TreeDigest(t / "src"));
    EXPECT_TRUE(Cooked(r.after));

    // Close unzips nothing.
    PtyResult closed = Pty(sfx, {{"Please click Start", "\x1b"}});
    EXPECT_EQ(closed.exitCode, 3);
    EXPECT_FALSE(Exists(work + "/default"));

    // About, then Start by Enter (the default button).
    PtyResult about = Pty(sfx, {{"Please click Start", "a"}, {"Corvane Self-Extractor 6.5", "\r"},
                                {"Please click Start", "\r"}});
    EXPECT_EQ(about.exitCode, 0) << about.screen;
    EXPECT_TRUE(Exists(work + "/default/readme.txt"));
}

TEST_F(SfxTest, ReadOnlyFolder) {
    const std::string sfx = MakeSfx(t, {"--sfx-folder", work + "/fixed", "--sfx-readonly"});
    // The folder key does nothing; -d may not move it.
    PtyResult r = Pty(sfx, {{"Please click Start", "f/elsewhere\rs"}});
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_TRUE(Exists(work + "/fixed/readme.txt"));
    EXPECT_FALSE(Exists("/elsewhere"));
    RunResult d = Quiet(sfx, {"-d", work + "/other"});
    EXPECT_EQ(d.exitCode, 2);
    EXPECT_FALSE(Exists(work + "/other"));
}

TEST_F(SfxTest, PasswordOnTheSecondTry) {
    MakePayload(t / "src");
    ZipFolder(t / "src", t / "payload.zip", {"-P", "secret"});
    const std::string sfx = MakeSfx(t, {"--sfx-auto", "--sfx-folders", "--sfx-folder", work + "/dest"});
    const std::string wrong = testsupport::RejectedPassword(t / "payload.zip");
    // The second answer waits for the progress bar that the run redraws
    // once the first password was read: the prompt's own row is redrawn
    // while keys come in, and keys typed during the run are the progress
    // screen's (its 'c' cancels).
    PtyResult r = Pty(sfx, {{"Please enter password:", wrong + "\r"}, {"%", ""}, {"Please enter password:", "secret\r"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 0) << "typed first: " << wrong << "\n" << r.screen;
    EXPECT_EQ(TreeDigest(work + "/dest"), TreeDigest(t / "src"));
    EXPECT_EQ(r.screen.find("secret"), std::string::npos) << "the password is not echoed";

    // Cancelled, and with no terminal: nothing is unzipped and the run fails.
    PtyResult cancelled = Pty(sfx, {{"Please enter password:", "\x1b"}}, {"-d", work + "/c"});
    EXPECT_EQ(cancelled.exitCode, 1);
    EXPECT_FALSE(Exists(work + "/c/readme.txt"));
    RunResult quiet = Quiet(sfx, {"-d", work + "/q"});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_FALSE(Exists(work + "/q/readme.txt"));
}

// The stub reads AES-encrypted entries (Corvane writes them) and asks again
// after a wrong password, as for traditional encryption; the methods only
// other archivers write are left to the main program.
TEST_F(SfxTest, AesPayloadAndMethodsTheStubLeavesOut) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "no 7zz";
    MakePayload(t / "src");
    ASSERT_EQ(testsupport::Run({kCorvane, "--add", t / "payload.zip", "--password", "secret", "--encrypt", "aes256",
                                "--subfolders", "."}, t / "src").exitCode, 0);
    const std::string sfx = MakeSfx(t, {"--sfx-auto", "--sfx-folders", "--sfx-folder", work + "/dest"});
    PtyResult r = Pty(sfx, {{"Please enter password:", "wrong\r"}, {"%", ""}, {"Please enter password:", "secret\r"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_EQ(TreeDigest(work + "/dest"), TreeDigest(t / "src"));

    ASSERT_EQ(testsupport::Run({"7zz", "a", "-tzip", "-bd", "-mm=BZip2", t / "bz.zip", "."}, t / "src").exitCode, 0);
    ASSERT_EQ(CorvaneSfx(t / "bz.zip", t / "bz.exe", {"--sfx-auto", "--sfx-folder", work + "/bz"}).exitCode, 0);
    RunResult quiet = Quiet(t / "bz.exe");
    EXPECT_NE(quiet.exitCode, 0);
    EXPECT_FALSE(Exists(work + "/bz/readme.txt"));
}

TEST_F(SfxTest, CancelRunsNoCommand) {
    // Keys typed ahead reach the progress screen at its first update.
    const std::string sfx = MakeSfx(t, {"--sfx-message", "Ready.", "--sfx-auto", "--sfx-folder", work + "/dest",
                                        "--sfx-command", "setup.sh"});
    PtyResult r = Pty(sfx, {{"Ready.", "\r\x1b"}});
    EXPECT_FALSE(r.timedOut) << r.screen;
    EXPECT_EQ(r.exitCode, 3) << r.screen;
    EXPECT_FALSE(Exists(work + "/dest/ran.txt"));
    EXPECT_TRUE(Cooked(r.after));

    const std::string sfx2 = MakeSfx(t, {"--sfx-folder", work + "/dest2", "--sfx-command", "setup.sh"}, "two.exe");
    PtyResult main = Pty(sfx2, {{"Please click Start", "s\x1b"}});
    EXPECT_EQ(main.exitCode, 3) << main.screen;
    EXPECT_FALSE(Exists(work + "/dest2/ran.txt"));
}

TEST_F(SfxTest, TerminalIsRestoredWhenKilled) {
    const std::string sfx = MakeSfx(t, {});
    PtyResult r = Pty(sfx, {{"Please click Start", ""}}, {}, SIGTERM);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(Cooked(r.after));
}

TEST_F(SfxTest, CorruptArchive) {
    MakePayload(t / "src");
    WriteFile(t / "src/zz-big.txt", RandomBytes(20000, 7) + std::string(20000, 'x'));
    ZipFolder(t / "src", t / "payload.zip");
    const std::string good = MakeSfx(t, {"--sfx-auto", "--sfx-folder", work + "/dest", "--sfx-command", "setup.sh"});
    std::string data = ReadFile(good);
    // Damage the deflated data of the big entry (its local header is found by name).
    const std::size_t at = data.find("zz-big.txt", data.size() - ReadFile(t / "payload.zip").size());
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = at + 100; i < at + 400; ++i) data[i] = static_cast<char>(data[i] ^ 0x5a);
    WriteFile(t / "bad.exe", data);
    ::chmod((t / "bad.exe").c_str(), 0755);

    RunResult stop = Quiet(t / "bad.exe");
    EXPECT_EQ(stop.exitCode, 1) << stop.err;
    EXPECT_NE(stop.err.find("corrupt and cannot be extracted"), std::string::npos) << stop.err;
    EXPECT_FALSE(Exists(work + "/dest/ran.txt"));

    PtyResult goOn = Pty(t / "bad.exe", {{"Would you like to continue", "y"}}, {"-o"});
    EXPECT_EQ(goOn.exitCode, 0) << goOn.screen;
    EXPECT_TRUE(Exists(work + "/dest/readme.txt"));

    // Cut in the middle of its central directory: the result message.
    WriteFile(t / "cut.exe", data.substr(0, data.size() - 60));
    ::chmod((t / "cut.exe").c_str(), 0755);
    RunResult cut = Quiet(t / "cut.exe", {"-d", work + "/cut"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("The archive is corrupted!"), std::string::npos) << cut.err;

    // An end record that calls the archive the second disk of a set, with
    // the entries on the first: the one file the stub has cannot be
    // another disk, so that is damage too, said at once.
    std::string spanned = ReadFile(good);
    const std::size_t end = spanned.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    spanned[end + 4] = 1;  // this disk
    spanned[end + 6] = 1;  // disk of the central directory
    WriteFile(t / "spanned.exe", spanned);
    ::chmod((t / "spanned.exe").c_str(), 0755);
    RunResult other = Quiet(t / "spanned.exe", {"-d", work + "/spanned"});
    EXPECT_EQ(other.exitCode, 1) << other.err;
    EXPECT_NE(other.err.find("The archive is corrupted!"), std::string::npos) << other.err;
}

TEST_F(SfxTest, HostileTextIsNotSentToTheTerminal) {
    const std::string sfx = MakeSfx(t, {"--sfx-message", "evil \x1b]0;title\x07 text", "--sfx-folder", work + "/d"});
    RunResult r = Quiet(sfx);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("evil ?]0;title? text"), std::string::npos) << r.err;
}

TEST_F(SfxTest, NewSelfExtractorFromAdding) {
    MakePayload(t / "src");
    const std::string target = t / "new.exe";
    CWYArchiveManager manager;
    WY_RegisterAllTypes(manager);
    auto archive = manager.CreateUnique(CWYPath(target));
    ASSERT_TRUE(archive);
    archive->Add(CWYPath(t / "src/readme.txt"));
    archive->Add(CWYPath(t / "src/setup.sh"));
    archive->SetVariable(WYV_MAKE_SFX, 1UL);
    archive->SetVariable(WYV_SFX_SKIP_DIALOG, 1UL);
    archive->SetVariable(WYV_SFX_FOLDER, CWYPath(work + "/fresh"));
    archive->SetVariable(WYV_SFX_COMMAND, CWYPath("setup.sh"));
    archive->AsyncCommit();
    archive->Wait();
    ASSERT_FALSE(archive->IsError());
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    ExpectPlainZip(target, {"readme.txt", "setup.sh"});
    RunResult r = Quiet(target);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(work + "/fresh/readme.txt"), "read me\n");
    EXPECT_TRUE(Exists(work + "/fresh/ran.txt"));
}

}  // namespace
