// CWYBeneath: paths below a destination that already holds links, with the
// kernel's resolution and with the component walk older kernels get.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/beneath.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

TEST(Beneath, Relative) {
    CWYBeneath b;
    TempDir t;
    ASSERT_TRUE(b.Open(t.path() + "/"));
    struct Case {
        std::string path;
        bool ok;
        std::string rel;
    } cases[] = {
        {t / "a/b", true, "a/b"},
        {t.path(), true, ""},
        {t / "a//./b/", true, "a/b"},
        {t / "a/../../x", false, ""},
        {t.path() + "x/y", false, ""},  // a sibling whose name starts the same
        {"/elsewhere/x", false, ""},
    };
    for (const Case& c : cases) {
        std::string rel;
        EXPECT_EQ(b.Relative(c.path, rel), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(rel, c.rel) << c.path;
        }
    }
}

class BeneathLinks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { CWYBeneath::UseKernelResolve(GetParam()); }
    void TearDown() override { CWYBeneath::UseKernelResolve(true); }
};

// Each planted entry in the destination, then one operation through it:
// it must fail with the errno given, and nothing outside may change.
TEST_P(BeneathLinks, PlantedEntriesAreNeverFollowed) {
    struct Case {
        const char* what;
        const char* linkTarget;  // planted at dest/x; null plants a file
        char op;                 // 'c' create x/f, 'm' make x/f/, 's' stat x/bait, 'r' remove x/bait,
                                 // 'l' symlink x/l, 'h' hard link x/h to f0
        int errnoWanted;
    } cases[] = {
        {"link to the folder above", "..", 'c', ELOOP},
        {"absolute link out", "@", 'c', ELOOP},
        {"link to a folder inside", "sub", 'c', ELOOP},
        {"a file on the way", nullptr, 'c', ENOTDIR},
        {"folders through a link", "..", 'm', ELOOP},
        {"looking through a link", "..", 's', ELOOP},
        {"removing through a link", "..", 'r', ELOOP},
        {"a link made through a link", "..", 'l', ELOOP},
        {"a hard link made through a link", "..", 'h', ELOOP},
    };
    for (const Case& c : cases) {
        TempDir jail;
        const std::string dest = jail / "dest";
        MakeDirs(dest + "/sub");
        MakeDirs(jail / "outside");
        WriteFile(jail / "bait", "bait");
        WriteFile(dest + "/f0", "zero");
        if (c.linkTarget) {
            std::string target = std::string(c.linkTarget) == "@" ? jail / "outside" : c.linkTarget;
            ASSERT_EQ(::symlink(target.c_str(), (dest + "/x").c_str()), 0);
        } else {
            WriteFile(dest + "/x", "file");
        }
        const auto before = TreeDigest(jail.path());
        CWYBeneath b;
        ASSERT_TRUE(b.Open(dest));
        errno = 0;
        bool ok = false;
        struct stat st {};
        switch (c.op) {
        case 'c': {
            int fd = b.CreateFile("x/f", 0644);
            ok = fd >= 0;
            if (ok) ::close(fd);
            break;
        }
        case 'm': ok = b.MakeFolders("x/f", true); break;
        case 's': ok = b.Stat("x/bait", st); break;
        case 'r': ok = b.Remove("x/bait") && Exists(jail / "bait"); break;
        case 'l': ok = b.Symlink("x/l", "anything"); break;
        case 'h': ok = b.HardLink("x/h", "f0"); break;
        }
        EXPECT_FALSE(ok) << c.what;
        if (c.op != 'r') {
            EXPECT_EQ(errno, c.errnoWanted) << c.what;
        }
        EXPECT_EQ(TreeDigest(jail.path()), before) << c.what;
        EXPECT_EQ(ReadFile(jail / "bait"), "bait") << c.what;
    }
}

TEST_P(BeneathLinks, WritesReplaceLinksAndReuseFolders) {
    TempDir jail;
    const std::string dest = jail / "d";  // made by Open
    WriteFile(jail / "bait", "bait");
    CWYBeneath b;
    ASSERT_TRUE(b.Open(dest));
    // A link at the leaf is replaced by the file, the bait stays.
    ASSERT_EQ(::symlink("../bait", (dest + "/leaf").c_str()), 0);
    int fd = b.CreateFile("leaf", 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(ReadFile(dest + "/leaf"), "new");
    EXPECT_EQ(ReadFile(jail / "bait"), "bait");
    // Many files in a few folders, made on the way.
    for (int i = 0; i < 20; ++i) {
        std::string rel = "a/b" + std::to_string(i % 3) + "/f" + std::to_string(i);
        fd = b.CreateFile(rel, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(::write(fd, rel.data(), rel.size()), static_cast<ssize_t>(rel.size()));
        ::close(fd);
    }
    EXPECT_EQ(ReadFile(dest + "/a/b2/f17"), "a/b2/f17");
    // Exclusive creation does not replace.
    EXPECT_LT(b.CreateFile("a/b2/f17", 0644, true), 0);
    EXPECT_EQ(errno, EEXIST);
    // Links, hard links and moves below the root.
    EXPECT_TRUE(b.Symlink("a/l", "b1/f1"));
    EXPECT_EQ(ReadFile(dest + "/a/l"), "a/b1/f1");
    EXPECT_TRUE(b.HardLink("c/h", "a/b0/f0"));
    EXPECT_EQ(ReadFile(dest + "/c/h"), "a/b0/f0");
    EXPECT_FALSE(b.Symlink("a", "x"));  // a folder is never replaced
    EXPECT_EQ(errno, EISDIR);
    CWYBeneath stage;
    ASSERT_TRUE(stage.Open(jail / "stage"));
    fd = stage.CreateFile("s/moved", 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(b.MoveFrom(stage, "s/moved", "m/moved"));
    EXPECT_TRUE(Exists(dest + "/m/moved"));
    EXPECT_FALSE(Exists(jail / "stage/s/moved"));
    struct stat st {};
    EXPECT_TRUE(b.Stat("m/moved", st));
    EXPECT_TRUE(b.Remove("m/moved"));
    EXPECT_FALSE(Exists(dest + "/m/moved"));
    EXPECT_TRUE(b.Remove("m/never-there"));
}

// More folders in turn than are kept open, and paths deeper than that:
// every file lands where it should and no descriptor outlives Close().
TEST_P(BeneathLinks, ManyFoldersAndDeepPaths) {
    auto openFds = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    TempDir jail;
    const std::size_t before = openFds();
    {
        CWYBeneath b;
        ASSERT_TRUE(b.Open(jail / "d"));
        std::vector<std::string> rels;
        for (int i = 0; i < 60; ++i) rels.push_back("f" + std::to_string(i % 13) + "/sub/x" + std::to_string(i));
        std::string deep;
        for (int i = 0; i < 12; ++i) deep += "l" + std::to_string(i) + "/";
        rels.push_back(deep + "leaf");
        rels.push_back(deep + "l12/leaf");
        rels.push_back("l0/l1/side/leaf");
        for (const std::string& rel : rels) {
            int fd = b.CreateFile(rel, 0644);
            ASSERT_GE(fd, 0) << rel;
            ASSERT_EQ(::write(fd, rel.data(), rel.size()), static_cast<ssize_t>(rel.size()));
            ::close(fd);
        }
        for (const std::string& rel : rels) EXPECT_EQ(ReadFile(jail / ("d/" + rel)), rel);
        // A link put where a kept folder's file was is replaced, not followed.
        WriteFile(jail / "bait", "bait");
        ASSERT_EQ(::unlink((jail / "d/f3/sub/x3").c_str()), 0);
        ASSERT_EQ(::symlink("../../../bait", (jail / "d/f3/sub/x3").c_str()), 0);
        int fd = b.CreateFile("f3/sub/x3", 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(ReadFile(jail / "bait"), "bait");
    }
    EXPECT_EQ(openFds(), before);
}

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathLinks, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Walk"; });

}  // namespace
