// The names files and folders added from disk get in .tgz and the
// libarchive formats: the function alone, then what tar lists in archives
// made by both writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "formats/stored_name.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Each case gives the path, whether folders are kept, the base and the expected name. With base
// "/w/src" or "/w/src/", "/w/src/a/b.txt" gives "a/b.txt". Outside the base, or with an empty or
// root base, the whole path stays without its leading slash. The base itself becomes "src". "."
// and ".." are resolved without climbing, so the ".." case gives "up/z.txt". With folders off only
// "b.txt" stays, and a folder alone gives "".
TEST(AddedEntryName, RelativeSafeAndWithoutTrailingSeparator) {
    struct Case {
        const char* path;
        bool folders;
        const char* base;
        const char* stored;
    } cases[] = {
        {"/w/src/a/b.txt", true, "/w/src", "a/b.txt"},
        {"/w/src/a/b.txt", true, "/w/src/", "a/b.txt"},
        {"/w/src/a/", true, "/w/src/", "a"},
        {"/w/src/", true, "/w/src/", "src"},
        {"/w/src/c:x.txt", true, "/w/src/", "c:x.txt"},      // not a drive
        {"/w/src2/y.txt", true, "/w/src", "w/src2/y.txt"},   // outside the base
        {"/w/src/a/b.txt", true, "", "w/src/a/b.txt"},
        {"/w/src/../up/./z.txt", true, "/w/src/", "up/z.txt"},  // never climbs
        {"/w/src/a/b.txt", false, "/w/src/", "b.txt"},
        {"/w/src/a/", false, "/w/src/", ""},                 // a folder alone is no entry
        {"/w/src/a/b.txt", true, "/", "w/src/a/b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(" base ") + c.base);
        EXPECT_EQ(WY_AddedEntryName(CWYPath(c.path), c.folders, CWYPath(c.base)), c.stored);
    }
}

// Both writers store the same names; tar lists them, folders as folders.
TEST(AddedEntryName, WrittenByTheTgzAndTheLibarchiveWriters) {
    // Skipped without tar, since the check lists the archives with it.
    if (!HaveTool("tar")) GTEST_SKIP();
    TempDir tmp;
    WriteFile(tmp / "src/tree/a.txt", "a");
    WriteFile(tmp / "src/tree/sub/b.txt", "b");
    MakeDirs(tmp / "src/tree/empty");
    WriteFile(tmp / "src/c:x.txt", "c");
    WriteFile(tmp / "other/y.txt", "y");
    // The file outside the base keeps its whole path less the leading slash, as in the
    // outside-the-base case above.
    const std::string outside = tmp.path().substr(1) + "/other/y.txt";
    CWYArchiveManager manager;
    WY_RegisterAllTypes(manager);
    // The .tgz writer stores files only, so its listing has no folder entries. The libarchive
    // writer lists each folder with a trailing slash, the empty one too.
    struct Case {
        const char* name;
        std::vector<std::string> listing;  // "tar -tf", sorted
    } cases[] = {
        // .tgz stores files only.
        {"t.tgz", {"c:x.txt", "tree/a.txt", "tree/sub/b.txt", outside}},
        {"t.tar.xz", {"c:x.txt", "tree/", "tree/a.txt", "tree/empty/", "tree/sub/", "tree/sub/b.txt", outside}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archivePath = tmp / c.name;
        std::unique_ptr<CWYArchive> archive(manager.Create(CWYPath(archivePath)));
        ASSERT_TRUE(archive);
        // Keep folder names, add entries for the folders themselves and descend into subfolders.
        // The base, given with a trailing slash, is cut from every name under src.
        archive->SetVariable(WYV_STORE_FOLDERS, 1UL);
        archive->SetVariable(WYV_ADD_FOLDER_ENTRY, 1UL);
        archive->SetVariable(WYV_INC_SUBDIRS, 1UL);
        archive->SetVariable(WYV_BASE_DIR, CWYPath(tmp / "src/"));
        archive->Add(CWYPath(tmp / "src/tree/"));
        archive->Add(CWYPath(tmp / "src/c:x.txt"));
        archive->Add(CWYPath(tmp / "other/y.txt"));
        // AsyncCommit starts the writing and Wait blocks until it ends, so the error check has to
        // come after Wait.
        archive->AsyncCommit();
        archive->Wait();
        ASSERT_FALSE(archive->IsError());
        RunResult listed = testsupport::Run({"tar", "-tf", archivePath});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        std::vector<std::string> names;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) names.push_back(line);
        std::vector<std::string> expected = c.listing;
        // Both lists are sorted, so the order in which a writer stores entries plays no part.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

}  // namespace
