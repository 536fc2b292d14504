// Parameter sets: the file format byte for byte, loading faults, settings.
#include "core/parameters.h"

#include <gtest/gtest.h>

#include "core/settings_isolation.h"
#include "platform/profile.h"
#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Builds a byte string from int values, each truncated to a char.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Four bytes, low byte first; for example, 5 becomes 05 00 00 00.
std::string U32(std::uint32_t v) { return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }

// Uses the class's own encoder, so its length prefixes can be compared against literal bytes.
std::string Str(const std::string& s) {
    std::string out;
    CVOParameters::WriteString(out, s);
    return out;
}

// A file is laid out as signature, record count, set name, then a tag, name and value for each
// record. Numbers take four low-first bytes and texts a length prefix. The first list carries a
// full class header followed by count 1 and "x"; the second is an empty list written as
// class-reference bytes and a two-byte zero count.
TEST(Parameters, FileLayoutIsExact) {
    CVOParameters p("Set");
    p.SetupParameter("N", 5, 0);
    p.SetupParameter("T", std::string("ab"), 0);
    p.SetupParameter("L", 0);
    p.SetParameter("L", std::vector<std::string>{"x"});
    p.SetupParameter("M", 0);  // second list: a class reference, empty
    TempDir t;
    ASSERT_EQ(p.FileSaveParameters(t / "m.qpm"), 1);

    std::string expect = U32(0x73409735) + U32(4) + Bytes({3}) + "Set";
    expect += U32(0x64564561) + Bytes({1}) + "N" + U32(5);
    expect += U32(0x90845013) + Bytes({1}) + "T" + Bytes({2}) + "ab";
    expect += U32(0x09452345) + Bytes({1}) + "L" + Bytes({0xFF, 0xFF, 0, 0, 12, 0}) + "CStringArray" +
              Bytes({1, 0, 1}) + "x";
    expect += U32(0x09452345) + Bytes({1}) + "M" + Bytes({0x01, 0x80, 0, 0});
    EXPECT_EQ(ReadFile(t / "m.qpm"), expect);
}

// Below 255 the length is one byte. Otherwise FF is followed by a two-byte length up to 0xFFFD,
// and beyond that by FF FF and a four-byte length. Worked cases: 300 = 0x012C gives FF 2C 01, and
// 0xFFFE gives FF FF FF FE FF 00 00.
TEST(Parameters, StringLengthForms) {
    struct Case { std::size_t length; std::string prefix; };
    const Case cases[] = {
        {0, Bytes({0})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {300, Bytes({0xFF, 0x2C, 0x01})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        std::string s = Str(std::string(c.length, 'a'));
        EXPECT_EQ(s.substr(0, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(s.size(), c.prefix.size() + c.length) << c.length;
    }
}

// The round trip covers a 300-character text that needs the long prefix, a UTF-8 text, an empty
// list item, a 70000-character item, an empty list and the largest 32-bit number. A loaded set
// reports version 650 and marks nothing for the settings store.
TEST(Parameters, SaveAndLoadGiveTheSameSet) {
    CVOParameters p("Compression Wizard");
    p.SetupParameter("CompLevel", 2, 1);
    p.SetupParameter("Password", std::string(300, 'p'), 0);
    p.SetupParameter("Name", std::string("Grüße \xE2\x82\xAC"), 1);
    p.SetupParameter("ItemsToCompress", 0);
    p.SetParameter("ItemsToCompress", std::vector<std::string>{"/a b/c", "", std::string(70000, 'z')});
    p.SetupParameter("Empty", 0);
    p.SetupParameter("Archives", 0);
    p.SetParameter("Archives", std::vector<std::string>{"one", "two"});
    p.SetupParameter("Big", 0xFFFFFFFFul, 0);
    TempDir t;
    ASSERT_EQ(p.FileSaveParameters(t / "set"), 1);

    CVOParameters q;
    unsigned long version = 0;
    ASSERT_EQ(q.FileLoadParameters(t / "set", version), 1);
    EXPECT_EQ(version, 650u);
    EXPECT_EQ(q.GetName(), "Compression Wizard");
    ASSERT_EQ(q.GetCount(), p.GetCount());
    for (std::size_t i = 0; i < p.GetCount(); ++i) {
        const auto* a = p.GetParam(i);
        const auto* b = q.GetParam(i);
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->type, b->type);
        EXPECT_EQ(a->number, b->number);
        EXPECT_EQ(a->text, b->text);
        EXPECT_EQ(a->list, b->list);
        EXPECT_EQ(b->saveToReg, 0);
    }
}

// The older signature loads with version 600. Loading replaces the name but appends the records
// after the existing Y, so the count is 2; the lookup of "x" finds "X" because names ignore case.
TEST(Parameters, LoadingAppendsAndAcceptsTheOlderSignature) {
    std::string file = U32(0x73409734) + U32(1) + Str("Old") + U32(0x64564561) + Str("X") + U32(7);
    TempDir t;
    WriteFile(t / "old", file);
    CVOParameters p("Mine");
    p.SetupParameter("Y", 1, 0);
    unsigned long version = 0;
    ASSERT_EQ(p.FileLoadParameters(t / "old", version), 1);
    EXPECT_EQ(version, 600u);
    EXPECT_EQ(p.GetName(), "Old");
    EXPECT_EQ(p.GetCount(), 2u);
    EXPECT_EQ(p.GetDWordParameter("x"), 7u);
}

// Each faulty file makes loading return 0 while keeping the records read before the fault; kept
// counts them. head announces 3 records, so a file with a single good record ends too early.
TEST(Parameters, FaultyFilesFailAndKeepWhatWasRead) {
    const std::string head = U32(0x73409735) + U32(3) + Str("S");
    const std::string good = U32(0x64564561) + Str("A") + U32(1);
    const std::string listTag = U32(0x09452345) + Str("L");
    struct Case { const char* what; std::string file; std::size_t kept; };
    const Case cases[] = {
        {"foreign signature", U32(0x12345678) + U32(0) + Str("S"), 0},
        {"empty file", "", 0},
        {"unknown tag", head + good + U32(0xDEADBEEF) + Str("B") + U32(2), 1},
        {"truncated number", head + good + U32(0x64564561) + Str("B") + Bytes({1, 2}), 1},
        {"string longer than the file", head + good + U32(0x90845013) + Str("B") + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 1},
        {"list count larger than the file", head + good + listTag + Bytes({0xFF, 0xFF, 0, 0, 12, 0}) + "CStringArray" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 1},
        {"list of another class", head + good + listTag + Bytes({0xFF, 0xFF, 0, 0, 7, 0}) + "CObList" + Bytes({0, 0}), 1},
        {"reference to an unknown class", head + good + listTag + Bytes({0x05, 0x80, 0, 0}), 1},
        {"count beyond the records", head + good, 1},
    };
    TempDir t;
    for (const Case& c : cases) {
        WriteFile(t / "f", c.file);
        CVOParameters p;
        unsigned long version = 0;
        EXPECT_EQ(p.FileLoadParameters(t / "f", version), 0) << c.what;
        EXPECT_EQ(p.GetCount(), c.kept) << c.what;
    }
    CVOParameters p;
    unsigned long version = 0;
    // A missing file also returns 0.
    EXPECT_EQ(p.FileLoadParameters(t / "missing", version), 0);
}

TEST(Parameters, BackReferencesCannotMultiplyMemory) {
    // 60,000 empty strings in one list (about 60 KB), then records that
    // each refer back to it in 2 bytes: resolved, 40 of them would be 2.4
    // million strings.
    const std::uint32_t records = 41;
    // The bytes 60 EA give a list count of 0xEA60 = 60000. Each later record takes 8 bytes: a
    // 4-byte tag, a 2-byte name and a 2-byte reference.
    std::string file = U32(0x73409735) + U32(records) + Str("S");
    file += U32(0x09452345) + Str("L") + Bytes({0xFF, 0xFF, 0, 0, 12, 0}) + "CStringArray" + Bytes({0x60, 0xEA});
    file += std::string(60000, '\0');
    for (std::uint32_t i = 1; i < records; ++i) file += U32(0x09452345) + Str("R") + Bytes({0x02, 0x00});
    ASSERT_LT(file.size(), 61000u);
    TempDir t;
    WriteFile(t / "f", file);
    CVOParameters p;
    unsigned long version = 0;
    // Loading stops with TooLarge before every record is kept.
    EXPECT_EQ(p.FileLoadParameters(t / "f", version), 0);
    EXPECT_EQ(p.LastLoadFault(), CVOParameters::LoadFault::TooLarge);
    EXPECT_LT(p.GetCount(), std::size_t(records));

    // The same list referred to a few times is an ordinary file.
    std::string few = U32(0x73409735) + U32(4) + Str("S");
    // Keeps the header with count 4, the list and the first 3 references by dropping the last 37
    // records of 8 bytes each (296 bytes).
    few += file.substr(few.size(), file.size() - few.size() - (records - 4) * 8);
    WriteFile(t / "few", few);
    CVOParameters q;
    EXPECT_EQ(q.FileLoadParameters(t / "few", version), 1);
    EXPECT_EQ(q.LastLoadFault(), CVOParameters::LoadFault::None);
    std::vector<std::string> r;
    q.GetStringArrayParameter("R", r);
    // A back-reference reads as a full copy of the list it refers to.
    EXPECT_EQ(r.size(), 60000u);

    // Other faults are told apart from it.
    WriteFile(t / "bad", "not a parameter file");
    EXPECT_EQ(q.FileLoadParameters(t / "bad", version), 0);
    EXPECT_EQ(q.LastLoadFault(), CVOParameters::LoadFault::Damaged);
    EXPECT_EQ(q.FileLoadParameters(t / "missing", version), 0);
    EXPECT_EQ(q.LastLoadFault(), CVOParameters::LoadFault::Unreadable);
}

TEST(Parameters, ReadsObjectReferencesAndWideStrings) {
    // Second list refers back to the first list object (number 2); the text
    // is a UTF-16 string ("é€").
    std::string file = U32(0x73409735) + U32(3) + Str("S");
    file += U32(0x09452345) + Str("A") + Bytes({0xFF, 0xFF, 0, 0, 12, 0}) + "CStringArray" + Bytes({1, 0}) + Str("q");
    file += U32(0x09452345) + Str("B") + Bytes({0x02, 0x00});
    // FF FE FF marks a wide string; 2 is its length in characters, and the text is converted to
    // UTF-8 when loaded.
    file += U32(0x90845013) + Str("W") + Bytes({0xFF, 0xFE, 0xFF, 2, 0xE9, 0x00, 0xAC, 0x20});
    TempDir t;
    WriteFile(t / "f", file);
    CVOParameters p;
    unsigned long version = 0;
    ASSERT_EQ(p.FileLoadParameters(t / "f", version), 1);
    std::vector<std::string> b;
    p.GetStringArrayParameter("B", b);
    EXPECT_EQ(b, std::vector<std::string>{"q"});
    EXPECT_EQ(p.GetStringParameter("W"), "\xC3\xA9\xE2\x82\xAC");
}

// Parameters flagged 1 take their value from the store at setup when it is present, and their
// default otherwise. RegSaveParameters writes only flagged parameters, so the password and the
// list stay out of the store.
TEST(Parameters, SettingsStoreRoundTrip) {
    WY_WriteProfileInt("Test Set", "PartSize", 2048);
    WY_WriteProfileString("Test Set", "BaseDir", "/srv/data");
    CVOParameters p("Test Set");
    p.SetupParameter("PartSize", 1024, 1);
    p.SetupParameter("Spanning", 1024, 1);   // not in the store: the default
    p.SetupParameter("BaseDir", "", 1);
    p.SetupParameter("Password", "secret", 0);
    p.SetupParameter("Items", 1);
    EXPECT_EQ(p.GetDWordParameter("PartSize"), 2048u);
    EXPECT_EQ(p.GetDWordParameter("Spanning"), 1024u);
    EXPECT_EQ(p.GetStringParameter("BaseDir"), "/srv/data");

    p.SetParameter("spanning", 3);  // names ignore case
    p.SetParameter("Password", "changed");
    p.RegSaveParameters();
    EXPECT_EQ(WY_GetProfileInt("Test Set", "Spanning", 0), 3);
    EXPECT_EQ(WY_GetProfileString("Test Set", "Password", "none"), "none");
    EXPECT_EQ(WY_GetProfileString("Test Set", "Items", "none"), "none");

    // Setting the flag afterwards makes the next save include the password.
    p.SetParameterSaveToReg("Password", 1);
    p.RegSaveParameters();
    EXPECT_EQ(WY_GetProfileString("Test Set", "Password", "none"), "changed");
}

// Two names differ only in case: reads and writes both reach the first one, and the second keeps
// its 9.
TEST(Parameters, LookupsTakeTheFirstMatchAndToleranceForUnknownNames) {
    CVOParameters p("S");
    p.SetupParameter("Wizard", 1, 0);
    p.SetupParameter("WIZARD", 9, 0);
    EXPECT_EQ(p.GetDWordParameter("wizard"), 1u);
    p.SetParameter("Wizard", 0);
    EXPECT_EQ(p.GetParam(1)->number, 9u);
    // Never set up: reads as empty, writes change nothing.
    p.SetParameter("Nope", 5);
    EXPECT_EQ(p.GetDWordParameter("Nope"), 0u);
    EXPECT_EQ(p.GetStringParameter("Nope"), "");
    std::vector<std::string> out{"stale"};
    p.GetStringArrayParameter("Nope", out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(p.GetCount(), 2u);
}

TEST(Parameters, FailedSaveKeepsTheOldFile) {
    TempDir t;
    CVOParameters p("S");
    p.SetupParameter("A", 1, 0);
    // A save into a folder that does not exist returns 0.
    EXPECT_EQ(p.FileSaveParameters(t / "no/such/folder/f"), 0);
    // A folder in the way of the rename: the save fails, nothing is left behind.
    testsupport::MakeDirs(t / "dir");
    WriteFile(t / "dir/keep", "x");
    EXPECT_EQ(p.FileSaveParameters(t / "dir"), 0);
    EXPECT_EQ(ReadFile(t / "dir/keep"), "x");
    // Exactly two entries remain, so no leftover file from the failed save exists beside the
    // folder.
    EXPECT_EQ(testsupport::TreeDigest(t.path()).size(), 2u);  // dir/ and dir/keep
}

}  // namespace
