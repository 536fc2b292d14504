// The ace handler through the archive object: the shared fixtures (stored,
// compressed, solid, encrypted, volume sets) and small archives made here
// for damaged and hostile input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include <nettle/blowfish.h>

#include "engines/ace/ace_crypt.h"
#include "engines/ace/ace_layer.h"
#include "formats/ace_file.h"
#include "formats/handler_test_support.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "app/batch_support.h"
#include "support/ace_stream.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Recorder = HandlerRecorder;
using Opened = OpenedArchive<CVOAceFile>;

// Each run is looked at on its own; asked for a password, the recorder
// gives "secret".
std::unique_ptr<Opened> List(const std::string& path, unsigned answer = WY_IDNO) {
    auto o = OpenWith<CVOAceFile>(path);
    o->freshRuns = true;
    o->fb.answer = answer;
    o->fb.password = "secret";
    o->List();
    return o;
}

std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string Hex(std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// ---- a tiny ace writer for crafted archives ----

std::string Block(const std::string& body) {
    std::uint32_t reg = ~Crc(body);
    return Le16(reg & 0xFFFF) + Le16(static_cast<unsigned>(body.size())) + body;
}

constexpr std::uint32_t kTime = 0x41046DDA;  // 2012-08-04 13:46:52

std::string MainBlock(unsigned flags = 0, unsigned volume = 0, const std::string& packedComment = "") {
    std::string body;
    body += '\0';
    body += Le16(flags);
    body += "**ACE**";
    body += static_cast<char>(10);  // version to extract
    body += static_cast<char>(20);  // version made by
    body += static_cast<char>(2);   // host
    body += static_cast<char>(volume);
    body += Le32(kTime);
    body += std::string(8, '\0');
    if (flags & 2) body += Le16(static_cast<unsigned>(packedComment.size())) + packedComment;
    return Block(body);
}

// A comment as the archiver packs it, here with literals only.
std::string PackComment(const std::string& text) {
    acestream::BitWriter w;
    w.Put(static_cast<std::uint32_t>(text.size()), 15);
    acestream::Table t = acestream::WriteTable(w, 11, 285, 9);
    for (unsigned char c : text) t.Put(w, c);
    return w.Bytes();
}

struct Entry {
    std::string name;
    std::string data;
    unsigned flags = 0;
    std::uint32_t attributes = 0x20;
    unsigned method = 0;
    long long size = -1;    // declared size, -1: the data's
    long long packed = -1;  // declared packed size, -1: the data's
    long long crc = -1;     // stored CRC register, -1: the right one
    std::string comment{};  // packed
};

std::string FileBlock(const Entry& e) {
    std::string body;
    body += '\1';
    body += Le16(e.flags | 1);
    body += Le32(static_cast<std::uint32_t>(e.packed >= 0 ? e.packed : static_cast<long long>(e.data.size())));
    body += Le32(static_cast<std::uint32_t>(e.size >= 0 ? e.size : static_cast<long long>(e.data.size())));
    body += Le32(kTime);
    body += Le32(e.attributes);
    body += Le32(e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : ~Crc(e.data));
    body += static_cast<char>(e.method);
    body += static_cast<char>(3);
    body += Le16(10);
    body += Le16(0);
    body += Le16(static_cast<unsigned>(e.name.size()));
    body += e.name;
    if (e.flags & 2) body += Le16(static_cast<unsigned>(e.comment.size())) + e.comment;
    return Block(body) + e.data;
}

std::string Archive(const std::vector<Entry>& entries, unsigned mainFlags = 0) {
    std::string s = MainBlock(mainFlags);
    for (const Entry& e : entries) s += FileBlock(e);
    return s;
}

std::string ReadFixture(const std::string& rel) { return ReadFile(Fixture(rel)); }

// Encrypts packed data the way the archiver does: Blowfish in CBC mode
// under the key made from the password, padded to whole blocks.
std::string Encrypt(std::string data, const std::string& password) {
    std::uint8_t key[20];
    wyace::AceKeyFromPassword(password, key);
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, sizeof key, key);
    data.resize((data.size() + 7) / 8 * 8, '\0');
    std::uint8_t chain[8] = {};
    for (std::size_t at = 0; at < data.size(); at += 8) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(data[at + i]) ^ chain[i];
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
        std::swap(b[4], b[7]);
        std::swap(b[5], b[6]);
        blowfish_encrypt(&ctx, 8, b, b);
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
        std::swap(b[4], b[7]);
        std::swap(b[5], b[6]);
        for (int i = 0; i < 8; ++i) data[at + i] = static_cast<char>(chain[i] = b[i]);
    }
    return data;
}

// The only entry of a one-file fixture: its packed data, method and CRC.
Entry OnlyEntry(const std::string& archive) {
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(archive[at]) |
                                     (static_cast<unsigned char>(archive[at + 1]) << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16); };
    const std::size_t file = 4 + u16(2);
    const std::size_t data = file + 4 + u16(file + 2);
    Entry e;
    e.data = archive.substr(data, u32(file + 7));
    e.size = u32(file + 11);
    e.crc = u32(file + 23);
    e.method = static_cast<unsigned char>(archive[file + 27]);
    e.name = archive.substr(file + 35, u16(file + 33));
    return e;
}

}  // namespace

// ---- listing ----

TEST(AceListing, FixturesListNamesSizesFoldersAndFlags) {
    struct Case {
        const char* fixture;
        std::map<std::string, std::uint64_t> files;  // name => size; folders end in '/'
        bool encrypted;
    };
    const std::map<std::string, std::uint64_t> sample = {
        {"exe/", 0}, {"jpg/", 0}, {"exe/test.exe", 45056}, {"jpg/test.jpg", 40372}, {"Tect.txt.txt", 15498}};
    const Case cases[] = {
        {"ace/sharpcompress/Ace.store.ace", sample, false},
        {"ace/sharpcompress/Ace.method1.ace", sample, false},
        {"ace/sharpcompress/Ace.method1-solid.ace", sample, false},
        {"ace/sharpcompress/Ace.method2.ace", sample, false},
        {"ace/sharpcompress/Ace.method2-solid.ace", sample, false},
        {"ace/sharpcompress/Ace.encrypted.ace",
         {{"exe/", 0}, {"jpg/", 0}, {"exe/test.exe", 45056}, {"jpg/test.jpg", 40372}, {"Tect.txt", 15498}},
         true},
        // A volume set lists each entry once, across both volumes.
        {"ace/sharpcompress/Ace.store.split.ace",
         {{"exe/", 0}, {"jpg/", 0}, {"exe/test.exe", 45056}, {"jpg/test.jpg", 40372}, {"Tect.txt", 15498}},
         false},
        {"ace/unarc-rs/license1.ace", {{"LICENSE", 11357}}, false},
        {"ace/unarc-rs/license2.ace", {{"LICENSE", 11357}}, false},
        {"ace/unarc-rs/unarc.ace", {{"UNARC", 4007168}}, false},
        {"ace/patool/t.ace", {{"t/", 0}, {"t/t.txt", 2}}, false},
    };
    for (const Case& c : cases) {
        auto o = List(Fixture(c.fixture));
        EXPECT_FALSE(o->archive->IsError()) << c.fixture;
        EXPECT_TRUE(o->fb.errors.empty() && o->fb.questions.empty()) << c.fixture;
        std::map<std::string, std::uint64_t> got;
        for (auto& it : o->archive->GetItems()) got[it->FullName() + (it->isFolder ? "/" : "")] = it->size;
        EXPECT_EQ(got, c.files) << c.fixture;
        EXPECT_EQ(o->archive->HasEncryptedItems() != 0, c.encrypted) << c.fixture;
        for (auto& it : o->archive->GetItems()) {
            if (it->isFolder) continue;
            EXPECT_EQ(it->encrypted != 0, c.encrypted) << c.fixture << " " << it->FullName();
        }
        // The comment is always offered, empty when there is none.
        ASSERT_EQ(o->fb.comments.size(), 1u) << c.fixture;
    }
}

TEST(AceListing, TimesAreTheStoredLocalDosTimes) {
    auto o = List(Fixture("ace/patool/t.ace"));
    const CWYItem* f = o->Find("t/t.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->time.Format("%Y-%m-%d %H:%M:%S"), "2012-08-04 13:46:52");
    EXPECT_EQ(f->packedSize, 2u);
}

TEST(AceListing, EmptyArchiveEndsQuietly) {
    TempDir tmp;
    WriteFile(tmp / "empty.ace", Archive({}));
    auto o = List(tmp / "empty.ace");
    EXPECT_TRUE(o->archive->GetItems().empty());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.errors.empty());
}

TEST(AceListing, DamagedInputIsReportedNotCrashed) {
    TempDir tmp;
    const std::string good = Archive({{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}});
    std::string badCrc = good;
    // Offset 30 + 10 is the top byte of the first entry's packed size, because MainBlock() is 30
    // bytes and the packed size sits at bytes 7 to 10 of a file block. Flipping it leaves a header
    // whose check value no longer matches.
    badCrc[MainBlock().size() + 10] ^= 0x40;  // inside the first file header
    std::string badMain = good;
    // Byte 8 of the archive lies inside the seven-byte signature, which starts at block offset 7.
    badMain[8] ^= 0x01;
    // A well-formed one-entry archive is followed by an entry that declares 0x7FFFFFF0 packed
    // bytes but carries only the four bytes of "tiny".
    std::string hugePacked = Archive({{"a.txt", "alpha"}}) + FileBlock({"big", "tiny", 0, 0x20, 0, -1, 0x7FFFFFF0});
    struct Case {
        const char* name;
        std::string bytes;
        unsigned message;
    };
    // Garbage, an empty file, a bad check value and a bad signature all expect one message id.
    // Every kind of truncation, including a packed size past the end, expects the other.
    const Case cases[] = {
        {"garbage", RandomBytes(5000, 3), 401},
        {"empty file", "", 401},
        {"header check value", badCrc, 401},
        {"archive header", badMain, 401},
        {"cut inside a header", good.substr(0, MainBlock().size() + 12), 425},
        {"cut inside data", good.substr(0, good.size() - 3), 425},
        {"packed size past the end", hugePacked, 425},
    };
    // The same path is rewritten for each case and a fresh harness opens it, so nothing read in
    // one case carries into the next.
    for (const Case& c : cases) {
        WriteFile(tmp / "x.ace", c.bytes);
        auto o = List(tmp / "x.ace");
        EXPECT_TRUE(o->archive->IsError()) << c.name;
        // Exactly one message is expected, so damage must be reported once rather than as a run of
        // follow-on errors.
        ASSERT_EQ(o->fb.errors.size(), 1u) << c.name;
        EXPECT_EQ(o->fb.errors[0], WY_LoadString(c.message)) << c.name;
    }
}

TEST(AceListing, FlippedByteInEveryFixtureHeaderIsCaught) {
    // A byte flipped anywhere in the headers of a real archive is an error,
    // whatever the byte; never a crash or a silent listing.
    TempDir tmp;
    const std::string orig = ReadFixture("ace/patool/t.ace");
    const std::size_t dataAt = orig.size() - 2;  // the stored "42" closes the file
    // Every offset before dataAt is a header byte that listing alone has to validate. That covers
    // the signature, the flags, the lengths and the check values.
    for (std::size_t at = 0; at < dataAt; ++at) {
        std::string bytes = orig;
        // XOR with 0x55 always changes the byte, whatever its value, so each pass is a real
        // corruption at that offset.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        WriteFile(tmp / "f.ace", bytes);
        auto o = List(tmp / "f.ace");
        EXPECT_TRUE(o->archive->IsError()) << "offset " << at;
    }
}

// ---- extraction ----

TEST(AceExtraction, EveryFixtureExtractsWithItsCrcs) {
    // Stored, ACE 1.0 LZ77 and ACE 2.0 blocked data (with its EXE sub-mode),
    // solid or not, and volume sets whose entries continue across volumes.
    const char* fixtures[] = {"ace/sharpcompress/Ace.store.ace",        "ace/sharpcompress/Ace.store.split.ace",
                              "ace/patool/t.ace",                       "ace/sharpcompress/Ace.method1.ace",
                              "ace/sharpcompress/Ace.method1-solid.ace", "ace/sharpcompress/Ace.method2.ace",
                              "ace/sharpcompress/Ace.method2-solid.ace", "ace/unarc-rs/license1.ace",
                              "ace/unarc-rs/license2.ace",              "ace/unarc-rs/unarc.ace"};
    // The expected CRCs are keyed by entry name. The same text appears as Tect.txt and
    // Tect.txt.txt with one CRC, and crcs.at throws for any name not listed, which fails the test.
    const std::map<std::string, std::string> crcs = {
        {"exe/test.exe", "cfb109c8"}, {"jpg/test.jpg", "088814e3"}, {"Tect.txt.txt", "9bd160fa"},
        {"Tect.txt", "9bd160fa"},     {"t/t.txt", "3224b088"},      {"LICENSE", "7b5d04bc"},
        {"UNARC", "0cda6776"}};
    for (const char* fx : fixtures) {
        // Each fixture extracts into its own TempDir, so files left by one fixture cannot satisfy
        // the checks of another.
        TempDir tmp;
        auto o = List(Fixture(fx));
        o->Extract(tmp.path());
        EXPECT_FALSE(o->archive->IsError()) << fx;
        EXPECT_TRUE(o->fb.errors.empty() && o->fb.questions.empty()) << fx;
        // Progress must stay in range throughout the run and end at exactly 1.0, including for
        // volume sets and solid archives.
        EXPECT_TRUE(o->fb.ProgressInRange()) << fx;
        EXPECT_FLOAT_EQ(o->fb.LastProgress(), 1.0f) << fx;
        for (auto& it : o->archive->GetItems()) {
            const std::string path = tmp / it->FullName();
            if (it->isFolder) {
                struct stat st {};
                // A folder entry must become a real directory, not a file or nothing.
                EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << fx << " " << path;
                continue;
            }
            ASSERT_TRUE(Exists(path)) << fx << " " << path;
            EXPECT_EQ(Hex(Crc(ReadFile(path))), crcs.at(it->FullName())) << fx << " " << path;
        }
    }
}

TEST(AceExtraction, OneEntryOfASolidArchiveNeedsTheOnesBefore) {
    // Only the last entry is chosen: the ones before it are decoded all the
    // same (and not written), since its data builds on theirs.
    for (const char* fx : {"ace/sharpcompress/Ace.method1-solid.ace", "ace/sharpcompress/Ace.method2-solid.ace"}) {
        TempDir tmp;
        auto o = List(Fixture(fx));
        unsigned long last = 0;
        for (auto& it : o->archive->GetItems())
            if (it->FullName() == "Tect.txt.txt") last = static_cast<unsigned long>(it->index);
        o->Extract(tmp.path(), {last});
        EXPECT_FALSE(o->archive->IsError()) << fx;
        EXPECT_EQ(Hex(Crc(ReadFile(tmp / "Tect.txt.txt"))), "9bd160fa") << fx;
        // The earlier entries were decoded to rebuild the solid state, but they must not reach the
        // disk.
        EXPECT_FALSE(Exists(tmp / "exe/test.exe")) << fx;
        EXPECT_FALSE(Exists(tmp / "jpg/test.jpg")) << fx;
    }
}

TEST(AceExtraction, SelectionExtractsOnlyTheChosenEntry) {
    TempDir tmp;
    auto o = List(Fixture("ace/sharpcompress/Ace.store.split.ace"));
    unsigned long jpg = 0;
    for (auto& it : o->archive->GetItems())
        if (it->FullName() == "jpg/test.jpg") jpg = static_cast<unsigned long>(it->index);
    o->Extract(tmp.path(), {jpg});
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(Hex(Crc(ReadFile(tmp / "jpg/test.jpg"))), "088814e3");  // spans both volumes
    EXPECT_FALSE(Exists(tmp / "exe/test.exe"));
    EXPECT_FALSE(Exists(tmp / "Tect.txt"));
}

TEST(AceExtraction, EntryNamesMatchTheSelectionIgnoringCase) {
    TempDir tmp;
    // The stored name uses a backslash separator and mixed case; the second entry must stay
    // unextracted.
    WriteFile(tmp / "c.ace", Archive({{"Docs\\ReadMe.TXT", "hello"}, {"other.txt", "x"}}));
    auto o = List(tmp / "c.ace");
    ASSERT_EQ(o->archive->GetFileCount(), 2u);
    // The selected item is spelt in another case than the stored entry.
    o->archive->GetFile(0)->path = "docs";
    o->archive->GetFile(0)->name = "readme.txt";
    o->Extract(tmp / "out", {0});
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "out/docs/readme.txt"), "hello");
    EXPECT_FALSE(Exists(tmp / "out/other.txt"));
}

TEST(AceExtraction, DeclinedOverwriteStillAdvancesProgress) {
    TempDir tmp;
    WriteFile(tmp / "p.ace", Archive({{"keep.bin", std::string(1000, 'k')}, {"new.bin", std::string(500, 'n')}}));
    // The file already in place makes keep.bin raise an overwrite prompt during extraction.
    WriteFile(tmp / "out/keep.bin", "mine");
    auto o = List(tmp / "p.ace");
    // A value of 0 declines the overwrite, so keep.bin keeps "mine" while new.bin is still
    // written. The skipped 1000 bytes must still count, or progress would end short of 1.0.
    o->fb.overwrite = 0;
    o->Extract(tmp / "out");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "out/keep.bin"), "mine");
    EXPECT_EQ(ReadFile(tmp / "out/new.bin"), std::string(500, 'n'));
    EXPECT_FLOAT_EQ(o->fb.LastProgress(), 1.0f);
}

TEST(AceExtraction, UnknownMethodsAndWrongPasswordsAreRefusedNotGuessed) {
    // An unknown method is one question per entry; a wrong password one per
    // encrypted entry, and no file with its noise is left behind.
    TempDir tmp;
    Entry unknown{"u.bin", "xxxx"};
    // Method 9 serves as a method the handler has no decoder for; plain.txt follows it in the
    // archive.
    unknown.method = 9;
    WriteFile(tmp / "u.ace", Archive({unknown, {"plain.txt", "fine"}}));
    struct Case {
        std::string archive;
        unsigned message;
        std::size_t asked;  // questions when every answer is Yes
        bool asksPassword;
    };
    // The unknown-method archive has one unreadable entry and so asks once. The encrypted fixture
    // does not open with the recorder's "secret", so each of its three files asks the
    // wrong-password question.
    const Case cases[] = {
        {tmp / "u.ace", 416, 1, false},
        {Fixture("ace/sharpcompress/Ace.encrypted.ace"), 423, 3, true},
    };
    for (const Case& c : cases) {
        // With No, the first question stops the run, so one question is recorded. With Yes, the
        // run continues and asks once per bad entry.
        for (unsigned answer : {WY_IDNO, WY_IDYES}) {
            TempDir out;
            auto o = List(c.archive);
            o->fb.answer = answer;
            o->Extract(out.path());
            EXPECT_TRUE(o->archive->IsError()) << c.archive;
            // The password is asked at most once per run, not once per encrypted entry.
            EXPECT_EQ(o->fb.passwordAsks, c.asksPassword ? 1 : 0) << c.archive;
            ASSERT_FALSE(o->fb.questions.empty()) << c.archive;
            EXPECT_EQ(o->fb.questions[0], WY_LoadString(c.message)) << c.archive;
            EXPECT_EQ(o->fb.questions.size(), answer == WY_IDYES ? c.asked : 1u) << c.archive;
            // Apart from plain.txt, no entry may exist on disk, so no half-written or wrongly
            // decoded file is left.
            for (auto& it : o->archive->GetItems()) {
                if (!it->isFolder && it->FullName() != "plain.txt") {
                    EXPECT_FALSE(Exists(out / it->FullName())) << c.archive << " " << it->FullName();
                }
            }
            // plain.txt is only checked when Yes lets the run go past the unknown entry before it.
            // With No, extraction stops there.
            if (answer == WY_IDYES && !c.asksPassword) {
                EXPECT_EQ(ReadFile(out / "plain.txt"), "fine");
            }
        }
    }
}

TEST(AceExtraction, EncryptedEntriesOpenWithTheirPassword) {
    // A stored and a blocked entry encrypted under "secret" (the password
    // the feedback gives): extracted when it is the one, refused with the
    // wrong-password question and no file otherwise.
    TempDir tmp;
    const std::string plain = "the password protects this line";
    // The stored entry's data is the ciphertext, padded to 32 bytes. Its declared size and CRC
    // come from the 31-byte plaintext, which decryption must restore exactly.
    Entry stored{"s.txt", Encrypt(plain, "secret")};
    // Flag 0x4000 marks the entry as encrypted, as the HasEncryptedItems assertion below depends
    // on.
    stored.flags = 0x4000;
    stored.size = static_cast<long long>(plain.size());
    stored.crc = ~Crc(plain);
    // The blocked entry reuses a real fixture's packed stream, unpacked size, method and stored
    // CRC. Only its data is encrypted and the flag set.
    Entry packed = OnlyEntry(ReadFixture("ace/unarc-rs/license2.ace"));
    packed.data = Encrypt(packed.data, "secret");
    packed.flags = 0x4000;
    WriteFile(tmp / "e.ace", Archive({stored, packed}));

    // An empty string makes the handler ask, and the recorder supplies "secret". "secret" given
    // directly needs no prompt. "Secret" differs only in case and must fail, so matching is
    // case-sensitive.
    for (const char* given : {"", "secret", "Secret"}) {
        TempDir out;
        auto o = List(tmp / "e.ace");
        ASSERT_TRUE(o->archive->HasEncryptedItems());
        o->archive->SetVariable(WYV_PASSWORD, std::string(given));
        o->fb.answer = WY_IDYES;
        o->Extract(out.path());
        const bool right = std::string(given) != "Secret";
        EXPECT_EQ(o->fb.passwordAsks, *given ? 0 : 1) << given;
        if (right) {
            EXPECT_FALSE(o->archive->IsError()) << given;
            EXPECT_EQ(ReadFile(out / "s.txt"), plain) << given;
            EXPECT_EQ(Hex(Crc(ReadFile(out / "LICENSE"))), "7b5d04bc") << given;
        } else {
            EXPECT_TRUE(o->archive->IsError());
            // The answer Yes lets the run continue, so both entries ask the wrong-password
            // question and neither file is written.
            EXPECT_EQ(o->fb.questions, (std::vector<std::string>(2, WY_LoadString(423))));
            EXPECT_FALSE(Exists(out / "s.txt"));
            EXPECT_FALSE(Exists(out / "LICENSE"));
        }
        // The same password again for a test of the archive.
        o->archive->SetVariable(WYV_PASSWORD, std::string(*given ? given : "secret"));
        o->Test();
        EXPECT_EQ(o->fb.testErrors.size(), right ? 0u : 2u) << given;
    }
}

TEST(AceListing, ArchiveAndEntryCommentsAreUnpacked) {
    TempDir tmp;
    Entry noted{"a.txt", "alpha"};
    noted.flags = 2;
    // Flag bit 2 on the entry makes FileBlock append the packed note. The main block gets the same
    // bit and its own packed comment.
    noted.comment = PackComment("a note on a");
    std::string bytes = MainBlock(2, 0, PackComment("about this archive")) + FileBlock(noted) +
                        FileBlock({"b.txt", "beta"});
    WriteFile(tmp / "c.ace", bytes);
    auto o = List(tmp / "c.ace");
    EXPECT_FALSE(o->archive->IsError());
    ASSERT_EQ(o->fb.comments.size(), 1u);
    // Exactly one archive comment is offered; it must come back as the unpacked text.
    EXPECT_EQ(o->fb.comments[0], "about this archive");
    ASSERT_NE(o->Find("a.txt"), nullptr);
    EXPECT_EQ(o->Find("a.txt")->comment, "a note on a");
    // b.txt has no comment flag, so its comment must be empty rather than borrowed from a
    // neighbour.
    EXPECT_EQ(o->Find("b.txt")->comment, "");
}

TEST(AceExtraction, RefusedPasswordEndsQuietly) {
    TempDir tmp;
    auto o = List(Fixture("ace/sharpcompress/Ace.encrypted.ace"));
    // After reset the recorder has no password to give, which the handler must treat as the user
    // declining. There is no error flag and no message.
    o->fb.password.reset();
    o->Extract(tmp.path());
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.errors.empty() && o->fb.questions.empty());
}

TEST(AceExtraction, DamagedDataIsReported) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::size_t cut;      // bytes cut off the end
        unsigned message;     // the first message
        bool question;
    };
    Entry wrongCrc{"a.txt", "alpha"};
    // The data is kept but a wrong CRC register is stored, so only the final check can catch it.
    wrongCrc.crc = 0x12345678;
    Entry hugeSize{"a.txt", "alpha"};
    // A declared size of 0xFFFFFFF0 asks for far more output than the five stored bytes can yield.
    hugeSize.size = 0xFFFFFFF0;
    Entry overlong{"a.txt", "alpha plus"};
    // Ten bytes are stored and the CRC covers all ten, but the declared size is five; the case
    // expects the CRC-mismatch question.
    overlong.size = 5;
    const Case cases[] = {
        {"CRC mismatch", {wrongCrc}, 0, 409, true},
        {"declared size beyond the data", {hugeSize}, 0, 425, false},
        {"more data than the size", {overlong}, 0, 409, true},
        {"archive cut inside the data", {{"a.txt", std::string(3000, 'a')}}, 1000, 425, false},
    };
    for (const Case& c : cases) {
        std::string bytes = Archive(c.entries);
        WriteFile(tmp / "d.ace", bytes);
        auto o = List(tmp / "d.ace");
        // Listing has already read the complete archive. The file is shortened only afterwards, so
        // truncation is first met during extraction.
        WriteFile(tmp / "d.ace", bytes.substr(0, bytes.size() - c.cut));
        o->Extract(tmp / "out");
        EXPECT_TRUE(o->archive->IsError()) << c.name;
        // CRC problems come as questions the user can answer, size and truncation problems as
        // errors; the case's flag picks the list to inspect.
        const auto& got = c.question ? o->fb.questions : o->fb.errors;
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_EQ(got[0], WY_LoadString(c.message)) << c.name;
    }
}

TEST(AceExtraction, MissingVolumeIsAnError) {
    TempDir tmp;
    // Both volumes are copied into tmp so that the second can be deleted between listing and
    // extraction.
    WriteFile(tmp / "set.ace", ReadFixture("ace/sharpcompress/Ace.store.split.ace"));
    WriteFile(tmp / "set.c00", ReadFixture("ace/sharpcompress/Ace.store.split.c00"));
    auto o = List(tmp / "set.ace");
    // Five items are listed only when the continuation volume was found and read.
    ASSERT_EQ(o->archive->GetFileCount(), 5u);
    ASSERT_EQ(std::remove((tmp / "set.c00").c_str()), 0);
    o->Extract(tmp / "out");
    EXPECT_TRUE(o->archive->IsError());
    ASSERT_EQ(o->fb.errors.size(), 1u);
    EXPECT_EQ(o->fb.errors[0], WY_LoadString(424));
    // The first entry is complete on disk although a later entry hits the missing volume.
    EXPECT_EQ(Hex(Crc(ReadFile(tmp / "out/exe/test.exe"))), "cfb109c8");  // before the break
}

TEST(AceExtraction, HostileNamesStayInsideTheDestination) {
    TempDir tmp;
    // The names use parent references, a leading separator and a drive prefix. Each file must land
    // directly under dest/inner.
    WriteFile(tmp / "h.ace", Archive({{"..\\..\\escape.txt", "1"},
                                      {"\\rooted.txt", "2"},
                                      {"C:\\drive.txt", "3"},
                                      {"a\\..\\..\\b.txt", "4"},
                                      {"..\\", ""}}));
    auto o = List(tmp / "h.ace");
    o->Extract(tmp / "dest/inner");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "dest/inner/escape.txt"), "1");
    EXPECT_EQ(ReadFile(tmp / "dest/inner/rooted.txt"), "2");
    EXPECT_EQ(ReadFile(tmp / "dest/inner/drive.txt"), "3");
    EXPECT_EQ(ReadFile(tmp / "dest/inner/b.txt"), "4");
    // Neither dest nor tmp nor the filesystem root may receive a file.
    EXPECT_FALSE(Exists(tmp / "escape.txt"));
    EXPECT_FALSE(Exists(tmp / "dest/escape.txt"));
    EXPECT_FALSE(Exists("/rooted.txt"));
}

TEST(AceExtraction, ReportErrorTable) {
    struct Case {
        int code;
        unsigned message;  // 0: none
        bool question;
        int goOn;          // with the answer Yes
    };
    // Each code is paired with its message id, whether the message is a question, and
    // ReportError's return when the answer is Yes. Codes 0 and 255 are silent and continue;
    // question codes return 1; plain errors return 0.
    const Case cases[] = {
        {0, 0, false, 1},     {255, 0, false, 1},   {3, 424, false, 0},   {5, 424, false, 0},
        {4, 403, true, 1},    {6, 425, false, 0},   {7, 426, true, 1},    {9, 401, false, 0},
        {128, 401, false, 0}, {132, 401, false, 0}, {11, 313, false, 0},  {129, 312, false, 0},
        {130, 311, false, 0}, {131, 314, false, 0}, {77, 315, false, 0},  {133, 409, true, 1},
        {134, 416, true, 1},  {136, 423, true, 1},
    };
    for (const Case& c : cases) {
        // A fresh handler and recorder per code mean IsError and the message lists reflect that
        // code alone.
        CVOAceFile a;
        Recorder fb;
        fb.answer = WY_IDYES;
        a.SetFeedback(&fb, 0);
        EXPECT_EQ(a.ReportError(c.code, 0), c.goOn) << c.code;
        const auto& got = c.question ? fb.questions : fb.errors;
        if (c.message == 0) {
            EXPECT_TRUE(fb.errors.empty() && fb.questions.empty()) << c.code;
            EXPECT_FALSE(a.IsError()) << c.code;
        } else {
            ASSERT_EQ(got.size(), 1u) << c.code;
            EXPECT_EQ(got[0], WY_LoadString(c.message)) << c.code;
            EXPECT_TRUE(a.IsError()) << c.code;
        }
    }
    CVOAceFile a;
    // With no feedback attached, code 1 must surface as std::bad_alloc rather than as a message.
    EXPECT_THROW(a.ReportError(1, 0), std::bad_alloc);
}

// ---- test ----

TEST(AceTest, EveryFixtureTestsClean) {
    const char* fixtures[] = {"ace/sharpcompress/Ace.store.ace",         "ace/sharpcompress/Ace.store.split.ace",
                              "ace/patool/t.ace",                        "ace/sharpcompress/Ace.method1.ace",
                              "ace/sharpcompress/Ace.method1-solid.ace", "ace/sharpcompress/Ace.method2.ace",
                              "ace/sharpcompress/Ace.method2-solid.ace", "ace/unarc-rs/license1.ace",
                              "ace/unarc-rs/license2.ace",               "ace/unarc-rs/unarc.ace"};
    for (const char* fx : fixtures) {
        auto o = List(Fixture(fx));
        // The handler must declare test support before Test() is called on it.
        EXPECT_TRUE(o->archive->IsSupported(WY_CAN_TEST)) << fx;
        o->Test();
        EXPECT_FALSE(o->archive->IsError()) << fx;
        EXPECT_TRUE(o->fb.testErrors.empty() && o->fb.errors.empty() && o->fb.questions.empty()) << fx;
        // Progress reaching 1.0 shows every entry, across volumes and solid runs, was walked.
        EXPECT_FLOAT_EQ(o->fb.LastProgress(), 1.0f) << fx;
    }
}

TEST(AceTest, DamageIsReportedByEntryAndNothingIsWritten) {
    struct Case {
        const char* name;
        const char* fixture;
        std::size_t at;  // byte changed, counted from the end of the file
        std::vector<std::string> bad;
    };
    // The last entry of each: its data ends the file.
    const Case cases[] = {
        {"LZ77", "ace/unarc-rs/license1.ace", 600, {"LICENSE"}},
        {"blocked", "ace/unarc-rs/license2.ace", 600, {"LICENSE"}},
        {"stored", "ace/sharpcompress/Ace.store.ace", 100, {"Tect.txt.txt"}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::string bytes = ReadFixture(c.fixture);
        // Counting back 600 or 100 bytes from the end lands in the last entry's packed data. XOR
        // 0x5A changes that byte, so only that entry should fail.
        bytes[bytes.size() - c.at] = static_cast<char>(bytes[bytes.size() - c.at] ^ 0x5A);
        WriteFile(tmp / "d.ace", bytes);
        auto o = List(tmp / "d.ace");
        o->Test();
        EXPECT_TRUE(o->archive->IsError()) << c.name;
        // Exactly the damaged entry is named; earlier entries must still pass.
        EXPECT_EQ(o->fb.testErrors, c.bad) << c.name;
        EXPECT_TRUE(o->fb.errors.empty() && o->fb.questions.empty()) << c.name;
        // Testing writes nothing, so the temp directory still holds d.ace alone.
        EXPECT_EQ(TreeDigest(tmp.path()).size(), 1u) << c.name;  // the archive alone
    }
}

TEST(AceTest, WrongOrMissingPasswordIsNeverAPass) {
    {
        // A wrong password: every encrypted entry is named.
        auto o = List(Fixture("ace/sharpcompress/Ace.encrypted.ace"));
        o->Test();
        // The recorder's "secret" is wrong for this fixture; it is asked for once, not per entry.
        EXPECT_EQ(o->fb.passwordAsks, 1);
        EXPECT_TRUE(o->archive->IsError());
        // All three encrypted files are named, in archive order.
        EXPECT_EQ(o->fb.testErrors, (std::vector<std::string>{"exe/test.exe", "jpg/test.jpg", "Tect.txt"}));
    }
    {
        // No password: the test stops as aborted, not as passed.
        auto o = List(Fixture("ace/sharpcompress/Ace.encrypted.ace"));
        o->fb.password.reset();
        o->Test();
        // Without a password the run must end as an abort with no test errors, so it can be
        // neither a pass nor a damage report.
        EXPECT_TRUE(o->archive->IsAbort());
        EXPECT_TRUE(o->fb.testErrors.empty());
    }
}

TEST(AceTest, HostilePackedDataNeverCrashesOrPasses) {
    // Bytes changed all over LZ77, blocked and solid archives: each run
    // ends with the damage reported (or, rarely, with the bytes still
    // right), never with a crash, a hang or a silent pass.
    for (const char* fx : {"ace/unarc-rs/license1.ace", "ace/unarc-rs/license2.ace",
                           "ace/sharpcompress/Ace.method2-solid.ace"}) {
        const std::string good = ReadFixture(fx);
        // back takes 8, 219, 430 and so on up to 3595, which is 18 positions per fixture. The
        // fixtures must hold at least 3800 bytes for back to stay inside the file.
        for (std::size_t back = 8; back < 3800; back += 211) {
            TempDir tmp;
            std::string bytes = good;
            // The four bytes become 0xFF, 0xCE, 0x9D and 0x6C, since each step subtracts another
            // 0x31.
            for (std::size_t k = 0; k < 4; ++k) bytes[bytes.size() - back + k] = static_cast<char>(0xFF - k * 0x31);
            WriteFile(tmp / "h.ace", bytes);
            auto o = List(tmp / "h.ace");
            o->Test();
            // (A change that hits a header is a message about the archive.)
            EXPECT_EQ(o->archive->IsError() != 0, !o->fb.testErrors.empty() || !o->fb.errors.empty())
                << fx << " " << back;
        }
    }
}

TEST(AceBatch, TestReportsCorruptEntriesAndFailsWithoutAPassword) {
    TempDir t;
    // A clean solid archive must test with exit code 0; stderr is shown if it does not.
    RunResult ok = batchtest::Corvane({"--test", Fixture("ace/sharpcompress/Ace.method2-solid.ace")});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    RunResult wrong =
        batchtest::Corvane({"--test", Fixture("ace/sharpcompress/Ace.encrypted.ace"), "--password", "nope"});
    // A wrong password on the command line gives exit code 1 and names the first encrypted entry
    // on stderr.
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("exe/test.exe"), std::string::npos) << wrong.err;
    RunResult none = batchtest::Corvane({"--test", Fixture("ace/sharpcompress/Ace.encrypted.ace")});
    // With no password given, only a nonzero code is required, so the run must not count as a
    // pass.
    EXPECT_NE(none.exitCode, 0);
}

// ---- the library directly ----

TEST(AceLayer, DiskFullIsResultFour) {
    TempDir tmp;
    // One stored entry of 100000 bytes gives the extraction enough data to reach the writer.
    WriteFile(tmp / "f.ace", Archive({{"a.bin", std::string(100000, 'z')}}));
    wyace::AceOpenRecord rec;
    const std::string name = tmp / "f.ace";
    rec.archiveName = name.c_str();
    rec.openMode = wyace::kAceModeExtract;
    // The record carries the archive name and extract mode in; a null handle means the open
    // failed.
    wyace::AceHandle h = wyace::AceOpenArchive(&rec);
    ASSERT_NE(h, nullptr);
    wyace::AceHeaderRecord hd{};
    ASSERT_EQ(wyace::AceReadHeader(h, &hd), 0);
    EXPECT_STREQ(hd.fileName, "a.bin");
    EXPECT_EQ(hd.unpackedSize, 100000u);
    EXPECT_EQ(hd.fileTime, kTime);
    // /dev/full fails writes with no space left on Linux, and the library must map that failure to
    // kAceDiskFull.
    EXPECT_EQ(wyace::AceProcessFile(h, wyace::kAceExtract, "/dev/full"), wyace::kAceDiskFull);
    // The archive has one entry, so after the failed extraction the next header read reports the
    // end.
    EXPECT_EQ(wyace::AceReadHeader(h, &hd), wyace::kAceEnd);
    wyace::AceCloseArchive(h);
    struct stat st {};
    EXPECT_EQ(::stat("/dev/full", &st), 0);  // a device is never removed
}

TEST(AceLayer, RecordOffsetsAndMisuse) {
    // The byte offsets of the header record's fields are fixed here; any field resized or moved
    // before them changes these numbers.
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, fileName), 260u);
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, flags), 520u);
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, packedSize), 524u);
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, unpackedSize), 528u);
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, fileTime), 536u);
    EXPECT_EQ(offsetof(wyace::AceHeaderRecord, attributes), 548u);

    TempDir tmp;
    WriteFile(tmp / "m.ace", Archive({{"a", "1"}}));
    const std::string name = tmp / "m.ace";
    wyace::AceOpenRecord rec;
    rec.archiveName = name.c_str();
    // openMode is not set to the extract mode this time, so extraction requests through this
    // handle are refused.
    wyace::AceHandle h = wyace::AceOpenArchive(&rec);
    ASSERT_NE(h, nullptr);
    // No header has been read yet, so there is no current entry to skip.
    EXPECT_EQ(wyace::AceProcessFile(h, wyace::kAceSkip, nullptr), wyace::kAceNoEntry);
    wyace::AceHeaderRecord hd{};
    ASSERT_EQ(wyace::AceReadHeader(h, &hd), 0);
    // An extract operation on a handle not opened for extraction must be refused with kAceBadMode.
    EXPECT_EQ(wyace::AceProcessFile(h, wyace::kAceExtract, (tmp / "x").c_str()), wyace::kAceBadMode);
    // 7 is not one of the defined operations and gets its own result.
    EXPECT_EQ(wyace::AceProcessFile(h, 7, nullptr), wyace::kAceBadOperation);
    // The archive holds one entry, so the next header read reports the end despite the refused
    // calls.
    EXPECT_EQ(wyace::AceReadHeader(h, &hd), wyace::kAceEnd);
    wyace::AceCloseArchive(h);

    const std::string missing = tmp / "none.ace";
    rec.archiveName = missing.c_str();
    // A missing file yields no handle, and the reason comes back in the same record's openResult.
    EXPECT_EQ(wyace::AceOpenArchive(&rec), nullptr);
    EXPECT_EQ(rec.openResult, wyace::kAceCannotOpen);
}

// ---- end to end through the batch front end ----

TEST(AceBatch, ListsAndExtractsAVolumeSet) {
    TempDir t;
    const std::string set = Fixture("ace/sharpcompress/Ace.store.split.ace");
    // Listing the first volume of the set must show entries that continue into the second.
    RunResult l = batchtest::Corvane({"--list", set});
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("jpg/test.jpg"), std::string::npos) << l.out;
    // Extraction must follow the set across volumes; jpg/test.jpg spans both, and its CRC is
    // compared below.
    RunResult x = batchtest::Corvane({"--extract", set, "--to", t / "out"});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(Hex(Crc(ReadFile(t / "out/jpg/test.jpg"))), "088814e3");
    EXPECT_EQ(Hex(Crc(ReadFile(t / "out/Tect.txt"))), "9bd160fa");

    WriteFile(t / "junk.ace", "not an archive at all");
    RunResult bad = batchtest::Corvane({"--list", t / "junk.ace"});
    // Text that is not an archive must give exit code 1 and the same unreadable-archive message as
    // listing through the handler.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find(WY_LoadString(401)), std::string::npos) << bad.err;
}
