// The registry as the front ends fill it: order, recognition, capability
// bits and filters.
#include <gtest/gtest.h>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "core/settings_isolation.h"
#include "support/test_support.h"

namespace {

CWYArchiveManager& Registry() {
    static CWYArchiveManager manager;
    // The comma expression runs WY_RegisterAllTypes for its side effect and yields true, so the
    // static bool's one-time initialisation does the filling; the cast on the next line keeps the
    // variable from counting as unused.
    static bool filled = (WY_RegisterAllTypes(manager), true);
    (void)filled;
    return manager;
}

// The registry shared by every test here: a function-local static, built and filled on the first
// call only, so each later test sees the same filled manager.
TEST(RegisterAllTypes, RecognitionByExtension) {
    struct Case { const char* path; const char* className; std::uint32_t caps; };
    // Each path is paired with the class that must claim it and the capability mask its archive
    // must report. Matching ignores case (BACKUP.ZIP, x.TGZ), ignores a folder prefix and accepts
    // numbered volumes such as .r00, .R42 and .a01; .Z and .z both go to CVOZFile.
    const Case cases[] = {
        {"backup.zip", "CWYZipFile", 0x3FF}, {"BACKUP.ZIP", "CWYZipFile", 0x3FF},
        {"a/backup.Zip", "CWYZipFile", 0x3FF}, {"lib.jar", "CWYZipFile", 0x3FF},
        {"setup.exe", "CWYZipFile", 0x3FF},  {"data.rar", "CVORarFile", 0x012},
        {"data.r00", "CVORarFile", 0x012},   {"data.R42", "CVORarFile", 0x012},
        {"x.cab", "CVOCabFile", 0x4D3},      {"x.ace", "CVOAceFile", 0x012},
        {"data.a01", "CVOArjFile", 0x077},   {"x.arj", "CVOArjFile", 0x077},
        {"x.tar", "CVOTarFile", 0x012},      {"x.lzh", "CVOLhaFile", 0x012},
        {"x.ha", "CVOHaFile", 0x073},        {"x.tar.gz", "CVOGzFile", 0x0D3},
        {"x.TGZ", "CVOGzFile", 0x0D3},       {"x.Z", "CVOZFile", 0x012},
        {"x.z", "CVOZFile", 0x012},
        // After the ten: the types read through libarchive.
        {"x.7z", "CVO7zFile", 0x0D3},        {"x.tar.xz", "CVOStreamFile", 0x0D3},
        {"x.tar.bz2", "CVOStreamFile", 0x0D3}, {"x.tzst", "CVOStreamFile", 0x0D3},
        {"notes.lz4", "CVOStreamFile", 0x0D3}, {"x.tar.lz", "CVOStreamFile", 0x0D3},
        {"x.lzma", "CVOStreamFile", 0x0D3},  {"cd.iso", "CVOIsoFile", 0x012},
        {"x.cpio", "CVOCpioFile", 0x012},    {"data.ar", "CVOArFile", 0x012},
        {"pkg.deb", "CVOArFile", 0x012},     {"libx.a", "CVOArFile", 0x012},
    };
    // Each type is checked by class name. The archive CreateUnique makes must carry the path as
    // its file name and, with nothing opened yet, list no files.
    for (const Case& c : cases) {
        const WY_ARCH_TYPE* type = Registry().FindType(c.path);
        ASSERT_NE(type, nullptr) << c.path;
        EXPECT_EQ(type->className, c.className) << c.path;
        auto archive = Registry().CreateUnique(c.path);
        ASSERT_NE(archive, nullptr) << c.path;
        EXPECT_EQ(archive->GetCapabilities(), c.caps) << c.path;
        EXPECT_EQ(archive->GetFileName(), c.path);
        EXPECT_EQ(archive->GetFileCount(), 0u);
    }
    // None of these may be claimed: a one-digit or lettered volume suffix, no extension, an
    // unregistered compression suffix, and a path whose archive-looking part is a folder.
    for (const char* path : {"data.r0", "data.rx1", "README", "x.tar.lzo", "dir.zip/file"})
        EXPECT_EQ(Registry().CreateUnique(path), nullptr) << path;
    EXPECT_EQ(Registry().IsArchive("README"), 0);
}

TEST(RegisterAllTypes, FiltersInRegistrationOrder) {
    // The manager holds 15 filters; only the first ten, those of the ten types registered first,
    // are compared one by one below.
    ASSERT_EQ(Registry().GetFilterCount(), 15u);
    std::string all;
    Registry().GetAllArchFilter(all);
    // The combined filter joins every type's patterns in registration order, separated by
    // semicolons, keeping each type's own spelling (*.Tar, *.Lzh) and ending in one bar. The split
    // literals keep adjacent question marks from being read as trigraphs.
    EXPECT_EQ(all, "All Archives|*.ZIP;*.JAR;*.EXE;*.R?" "?;*.RAR;*.CAB;*.ACE;*.A?" "?;*.ARJ;*.Tar;*.Lzh;"
                   "*.Ha;*.GZ;*.TGZ;*.Z;*.7Z;*.XZ;*.TXZ;*.BZ2;*.TBZ;*.TBZ2;*.TB2;*.ZST;*.TZST;*.LZ4;*.LZ;*.TLZ;"
                   "*.LZMA;*.ISO;*.CPIO;*.AR;*.DEB;*.UDEB;*.A|");
    // One string per type: description and pattern pairs separated by bars, with a type of several
    // extensions (zip, gz) giving several pairs.
    const char* filters[] = {
        "Zip Archives (*.Zip)|*.Zip|Java Archives (*.Jar)|*.JAR|Self-Extracting Archives (*.Exe)|*.Exe|",
        "Rar Archives (*.R?" "?)|*.R?" "?|", "Cab Archives (*.Cab)|*.CAB|", "Ace Archives (*.Ace)|*.ACE|",
        "Arj Archives (*.A?" "?)|*.A?" "?|", "Tar Archives (*.Tar)|*.Tar|", "Lzh Archives (*.Lzh)|*.Lzh|",
        "Ha Archives (*.Ha)|*.Ha|", "Gz Archives (*.Gz)|*.Gz|Tgz Archives (*.Tgz)|*.Tgz|",
        "Z Archives (*.Z)|*.Z|"};
    for (int i = 0; i < 10; ++i) {
        std::string f;
        Registry().GetFilter(i, f);
        EXPECT_EQ(f, filters[i]) << i;
    }
}

}  // namespace

// Files whose extension is unknown, an alias, or wrong: the registry looks at
// what they hold.  The archives are made by the real tools.
TEST(RegisterAllTypes, RecognitionByAliasAndContents) {
    testsupport::TempDir t;
    testsupport::WriteFile(t / "src/a.txt", "hello, world\n");
    struct Tool {
        const char* file;
        const char* command;  // run in src/
    } tools[] = {
        {"made.zip", "zip -q ../made.zip a.txt"},
        {"made.tar", "tar -cf ../made.tar a.txt"},
        {"made.gz", "gzip -c a.txt > ../made.gz"},
        {"made.Z", "compress -c a.txt > ../made.Z"},
        {"made.arj", "arj a -y ../made.arj a.txt >/dev/null"},
        {"made.lzh", "lha aq ../made.lzh a.txt"},
        {"made.cab", "gcab -c ../made.cab a.txt"},
    };
    for (const Tool& tool : tools) {
        // The command runs under sh in src, so each archive holds a.txt with no folder and is
        // written one level up, in t.
        testsupport::RunResult r = testsupport::Run({"sh", "-c", tool.command}, t / "src");
        // Every tool has to be installed: a missing one fails the test, since nothing here skips.
        ASSERT_EQ(r.exitCode, 0) << tool.command << r.err;
    }
    // Each case copies a made archive under a new name and states the type and how it must be
    // found: Alias for an alternative extension, Contents when the name says nothing or names
    // another format, Extension when name and contents agree.
    struct Case {
        const char* from;
        const char* as;
        const char* className;
        WYFoundBy how;
    } cases[] = {
        {"made.zip", "report.docx", "CWYZipFile", WYFoundBy::Alias},
        {"made.zip", "big.ZIPX", "CWYZipFile", WYFoundBy::Alias},
        {"made.lzh", "old.lha", "CVOLhaFile", WYFoundBy::Alias},
        {"made.gz", "x.gzip", "CVOGzFile", WYFoundBy::Alias},
        {"made.zip", "download", "CWYZipFile", WYFoundBy::Contents},
        {"made.tar", "backup.001", "CVOTarFile", WYFoundBy::Contents},
        {"made.gz", "data.bin", "CVOGzFile", WYFoundBy::Contents},
        {"made.Z", "data.bin", "CVOZFile", WYFoundBy::Contents},
        {"made.arj", "data.bin", "CVOArjFile", WYFoundBy::Contents},
        {"made.lzh", "data.bin", "CVOLhaFile", WYFoundBy::Contents},
        {"made.cab", "data.bin", "CVOCabFile", WYFoundBy::Contents},
        // The extension is right when the contents do not say otherwise...
        {"made.zip", "x.zip", "CWYZipFile", WYFoundBy::Extension},
        {"made.tar", "x.tar", "CVOTarFile", WYFoundBy::Extension},
        // ...and wrong when they are certainly another format.
        {"made.gz", "misnamed.zip", "CVOGzFile", WYFoundBy::Contents},
        {"made.zip", "misnamed.rar", "CWYZipFile", WYFoundBy::Contents},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, since several cases use the same name, data.bin.
        testsupport::TempDir d;
        testsupport::WriteFile(d / c.as, testsupport::ReadFile(t / c.from));
        // Starting at Nothing means a FindType that never sets the result fails the check below.
        WYFoundBy how = WYFoundBy::Nothing;
        const WY_ARCH_TYPE* type = Registry().FindType(d / c.as, &how);
        ASSERT_NE(type, nullptr) << c.from << " as " << c.as;
        EXPECT_EQ(type->className, c.className) << c.from << " as " << c.as;
        EXPECT_EQ(how, c.how) << c.from << " as " << c.as;
        EXPECT_FALSE(type->formatName.empty());
    }
    // Text, an empty file and a folder are no archive whatever their name says.
    testsupport::WriteFile(t / "notes.txt", "just some text, long enough to be looked at\n");
    testsupport::WriteFile(t / "empty", "");
    // notes.txt has enough text for a content check, empty has no bytes and src is a folder;
    // FindType must return null for all three.
    for (const char* name : {"notes.txt", "empty", "src"})
        EXPECT_EQ(Registry().FindType(t / name), nullptr) << name;
}
