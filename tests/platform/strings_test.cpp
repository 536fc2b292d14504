// String tables and the message formatter.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/string_ids.h"
#include "platform/strings.h"

namespace {

struct FormatCase {
    const char* name;
    const char* format;
    std::vector<WYMsgArg> args;
    const char* expected;
};

TEST(MessageFormat, Inserts) {
    const FormatCase cases[] = {
        {"plain text", "Cannot open archive.", {}, "Cannot open archive."},
        {"text insert", "Cannot create file: %1!s!", {"a.txt"}, "Cannot create file: a.txt"},
        {"two inserts reordered", "%2!s! then %1!s!", {"one", "two"}, "two then one"},
        {"same insert twice", "%1!s! and %1!s!", {"x"}, "x and x"},
        {"signed number", "disk #%1!d!", {-3}, "disk #-3"},
        {"unsigned number", "%1!u!", {4294967295u}, "4294967295"},
        {"64-bit size", "%1!u! bytes", {18000000000ull}, "18000000000 bytes"},
        {"64-bit signed", "%1!d!", {18000000000ll}, "18000000000"},
        {"hex", "%1!x!/%1!X!", {255}, "ff/FF"},
        {"octal", "%1!o!", {8}, "10"},
        {"character", "[%1!c!]", {65}, "[A]"},
        {"number as text", "Total %1!s!", {42}, "Total 42"},
        {"text as number", "%1!d! bytes", {"?"}, "? bytes"},
        {"bare insert text", "%1 here", {"it"}, "it here"},
        {"bare insert number", "%1%2", {7, "b"}, "7b"},
        {"multi-digit insert", "%12!s!|%10!s!",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten", "11", "twelve"}, "twelve|ten"},
        {"inserts have two digits at most", "%123", {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                     "10", "11", "twelve"}, "twelve3"},
        {"width right", "[%1!5d!]", {42}, "[   42]"},
        {"width left", "[%1!-5s!]", {"ab"}, "[ab   ]"},
        {"zero padded hex", "%1!08X!", {0xBEEF}, "0000BEEF"},
        {"precision cuts text", "%1!.2s!", {"abcdef"}, "ab"},
        {"length letters ignored", "%1!ld! %1!I64u! %1!lu!", {5}, "5 5 5"},
        {"percent", "100%% done", {}, "100% done"},
        {"newline and tab", "a%nb%tc", {}, "a\nb\tc"},
        {"escaped stop characters", "%. %!", {}, ". !"},
        {"%0 ends the message", "shown%0hidden %1!s!", {"x"}, "shown"},
        {"missing argument left out", "[%1!s!][%2!s!][%3]", {"a"}, "[a][][]"},
        {"no arguments at all", "Please insert %1!s! and press OK.", {},
         "Please insert  and press OK."},
        {"argument 0 is not an insert", "x%0", {"a"}, "x"},
        {"unfinished conversion is a bare insert", "%1!s", {"a"}, "a!s"},
        {"unknown conversion is a bare insert", "%1!q!", {"a"}, "a!q!"},
        {"date format passes unchanged", "%B %d %Y %H:%M", {"x"}, "%B %d %Y %H:%M"},
        {"lone percent at the end", "50%", {}, "50%"},
        {"escaped newline in table text", "%1!d! bytes\nmodified on %2!s!", {12, "today"},
         "12 bytes\nmodified on today"},
        {"argument containing inserts is not expanded", "%1!s!", {"%2!s!%%"}, "%2!s!%%"},
        {"utf-8 passes through", "Datei: %1!s!", {"\xc3\xa4.txt"}, "Datei: \xc3\xa4.txt"},
        {"huge width is capped", "%1!99999999d!", {1}, nullptr},
    };
    for (const FormatCase& c : cases) {
        std::string got = WY_FormatMessage(c.format, c.args);
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            EXPECT_LE(got.size(), 1100u) << c.name;
            EXPECT_EQ(got.back(), '1') << c.name;
        }
    }
}

TEST(MessageFormat, FormatStringUsesCoreTable) {
    EXPECT_EQ(WY_FormatString(IDS_DISK_NUMBER, {3}), "disk #3");
    EXPECT_EQ(WY_FormatString(IDS_NOT_A_VALID_TYPE, {"x.cab", "Cab"}),
              "Error opening archive: 'x.cab is not a valid Cab file.");
    EXPECT_EQ(WY_FormatString(IDS_OVERWRITE_DESCRIPTION, {1234u, "May 01 2004 10:00"}),
              "1234 bytes\nmodified on May 01 2004 10:00");
    EXPECT_EQ(WY_FormatString(59999, {"x"}), "[missing string 59999]");
}

TEST(CoreStrings, LookupAndFallback) {
    EXPECT_EQ(WY_LoadString(300), "Internal Error 1001!");
    EXPECT_EQ(WY_LoadString(315), "Internal Error 1016!");
    EXPECT_EQ(WY_LoadString(IDS_NOT_AN_ARCHIVE), "The file does not appear to be a valid archive.");
    EXPECT_EQ(WY_LoadString(IDS_PLEASE_WAIT), "Please wait...");
    EXPECT_EQ(WY_LoadString(IDS_MULTIPART_CAB_ONLY).substr(0, 26), "The multi-part option is o");
    // Texts keep their escapes as real characters and their embedded quotes.
    EXPECT_NE(WY_LoadString(IDS_NEED_ARJ).find("\n\nFor more information"), std::string::npos);
    EXPECT_NE(WY_LoadString(IDS_NEED_ARJ).find("\"External Programs\""), std::string::npos);

    for (unsigned id : {0u, 299u, 316u, 419u, 1001u, 1630u, 99999u}) {
        EXPECT_FALSE(WY_HasString(id)) << id;
        EXPECT_EQ(WY_LoadString(id), "[missing string " + std::to_string(id) + "]");
    }
    EXPECT_TRUE(WY_HasString(IDS_FILTER_ALL));
}

TEST(CoreStrings, TableIsSortedAndWellFormed) {
    std::size_t count = 0;
    const WYStringEntry* t = WY_CoreStringTable(count);
    ASSERT_GT(count, 150u);
    // Every insert is "%N!s!" or "%N!d!" with N 1-3; no stray "%" other than
    // in the date format.
    const std::regex insert(R"(%[1-3]![sd]!)");
    for (std::size_t i = 0; i < count; ++i) {
        if (i) {
            EXPECT_LT(t[i - 1].id, t[i].id) << "table out of order at " << t[i].id;
        }
        ASSERT_NE(t[i].text, nullptr);
        EXPECT_GT(std::string(t[i].text).size(), 0u) << t[i].id;
        if (t[i].id == IDS_DATE_FORMAT) continue;
        std::string rest = std::regex_replace(std::string(t[i].text), insert, "");
        EXPECT_EQ(rest.find('%'), std::string::npos) << "stray % in string " << t[i].id;
        EXPECT_TRUE(WY_HasString(t[i].id));
    }
    // All sixteen internal errors, numbered in step with their ids.
    for (unsigned id = IDS_INTERNAL_ERROR_FIRST; id <= IDS_INTERNAL_ERROR_LAST; ++id)
        EXPECT_EQ(WY_LoadString(id), "Internal Error " + std::to_string(id - 300 + 1001) + "!");
}

TEST(StringTables, OtherTablesAndEdgeCases) {
    const WYStringEntry table[] = {{1, "one"}, {5, "five"}, {70000, "big"}};
    EXPECT_EQ(WY_LoadStringFrom(table, std::size(table), 1), "one");
    EXPECT_EQ(WY_LoadStringFrom(table, std::size(table), 5), "five");
    EXPECT_EQ(WY_LoadStringFrom(table, std::size(table), 70000), "big");
    EXPECT_EQ(WY_LoadStringFrom(table, std::size(table), 4), "[missing string 4]");
    EXPECT_EQ(WY_LoadStringFrom(table, std::size(table), 70001), "[missing string 70001]");
    EXPECT_EQ(WY_LoadStringFrom(nullptr, 0, 1), "[missing string 1]");
    EXPECT_EQ(WY_LoadStringFrom(table, 0, 1), "[missing string 1]");
}

}  // namespace
