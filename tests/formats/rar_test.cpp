// The rar handler through the archive object, on real archives from the
// shared fixtures: listing, extraction checked against the stored CRCs,
// volume sets, damaged data, encryption, and the layer's volume naming.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "engines/rar/rar_layer.h"
#include "formats/handler_test_support.h"
#include "formats/json_value.h"
#include "formats/rar_file.h"
#include "formats/rar_outside.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Recorder = HandlerRecorder;
using Opened = OpenedArchive<CVORarFile>;

// Asked for a password, the recorder gives "password".
std::unique_ptr<Opened> Open(const std::string& path) {
    auto o = OpenWith<CVORarFile>(path);
    o->fb.password = "password";
    return o;
}

std::unique_ptr<Opened> List(const std::string& path) {
    auto o = Open(path);
    o->List();
    return o;
}

std::string CrcOf(const std::string& path) {
    std::string data = ReadFile(path);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX",
                  crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    return buf;
}

std::string CopyFixtures(const TempDir& dir, const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) WriteFile(dir / n, ReadFile(Fixture("rar/" + folder + "/" + n)));
    return dir / names.front();
}

struct Entry {
    const char* name;
    std::uint64_t size;
    const char* crc;  // "" for folders and entries not extracted
};

// ---- listing ----

TEST(RarList, NamesSizesFoldersAndTimes) {
    auto o = List(Fixture("rar/rarfile/rar3-subdirs.rar"));
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_TRUE(o->fb.questions.empty());
    ASSERT_EQ(o->archive->GetFileCount(), 10u);
    const CWYItem* f = o->Find("sub/üȵĩöḋè/file.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 5u);
    EXPECT_FALSE(f->isFolder);
    const CWYItem* d = o->Find("sub/empty");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isFolder);
    // Unix-host mode bits must not read as the folder attribute (0664 has 0x10 set).
    for (auto& it : o->archive->GetItems())
        EXPECT_EQ(it->isFolder != 0, it->size == 0 && it->name.find('.') == std::string::npos) << it->FullName();
    EXPECT_FALSE(o->archive->HasEncryptedItems());
    // Stored DOS time 2020-07-20 21:01:44 local.
    EXPECT_EQ(o->Find("sub/dir2/file2.txt")->time, CWYTime(2020, 7, 20, 21, 1, 44, -1));
}

TEST(RarList, UnicodeNamesAndRar5Times) {
    auto u = List(Fixture("rar/libarchive/test_read_format_rar_unicode.rar"));
    EXPECT_NE(u->Find("表だよ/漢字長いファイル名long-filename-in-漢字.txt"), nullptr);
    EXPECT_NE(u->Find("abcdefghijklmnopqrsテスト.txt"), nullptr);
    // RAR 5 keeps the time in an extra record; a listing without it shows 1980.
    auto c = List(Fixture("rar/sharpcompress/Rar5.comment.rar"));
    const CWYItem* t = c->Find("тест.txt");
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->time.GetTime(), CWYTime(2000, 1, 1, 0, 0, 0, -1).GetTime());
}

TEST(RarList, Comments) {
    // Stored and compressed comments alike: a RAR 3 comment header packed
    // like file data, and a RAR 1.5 comment packed into the main header.
    struct Case {
        const char* fixture;
        const char* comment;
    } cases[] = {
        {"rarfile/rar5-blake.rar", "RAR5 archive - blake\n"},
        {"sharpcompress/Rar5.comment.rar", "This is another comment\n"},
        {"rarfile/rar3-comment-plain.rar", "RARcomment\n"},
        {"rarfile/rar15-comment.rar", "RARcomment -----"},
        {"rarfile/rar202-comment-psw.rar", "RARcomment"},
        {"rarfile/rar3-subdirs.rar", ""},
    };
    for (const Case& c : cases) {
        auto o = List(Fixture(std::string("rar/") + c.fixture));
        ASSERT_EQ(o->fb.comments.size(), 1u) << c.fixture;
        EXPECT_EQ(o->fb.comments[0], c.comment) << c.fixture;
        EXPECT_GT(o->archive->GetFileCount(), 0u) << c.fixture;
    }
}

TEST(RarList, EveryEntryOfArchivesTheDecoderCannotWalk) {
    // The header walk lists entries past the point where the decoder gives
    // up (solid RAR 3 data, RAR 1.5 main-header comments).
    for (const char* f : {"rarfile/rar3-solid.rar", "rarfile/rar15-comment.rar", "rarfile/rar3-comment-plain.rar"}) {
        auto o = List(Fixture(std::string("rar/") + f));
        EXPECT_EQ(o->archive->GetFileCount(), 2u) << f;
        EXPECT_TRUE(o->fb.errors.empty()) << f;
        EXPECT_TRUE(o->fb.questions.empty()) << f;
    }
}

TEST(RarList, EncryptedFlagFromAnyEntry) {
    auto o = List(Fixture("rar/libarchive/test_read_format_rar4_encrypted.rar"));
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    EXPECT_TRUE(o->archive->HasEncryptedItems());
    EXPECT_TRUE(o->Find("b.txt")->encrypted);
    EXPECT_FALSE(o->Find("a.txt")->encrypted);
    auto p = List(Fixture("rar/rarfile/rar5-psw.rar"));
    EXPECT_TRUE(p->archive->HasEncryptedItems());
}

TEST(RarList, OpenFailures) {
    TempDir dir;
    WriteFile(dir / "junk.rar", RandomBytes(5000, 3));
    struct Case {
        std::string path;
        unsigned message;
    } cases[] = {
        {dir / "junk.rar", 401},
        {dir / "missing.rar", 424},
    };
    for (const Case& c : cases) {
        auto o = List(c.path);
        ASSERT_EQ(o->fb.errors.size(), 1u) << c.path;
        EXPECT_EQ(o->fb.errors[0], WY_LoadString(c.message));
        EXPECT_TRUE(o->archive->IsError());
    }
}

// Settings of their own, so that a user's setting for unar never counts.
struct OwnSettings {
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST(RarList, EncryptedHeadersListWithThePassword) {
    OwnSettings settings;
    struct Case {
        const char* fixture;
        const char* password;   // what the user types
        std::size_t count;      // entries listed
        unsigned error;         // 0, or the message reported
        unsigned question;      // 0, or the question asked
    } cases[] = {
        {"rarfile/rar5-hpsw.rar", "password", 2, 0, 0},
        {"rarfile/rar5-hpsw.rar", "wrong", 0, 0, 423},
        // RAR 3 headers: decrypted by us, since unar cannot walk them.
        {"rarfile/rar3-comment-hpsw.rar", "password", 2, 0, 0},
        {"rarfile/rar3-comment-hpsw.rar", "wrong", 0, 0, 423},
        {"sharpcompress/Rar.EncryptedParts.part01.rar", "test", 5, 0, 0},  // a volume set
    };
    for (const Case& c : cases) {
        struct Typist : Recorder {
            std::string typed;
            int asked = 0;
            int OnPassword(CWYPath, std::string& pw) override {
                pw = typed;
                return ++asked == 1;  // a second question is refused
            }
        };
        auto o = OpenWith<CVORarFile, Typist>(Fixture(std::string("rar/") + c.fixture));
        Typist& fb = o->fb;
        fb.typed = c.password;
        fb.answer = WY_IDYES;  // yes, try another password
        o->List();
        EXPECT_EQ(o->archive->GetFileCount(), c.count) << c.fixture;
        if (c.error) {
            ASSERT_EQ(fb.errors.size(), 1u) << c.fixture;
            EXPECT_EQ(fb.errors[0], WY_FormatString(c.error, {Fixture(std::string("rar/") + c.fixture), "Rar"}));
        } else {
            EXPECT_TRUE(fb.errors.empty()) << c.fixture;
        }
        if (c.question) {
            ASSERT_FALSE(fb.questions.empty()) << c.fixture;
            EXPECT_EQ(fb.questions[0], WY_LoadString(c.question));
            EXPECT_EQ(fb.asked, 2) << "asked again after the wrong one";
        }
        if (c.count) {
            EXPECT_TRUE(o->archive->HasEncryptedItems());
            for (auto& it : o->archive->GetItems()) EXPECT_TRUE(it->encrypted) << it->FullName();
        }
    }
}

// ---- extraction ----

TEST(RarExtract, ContentsMatchStoredCrcs) {
    struct Case {
        const char* fixture;
        std::vector<Entry> entries;
    } cases[] = {
        {"rarfile/rar3-subdirs.rar",
         {{"sub/dir2/file2.txt", 6, "C904A4C7"}, {"sub/with space/long fn.txt", 8, "71B7247D"},
          {"sub/üȵĩöḋè/file.txt", 5, "2FEC89C1"}, {"sub/empty", 0, ""}}},
        {"rarfile/rar5-subdirs.rar", {{"sub/dir1/file1.txt", 6, "E229F704"}, {"sub/empty", 0, ""}}},
        {"libarchive/test_read_format_rar5_compressed.rar", {{"test.bin", 1200, "7CCA70CD"}}},
        {"rarfile/rar5-blake.rar", {{"stest1.txt", 2048, "C5B7E6A2"}, {"stest2.txt", 2048, "C5B7E6A2"}}},
        {"libarchive/test_read_format_rar_unicode.rar",
         {{"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, "426F9DDC"}, {"abcdefghijklmnopqrsテスト.txt", 16, "15B6D005"}}},
        {"sharpcompress/Rar5.comment.rar", {{"exe/test.exe", 45056, "CFB109C8"}, {"тест.txt", 15498, "9BD160FA"}}},
    };
    for (const Case& c : cases) {
        TempDir dest;
        auto o = List(Fixture(std::string("rar/") + c.fixture));
        o->Extract(dest.path());
        EXPECT_TRUE(o->fb.errors.empty()) << c.fixture;
        EXPECT_TRUE(o->fb.questions.empty()) << c.fixture;
        EXPECT_FALSE(o->archive->IsError()) << c.fixture;
        for (const Entry& e : c.entries) {
            std::string p = dest / e.name;
            if (!*e.crc) {
                EXPECT_TRUE(WY_IsDirectory(p)) << p;
                continue;
            }
            ASSERT_TRUE(Exists(p)) << p;
            EXPECT_EQ(ReadFile(p).size(), e.size) << p;
            EXPECT_EQ(CrcOf(p), e.crc) << p;
        }
    }
}

TEST(RarExtract, SymbolicLinkInsideIsCreatedLikeUnar) {
    TempDir dest, ref;
    auto o = List(Fixture("rar/libarchive/test_read_format_rar.rar"));
    o->Extract(dest.path());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_EQ(CrcOf(dest / "testdir/test.txt"), "BEC8A242");
    ASSERT_EQ(testsupport::Run({"unar", "-q", "-D", "-o", ref.path(), Fixture("rar/libarchive/test_read_format_rar.rar")})
                  .exitCode,
              0);
    EXPECT_EQ(TreeDigest(dest.path()), TreeDigest(ref.path()));
}

TEST(RarExtract, SelectionIgnoresCase) {
    TempDir dest;
    auto o = List(Fixture("rar/rarfile/rar3-subdirs.rar"));
    unsigned long id = static_cast<unsigned long>(o->Find("sub/dir1/file1.txt")->index);
    // The listed item differs from the stored name only in case.
    o->archive->GetFile(id)->name = "FILE1.TXT";
    o->Extract(dest.path(), {id});
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(CrcOf(dest / "sub/dir1/FILE1.TXT"), "E229F704");
    EXPECT_FALSE(Exists(dest / "sub/dir2/file2.txt"));
}

TEST(RarExtract, DeclinedOverwriteStillAdvancesProgress) {
    TempDir dest;
    auto o = List(Fixture("rar/libarchive/test_read_format_rar5_multiarchive_solid.part01.rar"));
    // Only one volume here: take the first entries, all in part01.
    unsigned long cebula = static_cast<unsigned long>(o->Find("cebula.txt")->index);
    unsigned long bin = static_cast<unsigned long>(o->Find("test.bin")->index);
    WriteFile(dest / "test.bin", "old");
    o->fb.overwrite = 0;
    o->Extract(dest.path(), {cebula, bin});
    EXPECT_EQ(ReadFile(dest / "test.bin"), "old");
    EXPECT_EQ(CrcOf(dest / "cebula.txt"), "7E5EC49E");
    ASSERT_FALSE(o->fb.progress.empty());
    // 814 written + 1200 skipped of 2014.
    EXPECT_FLOAT_EQ(o->fb.progress.back(), 814.0f / 2014.0f);
    EXPECT_FALSE(o->archive->IsError());
}

TEST(RarExtract, VolumeSetsFromAnyVolume) {
    struct Case {
        const char* folder;
        std::vector<std::string> names;
        std::size_t open;  // which volume is opened
    } cases[] = {
        {"rarfile", {"rar3-old.rar", "rar3-old.r00", "rar3-old.r01"}, 2},
        {"rarfile", {"rar3-vols.part1.rar", "rar3-vols.part2.rar", "rar3-vols.part3.rar"}, 1},
        {"rarfile", {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-vols.part3.rar"}, 0},
    };
    for (const Case& c : cases) {
        TempDir dir, dest;
        CopyFixtures(dir, c.folder, c.names);
        auto o = List(dir / c.names[c.open]);
        ASSERT_EQ(o->archive->GetFileCount(), 2u) << c.names[0];
        EXPECT_EQ(o->Find("vols/bigfile.txt")->size, 205000u);
        o->Extract(dest.path());
        EXPECT_TRUE(o->fb.questions.empty()) << c.names[0];
        EXPECT_EQ(CrcOf(dest / "vols/bigfile.txt"), "509AD74C") << c.names[0];
        EXPECT_EQ(CrcOf(dest / "vols/smallfile.txt"), "D08A1F86") << c.names[0];
    }
    // A solid RAR 5 set of four volumes.
    TempDir dir, dest;
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) names.push_back("test_read_format_rar5_multiarchive_solid.part0" + std::to_string(i) + ".rar");
    CopyFixtures(dir, "libarchive", names);
    auto o = List(dir / names[3]);
    ASSERT_EQ(o->archive->GetFileCount(), 9u);
    o->Extract(dest.path());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(CrcOf(dest / "elf-Linux-ARMv7-ls"), "886F91EB");
}

TEST(RarExtract, MissingVolumeAsksAndCancelStopsQuietly) {
    TempDir dir, dest;
    CopyFixtures(dir, "rarfile", {"rar3-vols.part1.rar", "rar3-vols.part2.rar"});
    auto o = List(dir / "rar3-vols.part1.rar");
    // The listing asks too; refused, it shows what it reached, quietly.
    EXPECT_EQ(o->fb.questions, std::vector<std::string>{WY_LoadString(429)});
    EXPECT_EQ(o->archive->GetFileCount(), 1u);
    o->fb.answer = WY_IDCANCEL;
    o->fb.questions.clear();
    o->Extract(dest.path());
    ASSERT_EQ(o->fb.questions.size(), 1u);
    EXPECT_EQ(o->fb.questions[0], WY_LoadString(429));
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_TRUE(o->archive->IsAbort());
    // The cut file is not left looking whole.
    EXPECT_FALSE(Exists(dest / "vols/bigfile.txt"));
}

TEST(RarExtract, MissingVolumeRetryFindsIt) {
    // The last volume holds the second entry's header and the end of the
    // first entry's data; it goes missing before the listing or between the
    // listing and the extraction, and is put back when asked for the n-th
    // time (a Retry before that must look again and ask again).
    struct Case {
        const char* what;
        bool missingAtList;
        int putBackOnAsk;
    } cases[] = {
        {"missing while listing", true, 1},
        {"missing while extracting", false, 1},
        {"retry before it is back", false, 2},
    };
    const std::string last = "rar3-vols.part3.rar";
    for (const Case& c : cases) {
        TempDir dir, dest;
        CopyFixtures(dir, "rarfile", {"rar3-vols.part1.rar", "rar3-vols.part2.rar", last});
        if (c.missingAtList) {
            ASSERT_EQ(std::remove((dir / last).c_str()), 0);
        }
        int asked = 0;
        auto o = Open(dir / "rar3-vols.part1.rar");
        o->fb.onQuestion = [&](const std::string&) {
            if (++asked == c.putBackOnAsk) CopyFixtures(dir, "rarfile", {last});
            return static_cast<unsigned>(WY_IDRETRY);
        };
        o->List();
        EXPECT_EQ(o->archive->GetFileCount(), 2u) << c.what;
        EXPECT_EQ(o->fb.questions.size(), c.missingAtList ? 1u : 0u) << c.what;
        if (!c.missingAtList) {
            ASSERT_EQ(std::remove((dir / last).c_str()), 0);
        }
        o->fb.questions.clear();
        o->Extract(dest.path());
        EXPECT_EQ(o->fb.questions.size(), c.missingAtList ? 0u : static_cast<std::size_t>(c.putBackOnAsk)) << c.what;
        for (const std::string& q : o->fb.questions) EXPECT_EQ(q, WY_LoadString(429)) << c.what;
        EXPECT_TRUE(o->fb.errors.empty()) << c.what;
        EXPECT_FALSE(o->archive->IsError()) << c.what;
        EXPECT_EQ(CrcOf(dest / "vols/bigfile.txt"), "509AD74C") << c.what;
        EXPECT_EQ(CrcOf(dest / "vols/smallfile.txt"), "D08A1F86") << c.what;
    }
}

TEST(RarExtract, DamagedDataIsReportedNeverPassed) {
    TempDir dir, dest;
    std::string data = ReadFile(Fixture("rar/libarchive/test_read_format_rar5_stored.rar"));
    std::size_t at = data.find("hello libarchive");
    ASSERT_NE(at, std::string::npos);
    data[at] = 'J';  // stored data: the decoder cannot notice, the CRC does
    WriteFile(dir / "bad.rar", data);
    auto o = List(dir / "bad.rar");
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    o->Extract(dest.path());
    ASSERT_EQ(o->fb.questions.size(), 1u);
    EXPECT_EQ(o->fb.questions[0], WY_LoadString(409));
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_FALSE(Exists(dest / "helloworld.txt"));
}

TEST(RarExtract, DecoderDefectsFallBackToTheOutsideProgram) {
    // Debian's libarchive 3.6.2 decodes these RAR 1.5/2.x archives wrongly
    // (PPMd/LZSS switching, multi-block LZSS); from the first entry it gets
    // wrong on, unar reads them, and the result is checked like our own.
    OwnSettings settings;
    struct Case {
        const char* fixture;
        std::vector<std::string> volumes;
        std::vector<Entry> entries;
    } cases[] = {
        {"Rar15.rar", {"Rar15.rar"},
         {{"EXE/TEST.EXE", 45056, "CFB109C8"}, {"JPG/TEST.JPG", 40372, "088814E3"}, {"TECT.TXT", 15498, "9BD160FA"}}},
        {"Rar2.multi.rar",
         {"Rar2.multi.rar", "Rar2.multi.r00", "Rar2.multi.r01", "Rar2.multi.r02", "Rar2.multi.r03",
          "Rar2.multi.r04", "Rar2.multi.r05"},
         {{"exe/test.exe", 45056, "CFB109C8"}, {"jpg/test.jpg", 40372, "088814E3"}, {"тест.txt", 15498, "9BD160FA"}}},
    };
    for (const Case& c : cases) {
        TempDir dir, dest;
        CopyFixtures(dir, "sharpcompress", c.volumes);
        auto o = List(dir / c.fixture);
        EXPECT_EQ(o->archive->GetFileCount(), 5u);
        o->Extract(dest.path());
        EXPECT_TRUE(o->fb.questions.empty()) << c.fixture;
        EXPECT_TRUE(o->fb.errors.empty()) << c.fixture;
        EXPECT_FALSE(o->archive->IsError()) << c.fixture;
        for (const Entry& e : c.entries) {
            ASSERT_TRUE(Exists(dest / e.name)) << c.fixture << " " << e.name;
            EXPECT_EQ(CrcOf(dest / e.name), e.crc) << c.fixture << " " << e.name;
        }
        // Nothing of the private folder is left behind.
        for (const auto& d : TreeDigest(dest.path())) EXPECT_EQ(d.first.find(".corvane"), std::string::npos) << d.first;
    }
}

TEST(RarExtract, EncryptedArchivesMatchUnar) {
    OwnSettings settings;
    for (const char* f : {"rarfile/rar3-comment-psw.rar", "rarfile/rar202-comment-psw.rar", "rarfile/rar5-psw.rar",
                          "rarfile/rar5-hpsw.rar"}) {
        TempDir dest, ref;
        auto o = List(Fixture(std::string("rar/") + f));
        ASSERT_GT(o->archive->GetFileCount(), 0u) << f;
        EXPECT_TRUE(o->archive->HasEncryptedItems()) << f;
        o->archive->SetVariable(WYV_PASSWORD, "password");
        o->Extract(dest.path());
        EXPECT_TRUE(o->fb.questions.empty()) << f;
        EXPECT_TRUE(o->fb.errors.empty()) << f;
        EXPECT_FALSE(o->archive->IsError()) << f;
        RunResult r = testsupport::Run({"unar", "-q", "-D", "-o", ref.path(), "-p", "password", Fixture(std::string("rar/") + f)});
        ASSERT_EQ(r.exitCode, 0) << f;
        EXPECT_EQ(TreeDigest(dest.path()), TreeDigest(ref.path())) << f;
    }
}

TEST(RarExtract, Rar4AesEntriesAreDecryptedHere) {
    // Debian's unar fails on AES data of RAR 2.9-4.x archives; we decrypt it
    // ourselves.  In the first archive d.txt has another password, so it
    // is the one entry refused, with the password question.
    OwnSettings settings;
    struct Case {
        const char* fixture;
        std::vector<Entry> entries;
        std::size_t refused;
    } cases[] = {
        {"libarchive/test_read_format_rar4_encrypted.rar",
         {{"a.txt", 18, "EE5A6E55"}, {"b.txt", 18, "A9FA1485"}, {"c.txt", 18, "949A3D35"}, {"d.txt", 18, ""}}, 1},
        {"libarchive/test_read_format_rar4_solid_encrypted.rar",
         {{"a.txt", 18, "EE5A6E55"}, {"b.txt", 18, "A9FA1485"}, {"c.txt", 18, "949A3D35"}, {"d.txt", 18, "26BAE125"}},
         0},
    };
    for (const Case& c : cases) {
        TempDir dest;
        auto o = List(Fixture(std::string("rar/") + c.fixture));
        o->archive->SetVariable(WYV_PASSWORD, "password");
        o->fb.answer = WY_IDYES;
        o->Extract(dest.path());
        EXPECT_EQ(o->fb.questions.size(), c.refused) << c.fixture;
        for (const std::string& q : o->fb.questions) EXPECT_EQ(q, WY_LoadString(423));
        EXPECT_EQ(o->archive->IsError() != 0, c.refused > 0) << c.fixture;
        for (const Entry& e : c.entries) {
            if (!*e.crc) {
                EXPECT_FALSE(Exists(dest / e.name)) << c.fixture << " " << e.name;
                continue;
            }
            ASSERT_TRUE(Exists(dest / e.name)) << c.fixture << " " << e.name;
            EXPECT_EQ(CrcOf(dest / e.name), e.crc) << c.fixture << " " << e.name;
        }
    }
}

// Entries whose AES data run on over several volumes: one cipher chain cut
// at any byte, decrypted volume after volume.  Extracted and tested, from
// any volume of the set.
TEST(RarExtract, Rar4AesEntriesSpanningVolumes) {
    OwnSettings settings;
    const std::vector<Entry> entries = {
        {"тест.txt", 15498, "9BD160FA"}, {"exe/test.exe", 45056, "CFB109C8"}, {"jpg/test.jpg", 40372, "088814E3"}};
    for (const char* volume : {"Rar.EncryptedParts.part01.rar", "Rar.EncryptedParts.part04.rar"}) {
        TempDir dest;
        auto o = std::make_unique<Opened>();
        o->archive->Init();
        o->archive->Open(Fixture(std::string("rar/sharpcompress/") + volume));
        o->archive->SetFeedback(&o->fb, 0);
        o->archive->SetVariable(WYV_PASSWORD, "test");
        o->archive->ListFiles();
        o->archive->AsyncCommit();
        o->archive->Wait();
        ASSERT_EQ(o->archive->GetFileCount(), 5u) << volume;
        o->Extract(dest.path());
        EXPECT_TRUE(o->fb.errors.empty()) << volume << ": " << o->fb.errors[0];
        EXPECT_TRUE(o->fb.questions.empty()) << volume;
        EXPECT_FALSE(o->archive->IsError()) << volume;
        for (const Entry& e : entries) {
            ASSERT_TRUE(Exists(dest / e.name)) << volume << " " << e.name;
            EXPECT_EQ(ReadFile(dest / e.name).size(), e.size) << e.name;
            EXPECT_EQ(CrcOf(dest / e.name), e.crc) << volume << " " << e.name;
        }
        o->archive->Test();
        o->archive->AsyncCommit();
        o->archive->Wait();
        EXPECT_TRUE(o->fb.testErrors.empty()) << volume;
    }
    // A volume in the middle missing: the chain breaks there.  What lies
    // before it extracts; at the gap the next volume is asked for, and a
    // refusal stops the run without leaving a part of the entry behind.
    TempDir dir, dest;
    std::string first = CopyFixtures(dir, "sharpcompress",
                                     {"Rar.EncryptedParts.part01.rar", "Rar.EncryptedParts.part02.rar",
                                      "Rar.EncryptedParts.part04.rar", "Rar.EncryptedParts.part05.rar"});
    auto o = std::make_unique<Opened>();
    o->archive->Init();
    o->archive->Open(first);
    o->archive->SetFeedback(&o->fb, 0);
    o->archive->SetVariable(WYV_PASSWORD, "test");
    o->archive->ListFiles();
    o->archive->AsyncCommit();
    o->archive->Wait();
    o->Extract(dest.path());
    EXPECT_EQ(o->fb.questions, std::vector<std::string>{WY_LoadString(429)});
    EXPECT_TRUE(o->archive->IsAbort());
    EXPECT_EQ(CrcOf(dest / "тест.txt"), "9BD160FA");
    EXPECT_FALSE(Exists(dest / "exe/test.exe"));
}

TEST(RarExtract, WrongPasswordIsReportedAndNothingWritten) {
    OwnSettings settings;
    struct Case {
        const char* fixture;
        const char* file;
    } cases[] = {
        {"rarfile/rar202-comment-psw.rar", "FILE1.TXT"},  // RAR 2: only the CRC tells
        {"rarfile/rar5-psw.rar", "stest1.txt"},           // RAR 5: the password check value
        {"rarfile/rar5-hpsw.rar", "stest1.txt"},          // listed with the right one, extracted with another
    };
    for (const Case& c : cases) {
        TempDir dest;
        auto o = List(Fixture(std::string("rar/") + c.fixture));
        ASSERT_GT(o->archive->GetFileCount(), 0u) << c.fixture;
        o->archive->SetVariable(WYV_PASSWORD, "not-the-password");
        o->Extract(dest.path());
        ASSERT_EQ(o->fb.questions.size(), 1u) << c.fixture;
        EXPECT_EQ(o->fb.questions[0], WY_LoadString(423));
        EXPECT_TRUE(o->archive->IsError()) << c.fixture;
        EXPECT_FALSE(Exists(dest / c.file)) << c.fixture;
        EXPECT_TRUE(TreeDigest(dest.path()).empty()) << c.fixture;
    }
}

TEST(RarExtract, MissingOutsideProgramIsSaid) {
    OwnSettings settings;
    TempDir dest;
    WY_WriteProfileString("ST", "Unar", dest / "no-such-unar");
    auto o = List(Fixture("rar/rarfile/rar5-psw.rar"));
    o->Extract(dest.path());
    EXPECT_TRUE(o->archive->IsError());
    ASSERT_EQ(o->fb.errors.size(), 1u);
    EXPECT_EQ(o->fb.errors[0], WY_LoadString(445));
    EXPECT_FALSE(Exists(dest / "stest1.txt"));
}

TEST(RarExtract, PasswordAskedWhenNoneGiven) {
    auto o = Open(Fixture("rar/rarfile/rar5-psw.rar"));
    o->fb.password.reset();  // the question is refused
    o->List();
    TempDir dest;
    o->archive->SetVariable(WYV_DESTINATION, dest.path());
    o->archive->ExtractAll();
    o->Commit();
    EXPECT_EQ(o->fb.passwordAsks, 1);
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_TRUE(o->archive->IsAbort());
    EXPECT_FALSE(Exists(dest / "stest1.txt"));
}

// ---- test ----

TEST(RarTest, EveryEntryIsDecodedAndChecked) {
    OwnSettings settings;
    TempDir dir;
    std::string damaged = ReadFile(Fixture("rar/libarchive/test_read_format_rar5_stored.rar"));
    std::size_t at = damaged.find("hello libarchive");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = 'J';
    WriteFile(dir / "damaged.rar", damaged);
    using Failures = std::vector<std::pair<std::string, unsigned>>;
    struct Case {
        std::string archive;
        const char* password;
        Failures failing;  // name => code (1 corrupt, 14 wrong password)
    } cases[] = {
        {Fixture("rar/rarfile/rar5-subdirs.rar"), "", {}},
        {Fixture("rar/rarfile/rar3-solid.rar"), "", {}},         // the decoder gives up: lsar checks
        {Fixture("rar/sharpcompress/Rar15.rar"), "", {}},        // the decoder gets it wrong: lsar checks
        {Fixture("rar/rarfile/rar5-psw.rar"), "password", {}},
        {Fixture("rar/rarfile/rar5-hpsw.rar"), "password", {}},  // listed and tested with the password
        {Fixture("rar/rarfile/rar5-psw.rar"), "wrong", {{"stest1.txt", 14}, {"stest2.txt", 14}}},
        {dir / "damaged.rar", "", {{"helloworld.txt", 1}}},
        {Fixture("rar/libarchive/test_read_format_rar4_solid_encrypted.rar"), "password", {}},
        {Fixture("rar/libarchive/test_read_format_rar4_encrypted.rar"), "password", {{"d.txt", 14}}},
    };
    for (const Case& c : cases) {
        auto o = OpenWith<CVORarFile>(c.archive);
        o->fb.password = c.password;
        o->List();
        ASSERT_GT(o->archive->GetFileCount(), 0u) << c.archive;
        EXPECT_TRUE(o->archive->IsSupported(WY_CAN_TEST));
        o->Test();
        EXPECT_EQ(o->fb.TestFailures(), c.failing) << c.archive << " " << c.password;
        EXPECT_TRUE(o->fb.errors.empty()) << c.archive;
        EXPECT_TRUE(o->fb.questions.empty()) << c.archive;
        EXPECT_FALSE(o->archive->IsAbort()) << c.archive;
    }
}

// ---- hostile and damaged archives ----

std::string Vint(std::uint64_t v) {
    std::string s;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        s += static_cast<char>(b);
    } while (v);
    return s;
}

std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// One RAR 5 block: CRC32 over the size field and the header, then the
// header size (counted from the type), then the header from its type on.
std::string Rar5Block(const std::string& fromType) {
    std::string sized = Vint(fromType.size()) + fromType;
    return Le32(Crc(sized)) + sized;
}

struct CraftedEntry {
    std::string name;
    std::string data;
    unsigned host;  // 0 Windows (DOS attributes), 1 Unix (mode)
    // Lies about the sizes; 0 tells the truth.
    std::uint64_t declaredData = 0;
    std::uint64_t declaredUnpacked = 0;
    // A data size that makes "end of data" wrap around to the main header.
    bool dataWrapsToStart = false;
    // Extra records of the header (a link's redirection record).
    std::string extra = {};
    // Compression information (bits 10-13: the dictionary size).
    std::uint64_t compression = 0;
};

// A RAR 5 archive of stored entries, built from the block layout.
std::string Rar5Stored(const std::vector<CraftedEntry>& entries) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    out += Rar5Block(Vint(1) + Vint(0) + Vint(0));  // main: no flags, not a volume
    for (const CraftedEntry& e : entries) {
        auto header = [&](std::uint64_t dataSize) {
            // File, has data (and extra records).
            std::string h = Vint(2) + Vint(e.extra.empty() ? 0x02 : 0x03);
            if (!e.extra.empty()) h += Vint(e.extra.size());
            h += Vint(dataSize);
            h += Vint(0x04) + Vint(e.declaredUnpacked ? e.declaredUnpacked : e.data.size());
            h += Vint(e.host == 0 ? 0x20 : 0100644);  // attributes
            h += Le32(Crc(e.data));
            h += Vint(e.compression);  // method 0: stored
            h += Vint(e.host) + Vint(e.name.size()) + e.name;
            return h + e.extra;
        };
        std::string h = header(e.declaredData ? e.declaredData : e.data.size());
        if (e.dataWrapsToStart) {
            // Any size of 2^63 or more takes ten bytes: measure with one.
            std::string probe = Rar5Block(header(std::uint64_t{1} << 63));
            std::uint64_t end = out.size() + probe.size();
            h = header(std::uint64_t{0} - end + 8);
        }
        out += Rar5Block(h) + e.data;
    }
    out += Rar5Block(Vint(5) + Vint(0) + Vint(0));  // end of archive, no more volumes
    return out;
}

TEST(RarHostile, CraftedArchiveRoundTrips) {
    // The builder itself must be right, or the tests below prove nothing.
    TempDir dir, dest;
    WriteFile(dir / "plain.rar", Rar5Stored({{"d/plain.txt", "plain data\n", 1}}));
    auto o = List(dir / "plain.rar");
    EXPECT_TRUE(o->fb.errors.empty());
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    o->Extract(dest.path());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(dest / "d/plain.txt"), "plain data\n");
}

TEST(RarHostile, NamesNeverLeaveTheDestination) {
    TempDir outer;
    const std::string dest = outer / "dest";
    MakeDirs(dest);
    const bool rootHadAbs = Exists("/abs.txt");
    WriteFile(outer / "evil.rar", Rar5Stored({{"../evil.txt", "evil\n", 1},
                                              {"/abs.txt", "abs\n", 1},
                                              {"a/../../b.txt", "b\n", 1},
                                              {"..\\back.txt", "back\n", 0}}));
    auto o = List(outer / "evil.rar");
    ASSERT_EQ(o->archive->GetFileCount(), 4u);
    for (auto& it : o->archive->GetItems())
        EXPECT_EQ(it->FullName().find(".."), std::string::npos) << it->FullName();
    o->Extract(dest);
    EXPECT_FALSE(o->archive->IsError());
    // Outside: only the archive and the destination.
    std::vector<std::string> outside;
    for (auto& [name, digest] : TreeDigest(outer.path()))
        if (name != "evil.rar" && name.rfind("dest/", 0) != 0) outside.push_back(name);
    EXPECT_TRUE(outside.empty()) << (outside.empty() ? "" : outside.front());
    if (!rootHadAbs) {
        EXPECT_FALSE(Exists("/abs.txt"));
    }
    // Inside: every entry, with its hostile parts dropped.
    EXPECT_EQ(ReadFile(dest + "/evil.txt"), "evil\n");
    EXPECT_EQ(ReadFile(dest + "/abs.txt"), "abs\n");
    EXPECT_EQ(ReadFile(dest + "/b.txt"), "b\n");
    EXPECT_EQ(ReadFile(dest + "/back.txt"), "back\n");
}

// A RAR 5 redirection record: 1 Unix symbolic link, 4 hard link.
std::string Redirect(unsigned kind, const std::string& target) {
    std::string record = Vint(5) + Vint(kind) + Vint(0) + Vint(target.size()) + target;
    return Vint(record.size()) + record;
}

CraftedEntry LinkEntry(const std::string& name, unsigned kind, const std::string& target) {
    CraftedEntry e{name, "", 1};
    e.extra = Redirect(kind, target);
    return e;
}

TEST(RarHostile, LinksNeverLeadOutOfTheDestination) {
    struct Case {
        const char* what;
        std::vector<CraftedEntry> entries;
        bool plantLink;                     // dest/planted -> a folder outside, before extracting
        std::size_t refused;                // entries refused with a question
        std::vector<std::pair<std::string, std::string>> links;  // made: name => target
        std::vector<std::pair<std::string, std::string>> files;  // made: name => content
    } cases[] = {
        {"a link to .. followed by a file under its name",
         {LinkEntry("up", 1, ".."), {"up/evil.txt", "evil\n", 1}}, false, 1, {}, {{"up/evil.txt", "evil\n"}}},
        {"an absolute link followed by a file under its name",
         {LinkEntry("abs", 1, "/tmp"), {"abs/evil.txt", "evil\n", 1}}, false, 1, {}, {{"abs/evil.txt", "evil\n"}}},
        {"a link that climbs after a name",
         {LinkEntry("d/l", 1, "x/../../../out")}, false, 1, {}, {}},
        {"a link already on disk that leads outside", {{"planted/sub/evil.txt", "evil\n", 1}}, true, 1, {}, {}},
        {"a relative link that stays inside",
         {{"f.txt", "file\n", 1}, LinkEntry("d/l", 1, "../f.txt")}, false, 0, {{"d/l", "../f.txt"}},
         {{"f.txt", "file\n"}, {"d/l", "file\n"}}},
        {"a hard link to an entry extracted before it",
         {{"f.txt", "data\n", 1}, LinkEntry("h.txt", 4, "f.txt")}, false, 0, {}, {{"h.txt", "data\n"}}},
        {"a hard link to a name outside", {LinkEntry("h.txt", 4, "../../etc/passwd")}, false, 1, {}, {}},
        {"a hard link to an entry the archive does not hold", {LinkEntry("h.txt", 4, "none.txt")}, false, 1, {}, {}},
    };
    for (const Case& c : cases) {
        TempDir outer;
        const std::string dest = outer / "dest";
        MakeDirs(dest);
        MakeDirs(outer / "out");
        if (c.plantLink) {
            ASSERT_EQ(::symlink((outer / "out").c_str(), (dest + "/planted").c_str()), 0);
        }
        WriteFile(outer / "links.rar", Rar5Stored(c.entries));
        auto o = List(outer / "links.rar");
        EXPECT_EQ(o->archive->GetFileCount(), c.entries.size()) << c.what;
        o->fb.answer = WY_IDYES;  // go on without the refused entry
        o->Extract(dest);
        EXPECT_EQ(o->fb.questions.size(), c.refused) << c.what;
        for (const std::string& q : o->fb.questions) EXPECT_EQ(q.rfind("Cannot create file: ", 0), 0u) << q;
        // Outside: only the archive, the destination and an empty "out".
        for (auto& [name, digest] : TreeDigest(outer.path()))
            EXPECT_TRUE(name == "links.rar" || name == "out/" || name.rfind("dest/", 0) == 0) << c.what << ": " << name;
        for (const auto& [name, target] : c.links) {
            char buf[256] = {};
            ASSERT_GT(::readlink((dest + "/" + name).c_str(), buf, sizeof buf - 1), 0) << c.what;
            EXPECT_EQ(std::string(buf), target) << c.what;
        }
        for (const auto& [name, content] : c.files) EXPECT_EQ(ReadFile(dest + "/" + name), content) << c.what;
        // Refused links leave no link behind.
        for (const CraftedEntry& e : c.entries) {
            bool made = false;
            for (const auto& l : c.links) made = made || l.first == e.name;
            struct stat st {};
            if (!e.extra.empty() && !made && ::lstat((dest + "/" + e.name).c_str(), &st) == 0) {
                EXPECT_FALSE(S_ISLNK(st.st_mode)) << c.what;
            }
        }
    }
}

TEST(RarHostile, LinksThroughTheOutsideProgramStayInside) {
    // libarchive refuses a dictionary of 128 MiB, so everything from that
    // entry on goes through unar: its links and hostile names must meet the
    // same rules as ours.
    OwnSettings settings;
    TempDir outer;
    const std::string dest = outer / "dest";
    MakeDirs(dest);
    CraftedEntry big{"big.txt", "big\n", 1};
    big.compression = std::uint64_t{10} << 10;
    WriteFile(outer / "l.rar", Rar5Stored({{"f.txt", "file\n", 1}, big, LinkEntry("in", 1, "f.txt"),
                                           LinkEntry("up", 1, ".."), {"up/evil.txt", "evil\n", 1},
                                           {"../climb.txt", "climb\n", 1}}));
    auto o = List(outer / "l.rar");
    ASSERT_EQ(o->archive->GetFileCount(), 6u);
    o->fb.answer = WY_IDYES;
    o->Extract(dest);
    EXPECT_EQ(ReadFile(dest + "/f.txt"), "file\n");
    EXPECT_EQ(ReadFile(dest + "/big.txt"), "big\n");
    char buf[64] = {};
    ASSERT_GT(::readlink((dest + "/in").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), "f.txt");
    struct stat st {};
    EXPECT_FALSE(::lstat((dest + "/up").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    for (auto& [name, digest] : TreeDigest(outer.path()))
        EXPECT_TRUE(name == "l.rar" || (name.rfind("dest/", 0) == 0 && name.find(".corvane") == std::string::npos))
            << name;
}

TEST(RarHostile, TestChecksLinksAndFilesAlike) {
    // A hard link's header repeats the size of the file it names; the test
    // must not take the missing data for damage.
    TempDir dir;
    WriteFile(dir / "t.rar", Rar5Stored({{"f.txt", "data\n", 1}, LinkEntry("h.txt", 4, "f.txt"), LinkEntry("l", 1, "f.txt")}));
    auto o = List(dir / "t.rar");
    o->archive->Test();
    o->Commit();
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_FALSE(o->archive->IsError());
}

TEST(RarHostile, HugeDeclaredSizesEndWithAnError) {
    // Sizes no file can hold: the walk must neither wrap around nor trust
    // them for memory, and the entry must not pass as good.
    struct Case {
        const char* what;
        CraftedEntry entry;
    } cases[] = {
        {"data size wrapping to the start", {"w.txt", "wrap\n", 1, 0, 0, true}},
        {"data size of 2^62", {"d.txt", "data\n", 1, std::uint64_t{1} << 62, 0, false}},
        {"unpacked size of 2^62", {"u.txt", "unpacked\n", 1, 0, std::uint64_t{1} << 62, false}},
    };
    for (const Case& c : cases) {
        TempDir dir, dest;
        WriteFile(dir / "huge.rar", Rar5Stored({{"first.txt", "first\n", 1}, c.entry}));
        auto o = List(dir / "huge.rar");
        EXPECT_LE(o->archive->GetFileCount(), 2u) << c.what;
        const bool listingFailed = o->archive->IsError() != 0;
        o->Extract(dest.path());
        EXPECT_TRUE(listingFailed || o->archive->IsError()) << c.what;
        EXPECT_EQ(ReadFile(dest / "first.txt"), "first\n") << c.what;
        EXPECT_FALSE(Exists(dest / c.entry.name)) << c.what;
    }
}

TEST(RarHostile, TruncatedArchivesEndWithAnError) {
    // Cut points inside an entry's data and inside a file header, in both
    // block layouts; the entries before the cut still come out whole.
    struct Case {
        const char* fixture;
        std::size_t cut;
        const char* cutEntry;        // must not be left as if whole
        std::vector<Entry> intact;   // complete before the cut
    } cases[] = {
        {"rarfile/rar3-subdirs.rar", 148, "sub/with space/long fn.txt", {{"sub/dir2/file2.txt", 6, "C904A4C7"}}},
        {"rarfile/rar3-subdirs.rar", 190, "sub/üȵĩöḋè/file.txt",
         {{"sub/dir2/file2.txt", 6, "C904A4C7"}, {"sub/with space/long fn.txt", 8, "71B7247D"}}},
        {"rarfile/rar5-subdirs.rar", 148, "sub/with space/long fn.txt", {{"sub/dir2/file2.txt", 6, "C904A4C7"}}},
        {"rarfile/rar5-subdirs.rar", 180, "sub/üȵĩöḋè/file.txt",
         {{"sub/dir2/file2.txt", 6, "C904A4C7"}, {"sub/with space/long fn.txt", 8, "71B7247D"}}},
        {"libarchive/test_read_format_rar5_compressed.rar", 250, "test.bin", {}},
        {"libarchive/test_read_format_rar5_compressed.rar", 40, "test.bin", {}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.fixture) + " cut at " + std::to_string(c.cut);
        TempDir dir, dest;
        std::string data = ReadFile(Fixture(std::string("rar/") + c.fixture));
        ASSERT_LT(c.cut, data.size());
        WriteFile(dir / "cut.rar", data.substr(0, c.cut));
        auto o = List(dir / "cut.rar");
        const bool listingFailed = o->archive->IsError() != 0;
        o->Extract(dest.path());  // "corrupt, continue?" answered No
        EXPECT_FALSE(o->fb.errors.empty() && o->fb.questions.empty()) << what;
        // With nothing listed there is nothing to extract: the listing must
        // have failed then.
        EXPECT_TRUE(listingFailed || o->archive->IsError()) << what;
        if (o->archive->GetFileCount() == 0) {
            EXPECT_TRUE(listingFailed) << what;
        }
        EXPECT_FALSE(Exists(dest / c.cutEntry)) << what;
        for (const Entry& e : c.intact) EXPECT_EQ(CrcOf(dest / e.name), e.crc) << what << " " << e.name;
    }
}

// ---- volume naming ----

TEST(RarLayer, VolumeNames) {
    struct Case {
        const char* path;
        const char* first;
        const char* next;
    } cases[] = {
        {"d/a.part3.rar", "d/a.part1.rar", "d/a.part4.rar"},
        {"a.part09.rar", "a.part01.rar", "a.part10.rar"},
        {"a.part9.rar", "a.part1.rar", "a.part10.rar"},
        {"a.r01", "a.rar", "a.r02"},
        {"A.R05", "A.RAR", "A.R06"},
        {"a.rar", "a.rar", "a.r00"},
        {"a.r99", "a.rar", "a.s00"},
        {"x.part/b.rar", "x.part/b.rar", "x.part/b.r00"},
        {"a.PART2.RAR", "a.PART1.RAR", "a.PART3.RAR"},
        {"a.part99.rar", "a.part01.rar", "a.part100.rar"},
        {"a.part.rar", "a.part.rar", "a.part.r00"},   // no number: the older naming
        {"part1.rar", "part1.rar", "part1.r00"},      // nothing before ".part"
        {"A.R99", "A.RAR", "A.S00"},
        {"a.r0x", "a.r0x", "a.r0x.r00"},             // not a volume name at all
        {"notes", "notes", "notes.r00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rarlayer::FirstVolumeName(c.path), c.first) << c.path;
        EXPECT_EQ(rarlayer::NextVolumeName(c.path), c.next) << c.path;
    }
}

TEST(RarLayer, OutsideProgramOutputIsReadSafely) {
    // lsar's JSON: escapes (surrogate pairs included), 64-bit numbers.
    WYJson doc;
    ASSERT_TRUE(WY_ParseJson(R"({"name": "a\u00b3\ud83d\ude00\"b", "size": 18446744073709551615,
                                 "dir": true, "list": [1, {}], "none": null})",
                             doc));
    EXPECT_EQ(doc.Get("name")->text, "a\u00b3\U0001F600\"b");
    EXPECT_EQ(doc.Get("size")->AsU64(), 18446744073709551615ull);
    EXPECT_TRUE(doc.Get("dir")->IsTrue());
    EXPECT_EQ(doc.Get("list")->items.size(), 2u);
    EXPECT_EQ(doc.Get("missing"), nullptr);
    // Damaged or hostile output is refused, never a crash.
    for (const std::string& bad : {std::string(R"({"a":)"), std::string("[1,]"), std::string(R"("\x")"),
                                   std::string(R"("\u12")"), std::string(100000, '['), std::string("{} extra")}) {
        EXPECT_FALSE(WY_ParseJson(bad, doc)) << bad.substr(0, 20);
    }
    // Dates with their zone.
    std::int64_t t = 0;
    ASSERT_TRUE(WY_ParseLsarDate("2010-11-02 10:03:24 +0000", t));
    EXPECT_EQ(t, 1288692204);
    ASSERT_TRUE(WY_ParseLsarDate("2010-11-02 11:03:24 +0100", t));
    EXPECT_EQ(t, 1288692204);
    EXPECT_FALSE(WY_ParseLsarDate("yesterday", t));
}

}  // namespace
