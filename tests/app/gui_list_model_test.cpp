// The file list's model on its own: the sort made from keys taken once per
// row must order exactly as the per-pair comparison rule does, names that
// only differ in case, non-ASCII and broken UTF-8 names, folders and equal
// keys (which keep their order) included.  The name filter's shortcut for
// plain ASCII names must answer as matching the shown name does.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/gui/list_model.h"
#include "app/gui/name_filter.h"
#include "core/shown_name.h"

namespace {

// The items live in a deque because emplace_back on a deque never moves elements already stored,
// so the CWYItem pointers taken into rows and expected orders stay valid while the table is
// filled.
struct Fixture {
    std::deque<CWYItem> items;
    CWYTreeItem* root = nullptr;

    Fixture() {
        // The table pairs names that differ only in case, multibyte and invalid UTF-8 names,
        // folders of one name in different paths, WY_SIZE_UNKNOWN sizes and repeated times, so
        // most columns have ties and the stable order of equal keys is exercised.
        const struct {
            const char* path;
            const char* name;
            bool folder;
            std::uint64_t size, packed;
            std::int64_t time;
        } rows[] = {
            {"/", "Beta.TXT", false, 100, 50, 1700000000},
            {"/", "alpha.txt", false, 100, 90, 1700003600},
            {"/", "ALPHA.txt", false, 2048, 2048, 1600000000},
            {"/sub/", "\xc3\x84rger.pdf", false, 0, 0, 1700000000},          // "Ärger.pdf"
            {"/sub/", "\xc3\xa4rger.PDF", false, 7, WY_SIZE_UNKNOWN, 1700000060},  // "ärger.PDF"
            {"/sub/", "zeta", true, 0, 0, 1500000000},
            {"/", "Zeta", true, 0, 0, 1500000000},
            {"/Sub/deeper/", "bad\xff" "name.c", false, WY_SIZE_UNKNOWN, 10, 1700086400},
            {"/", "\xf0\x90\x90\x80.h", false, 5, 5, 1700000000},  // a letter outside the BMP
            {"/", "\xf0\x90\x90\xa8.h", false, 5, 4, 1700000000},  // its lower case
            {"/", "\xef\xbc\xa1.h", false, 5, 3, 1700000000},      // a full-width letter
            {"/", "setup.exe", false, 300000, 120000, 1700000000},
            {"/", "readme", false, 1000, 930, 1700000000},
            {"/", "same.txt", false, 100, 50, 1700000000},
            {"/", "SAME.txt", false, 100, 50, 1700000000},
        };
        // Each table row becomes one item in table order, which is the input order that both sorts
        // start from.
        for (const auto& r : rows) {
            CWYItem& i = items.emplace_back();
            i.path = r.path;
            i.name = r.name;
            i.isFolder = r.folder;
            i.size = r.size;
            i.packedSize = r.packed;
            i.time = CWYTime(r.time);
        }
    }
};

}  // namespace

// Every column is sorted in both directions with and without folder mode, so COL_COUNT × 4 sorts
// are compared.
TEST(ListModelSort, OrdersAsTheComparisonRuleForEveryColumn) {
    Fixture f;
    CFileTypeCache cache;
    CArchiveListModel model(&cache);
    for (int column = 0; column < COL_COUNT; ++column) {
        for (bool folderMode : {false, true}) {
            for (bool ascending : {true, false}) {
                std::vector<CArchiveListModel::Row> rows;
                // Rows are rebuilt in fixture order on every pass, so each sort starts from the
                // same sequence and ties resolve identically on both sides.
                for (CWYItem& i : f.items) rows.push_back({&i, nullptr});
                // The expected order: a stable sort by the per-pair rule.
                std::vector<CWYItem*> expected;
                for (const auto& r : rows) expected.push_back(r.item);
                std::stable_sort(expected.begin(), expected.end(), [&](CWYItem* a, CWYItem* b) {
                    // In folder mode a folder against a file decides before the column does, but
                    // the sign is still flipped below, so descending puts folders last rather than
                    // first.
                    int r = folderMode && a->isFolder != b->isFolder ? (a->isFolder ? -1 : 1)
                                                                     : model.Compare(*a, *b, column);
                    // Negating keeps equal pairs at 0, so in descending order ties keep their
                    // fixture order instead of being reversed.
                    if (!ascending) r = -r;
                    return r < 0;
                });
                // The model takes its own copy of the rows; the result is read back through At in
                // display order.
                model.SetRows(rows);
                model.Sort(column, ascending, folderMode);
                std::vector<CWYItem*> got;
                for (int k = 0; k < model.Count(); ++k) got.push_back(model.At(k).item);
                // The comparison is of item pointers, so two items with equal keys in swapped
                // places still fail.
                EXPECT_EQ(got, expected) << "column " << column << (ascending ? " ascending" : " descending")
                                         << (folderMode ? " in folder mode" : "");
            }
        }
    }
}

// Dates and times are the local ones: around a change of the clock the
// keys must still follow the C library's local time.
TEST(ListModelSort, LocalDatesAndTimesAcrossAClockChange) {
    // The value is copied at once because a later setenv may overwrite the storage getenv
    // returned.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library reread TZ before the model derives its local date and time keys.
    tzset();
    std::deque<CWYItem> items;
    const std::int64_t change = 1679792400;  // 2023-03-26 01:00 UTC: 02:00 CET becomes 03:00 CEST
    // The times straddle the change by minutes and by about a day; for example change − 7200 is
    // 23:00 UTC on the 25th but local midnight on the 26th, so its date key differs from the UTC
    // day.
    for (std::int64_t t : {change + 1800, change - 1800, change - 86400 + 7200, change + 86400 - 600, change,
                           change - 7200, change + 3 * 3600, change - 23 * 3600, change + 22 * 3600})
        items.emplace_back().time = CWYTime(t);
    CFileTypeCache cache;
    CArchiveListModel model(&cache);
    // Only items' times are set here, so the expected order comes from Compare alone, ascending
    // and without folder mode.
    for (int column : {COL_DATE, COL_TIME}) {
        std::vector<CArchiveListModel::Row> rows;
        for (CWYItem& i : items) rows.push_back({&i, nullptr});
        std::vector<CWYItem*> expected;
        for (const auto& r : rows) expected.push_back(r.item);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](CWYItem* a, CWYItem* b) { return model.Compare(*a, *b, column) < 0; });
        model.SetRows(rows);
        model.Sort(column, true, false);
        std::vector<CWYItem*> got;
        for (int k = 0; k < model.Count(); ++k) got.push_back(model.At(k).item);
        EXPECT_EQ(got, expected) << "column " << column;
    }
    // TZ is put back exactly as found, unset when it was unset, and tzset runs again so later
    // cases see the original zone.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// For the persistent indexes to follow their items, Sort has to update Qt's persistent indexes;
// reordering rows alone would leave them pointing at the old row numbers.
TEST(ListModelSort, PersistentIndexesFollowTheirItems) {
    Fixture f;
    CFileTypeCache cache;
    CArchiveListModel model(&cache);
    std::vector<CArchiveListModel::Row> rows;
    for (CWYItem& i : f.items) rows.push_back({&i, nullptr});
    model.SetRows(rows);
    // One index sits in a non-name column of the first row and one in the name column of the last,
    // so both ends of the list and the column number are checked.
    QPersistentModelIndex first(model.index(0, COL_SIZE)), last(model.index(model.Count() - 1, COL_NAME));
    CWYItem* firstItem = model.At(0).item;
    CWYItem* lastItem = model.At(model.Count() - 1).item;
    model.Sort(COL_NAME, false, true);
    ASSERT_TRUE(first.isValid() && last.isValid());
    EXPECT_EQ(model.At(first.row()).item, firstItem);
    EXPECT_EQ(first.column(), COL_SIZE);
    EXPECT_EQ(model.At(last.row()).item, lastItem);
}

// MatchesName works on the stored bytes while Matches works on the shown name; for every text and
// name pair the two must give the same answer.
TEST(NameFilter, StoredNamesMatchAsTheirShownNames) {
    // The texts cover a plain substring, case, the * and ? wildcards, a backslash escape as the
    // list shows control bytes, a non-ASCII letter, a letter reached by case folding, and
    // surrounding spaces.
    const char* texts[] = {"read", "READ", "e.t", "*.c", "?.h", "a*b*c", "*", "\\x01", "\xc3\xa4", "K", " md "};
    const char* names[] = {
        "README.txt", "unread.md", "main.c", "main.cpp", "a.h", "ab.h", "aXbYc", "abc", "",
        "ctl\x01name",          // shown as "ctl\x01name"
        "\xc3\x84rger",         // "Ärger"
        "\xe2\x84\xaa" "elvin",  // KELVIN SIGN: folds to "k"
        "bad\xffname.c", "tab\there.md", "x.H",
    };
    // A new filter for each text, so nothing from the previous SetText carries over.
    for (const char* text : texts) {
        CNameFilter filter;
        filter.SetText(QString::fromUtf8(text));
        for (const char* name : names)
            EXPECT_EQ(filter.MatchesName(name), filter.Matches(QString::fromStdString(WY_ShownName(name))))
                << "text '" << text << "', name '" << name << "'";
    }
    // Plain text matches as a case-ignoring substring: "unREAD.md" contains it, while "rea.d"
    // holds the letters only with a dot between.
    CNameFilter filter;
    filter.SetText(QStringLiteral("read"));
    EXPECT_TRUE(filter.MatchesName("unREAD.md"));
    EXPECT_FALSE(filter.MatchesName("rea.d"));
    // A wildcard text must cover the whole name with case ignored, so "main.c" matches "*.C" and
    // "main.cpp" does not.
    filter.SetText(QStringLiteral("*.C"));
    EXPECT_TRUE(filter.MatchesName("main.c"));
    EXPECT_FALSE(filter.MatchesName("main.cpp"));
}
