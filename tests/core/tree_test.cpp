// Items, times and the folder tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/item.h"

namespace {

// Owns every item added, so the tree, which receives raw pointers, can point into them for the
// whole test. The root node is built in the constructor and freed in the destructor.
struct TreeFixture {
    std::vector<std::unique_ptr<CWYItem>> items;
    CWYItem rootItem;
    CWYTreeItem* root;

    TreeFixture() {
        rootItem.isFolder = 1;
        root = CWYTreeItem::Create(std::string(), CWYPath(), nullptr);
    }
    // The destructor body runs before any member is destroyed, so the tree is freed while the
    // items it points at are still alive.
    ~TreeFixture() { root->Free(); }

    CWYItem* Add(const char* path, const char* name, std::uint64_t size, std::uint64_t packed,
                 std::int64_t time = 0, int folder = 0) {
        auto it = std::make_unique<CWYItem>();
        it->path = path;
        it->name = name;
        it->size = size;
        it->packedSize = packed;
        it->time = CWYTime(time);
        it->isFolder = folder;
        // Each item's index is its position in the vector, so the first Add gets 0; invented
        // folders are told apart by index -1.
        it->index = static_cast<std::int64_t>(items.size());
        CWYItem* raw = it.get();
        items.push_back(std::move(it));
        // The root files the item under its path, making folder nodes as needed and folding the
        // item's sizes and time into the folders above it, as the tests below check.
        root->Add(raw);
        return raw;
    }
};

TEST(Tree, InventsFoldersWithTotals) {
    TreeFixture t;
    t.Add("dir1/dir2", "a.txt", 100, 40, 1000);
    ASSERT_EQ(t.root->folders.size(), 1u);
    CWYTreeItem* d1 = t.root->folders[0];
    EXPECT_EQ(d1->item->name, "dir1");
    // An invented folder gets a fresh item with index -1 and itemBorrowed 0, unlike a stored
    // folder entry (see StoredFolderEntryIsReused).
    EXPECT_EQ(d1->item->index, -1);
    EXPECT_EQ(d1->itemBorrowed, 0);
    ASSERT_EQ(d1->folders.size(), 1u);
    CWYTreeItem* d2 = d1->folders[0];
    EXPECT_EQ(d2->item->name, "dir2");
    EXPECT_EQ(d2->item->size, 100u);
    EXPECT_EQ(d2->item->packedSize, 40u);
    ASSERT_EQ(d2->files.size(), 1u);
    EXPECT_EQ(d2->files[0]->item->name, "a.txt");
    // The single file's 100 bytes and time 1000 reach the root as well as dir2.
    EXPECT_EQ(t.root->item->size, 100u);
    EXPECT_EQ(t.root->item->time.GetTime(), 1000);
    // HasChildren counts only folders: dir1 holds dir2, while dir2 holds just a file.
    EXPECT_TRUE(d1->HasChildren());
    EXPECT_FALSE(d2->HasChildren());
}

TEST(Tree, SeparatorsCaseDuplicatesUnknownSizes) {
    TreeFixture t;
    // Backslashes, letter case and stray or doubled slashes all land in one Docs/Sub folder.
    t.Add("Docs\\Sub", "a", 1, 1, 10);
    t.Add("docs/sub", "b", 2, 2, 30);
    t.Add("DOCS/SUB", "A", 5, 5, 20);  // same name as "a": left out of the tree
    t.Add("/docs//sub/", "c", WY_SIZE_UNKNOWN, 3, 5);
    ASSERT_EQ(t.root->folders.size(), 1u);
    CWYTreeItem* sub = t.root->folders[0]->folders.at(0);
    EXPECT_EQ(t.root->folders[0]->folders.size(), 1u);
    EXPECT_EQ(sub->files.size(), 3u);
    // One unknown size (c) makes the folder's size unknown, and it stays unknown at the root,
    // while packed sizes still add up: 1 + 2 + 3 = 6, with the left-out "A" counting for nothing.
    EXPECT_EQ(sub->item->size, WY_SIZE_UNKNOWN);
    EXPECT_EQ(sub->item->packedSize, 6u);
    // The newest time wins: 30 from b beats 10 and 5, and the 20 of the left-out entry does not
    // count.
    EXPECT_EQ(sub->item->time.GetTime(), 30);
    EXPECT_EQ(t.root->item->size, WY_SIZE_UNKNOWN);
}

TEST(Tree, StoredFolderEntryIsReused) {
    TreeFixture t;
    // A folder entry stored before its contents becomes the node's item itself, flagged as
    // borrowed, and then receives the 7 bytes of f.
    CWYItem* dir = t.Add("", "dir", 0, 0, 0, 1);
    t.Add("dir", "f", 7, 7);
    ASSERT_EQ(t.root->folders.size(), 1u);
    EXPECT_EQ(t.root->folders[0]->item, dir);
    EXPECT_EQ(t.root->folders[0]->itemBorrowed, 1);
    EXPECT_EQ(dir->size, 7u);
    // A folder entry that arrives after its invented node is left out.
    t.Add("x", "y", 1, 1);
    t.Add("", "X", 0, 0, 0, 1);
    // Two folders remain, dir and x: the late "X" entry matches x ignoring case and makes no third
    // node.
    EXPECT_EQ(t.root->folders.size(), 2u);
}

TEST(Tree, FindFirstMatchIgnoringCaseInLargeFolder) {
    TreeFixture t;
    for (int i = 0; i < 1000; ++i) t.Add("big", ("f" + std::to_string(i)).c_str(), 1, 1);
    CWYTreeItem* big = t.root->folders.at(0);
    EXPECT_EQ(big->files.size(), 1000u);
    // FindChild matches ignoring case, and Find also ignores leading and trailing slashes; the
    // 1000 entries check that lookup holds in a large folder.
    EXPECT_EQ(big->FindChild("F999"), big->files[999]);
    EXPECT_EQ(CWYTreeItem::Find(big->files, "/F10/"), big->files[10]);
    EXPECT_EQ(big->FindChild("nope"), nullptr);
    t.Add("big", "F5", 1, 1);  // duplicate ignoring case: not added
    EXPECT_EQ(big->files.size(), 1000u);
    // The refused duplicate adds neither a file nor its 1 byte to the total.
    EXPECT_EQ(big->item->size, 1000u);
}

TEST(Time, DatesPast2037AndCompare) {
    // 2050 lies beyond what a signed 32-bit time value can hold.
    CWYTime late(2050, 1, 1, 0, 0, 0, -1);
    EXPECT_EQ(late.GetShortDate(), "2050-01-01");
    // The last DOS date, 2107-12-31.
    CWYTime lastDos(static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<std::uint16_t>(23 << 11), -1);
    // Year field 127 counts from 1980, giving 2107, and hour 23 sits in the top five bits of the
    // time word.
    EXPECT_EQ(lastDos.GetShortDate(), "2107-12-31");
    CWYTime morning(2020, 5, 6, 8, 0, 0, -1), evening(2020, 5, 6, 20, 30, 0, -1);
    EXPECT_EQ(morning.CompareDate(evening), 0);
    EXPECT_EQ(morning.CompareTime(evening), -1);
    EXPECT_EQ(evening.CompareTime(morning), 1);
    EXPECT_EQ(evening.GetShortTime(), "20:30");
    // DOS 2021-03-04 05:06:08
    std::uint16_t d = static_cast<std::uint16_t>(((2021 - 1980) << 9) | (3 << 5) | 4);
    // DOS stores seconds in two-second units, so the field value 4 reads back as 08 seconds.
    std::uint16_t tm = static_cast<std::uint16_t>((5 << 11) | (6 << 5) | 4);
    CWYTime dos(d, tm, -1);
    EXPECT_EQ(dos.GetShortDate(), "2021-03-04");
    EXPECT_EQ(dos.Format("%H:%M:%S"), "05:06:08");
    std::uint16_t d2, t2;
    dos.ToDos(d2, t2);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(t2, tm);
    EXPECT_EQ(CWYTime::FromFileTime(116444736000000000ULL).GetTime(), 0);
    // Times past 2038 survive (64-bit).
    EXPECT_EQ(CWYTime(std::int64_t{5000000000}).GetTime(), 5000000000);
}

TEST(Item, IsSetupAndFullName) {
    CWYItem a;
    a.name = "SETUP.EXE";
    // IsSetup matches setup.exe or install.exe ignoring case, on the whole name only and only at
    // the archive's top level, so path "sub" fails further down.
    EXPECT_TRUE(a.IsSetup());
    for (const char* other : {"Install.Exe", "setup.exe"}) {
        a.name = other;
        EXPECT_TRUE(a.IsSetup()) << other;
    }
    for (const char* other : {"setup.ex", "setup.exe2", "xsetup.exe", "installer.exe", ""}) {
        a.name = other;
        EXPECT_FALSE(a.IsSetup()) << other;
    }
    a.name = "SETUP.EXE";
    a.path = "sub";
    EXPECT_FALSE(a.IsSetup());
    a.path = "\\x\\y\\";
    a.name = "z";
    // Leading and trailing backslashes are dropped, and the parts are joined with forward slashes.
    EXPECT_EQ(a.FullName(), "x/y/z");
    CWYItem big;
    big.size = 5ULL << 32;
    // 5 << 32 is 5 × 4294967296 = 21474836480, so size keeps values above 32 bits.
    EXPECT_EQ(big.size, 21474836480ULL);
}

}  // namespace
