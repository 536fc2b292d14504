// Stored names shown with their control characters escaped, and written to
// disk with them replaced.
#include <gtest/gtest.h>

#include <string>

#include "core/shown_name.h"

TEST(ShownName, Table) {
    using namespace std::string_literals;
    struct Case { std::string stored, shown, disk; } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"a\tb", "a\\tb", "a_b"},
        {"x\ny\r", "x\\ny\\r", "x_y_"},
        {"esc\x1b[0m", "esc\\x1b[0m", "esc_[0m"},
        {"nul\0end"s, "nul\\x00end", "nul_end"},
        {"del\x7f", "del\\x7f", "del_"},
        {"\xc3\xa9t\xc3\xa9/dir", "\xc3\xa9t\xc3\xa9/dir", "\xc3\xa9t\xc3\xa9/dir"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WY_ShownName(c.stored), c.shown) << c.shown;
        EXPECT_EQ(WY_DiskName(c.stored), c.disk) << c.shown;
    }
}

// Paths inside archives use either separator; shown, they use '/', and an
// escaped control character's back slash is not mistaken for one.
TEST(ShownName, PathsUseForwardSlashes) {
    struct Case { const char* stored; const char* shown; } cases[] = {
        {"docs\\guide\\a.txt", "docs/guide/a.txt"},
        {"\\lead\\mixed/both", "/lead/mixed/both"},
        {"tab\there\\x", "tab\\there/x"},
        {"plain/path", "plain/path"},
    };
    for (const Case& c : cases) EXPECT_EQ(WY_ShownPath(c.stored), c.shown) << c.stored;
}
