// Links and files written inside a destination: the textual target rule,
// and hostile sequences of links and files replayed against a real folder
// that sits inside a "jail" with a bait file next to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/safe_links.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

bool IsLink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkText(const std::string& p) {
    char buf[4096];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST(LinkTargetInside, Table) {
    struct Case {
        const char* dir;
        const char* target;
        bool inside;
    } cases[] = {
        {"", "file", true},
        {"", "./a/b", true},
        {"dir2", "../file1", true},
        {"a/b", "../../x", true},
        {"a", "../a/./b", true},
        {"", "..", false},
        {"", "../x", false},
        {"a", "../../x", false},
        {"a", "/etc/passwd", false},
        {"", "/", false},
        {"", "", false},
        {"a", "b/../../x", false},  // ".." after a name: "b" may be a link
        {"a", "b/..", false},
        {"..", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WY_LinkTargetInside(c.dir, c.target), c.inside) << c.dir << " -> " << c.target;
    EXPECT_FALSE(WY_LinkTargetInside("", std::string("a\0b", 3)));
}

// One step of an extraction: a symbolic link, a hard link or a file.
struct Step {
    char kind;           // 's' symlink, 'h' hard link, 'f' file
    std::string name;    // below the destination
    std::string target;  // link target, or the file's content
};

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    // Expected result per step: true when the link or file was made.
    std::vector<bool> made;
};

class Hostile : public ::testing::TestWithParam<Scenario> {};

TEST_P(Hostile, NothingLandsOutside) {
    TempDir jail;
    const std::string dest = jail / "dest";
    WriteFile(jail / "bait", "bait");
    MakeDirs(jail / "outside");
    MakeDirs(dest);
    const Scenario& s = GetParam();
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        const std::string path = dest + "/" + st.name;
        bool made = false;
        if (st.kind == 's') {
            made = WY_MakeSymlinkInside(dest, path, st.target) == WYLinkResult::Created;
        } else if (st.kind == 'h') {
            made = WY_MakeHardLinkInside(dest, path, dest + "/" + st.target) == WYLinkResult::Created;
        } else {
            int fd = WY_CreateFileInside(dest, path, 0644);
            if (fd >= 0) {
                made = ::write(fd, st.target.data(), st.target.size()) ==
                       static_cast<ssize_t>(st.target.size());
                ::close(fd);
            }
        }
        EXPECT_EQ(made, s.made[i]) << s.what << ": step " << i << " " << st.name;
    }
    EXPECT_EQ(ReadFile(jail / "bait"), "bait") << s.what;
    auto outside = TreeDigest(jail / "outside");
    EXPECT_TRUE(outside.empty()) << s.what;
    auto all = TreeDigest(jail.path());
    for (auto& [name, digest] : all)
        EXPECT_TRUE(name == "bait" || name == "outside/" || name == "dest/" || name.rfind("dest/", 0) == 0)
            << s.what << ": " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        Scenario{"link to .., then a file under its name",
                 {{'s', "up", ".."}, {'f', "up/bait", "evil"}},
                 {false, true}},
        Scenario{"absolute link, then a file through it",
                 {{'s', "abs", "/"}, {'f', "abs/evil", "x"}},
                 {false, true}},
        Scenario{"a file written under a link's name replaces the link",
                 {{'f', "file1", "one"}, {'s', "l", "file1"}, {'f', "l", "two"}},
                 {true, true, true}},
        Scenario{"chain: a link to a link that climbs",
                 {{'s', "d", "."}, {'s', "a", "d/.."}, {'f', "a/bait", "evil"}},
                 {true, false, true}},
        Scenario{"a link through a linked folder climbs from where it lands",
                 {{'s', "d", "."}, {'s', "d/x", "../bait"}, {'f', "x", "fine"}},
                 {true, false, true}},
        Scenario{"a link to a folder inside is not a way in either",
                 {{'f', "sub/file1", "one"}, {'s', "ln", "sub"}, {'f', "ln/f2", "two"}},
                 {true, true, false}},
        Scenario{"hard link to something outside",
                 {{'h', "hl", "../bait"}, {'h', "hl2", "missing"}},
                 {false, false}},
        Scenario{"hard link through a symlink to outside",
                 {{'s', "d", "sub"}, {'h', "hl", "d/../../bait"}},
                 {true, false}},
        Scenario{"dir2/link -> ../file1 stays inside",
                 {{'f', "file1", "one"}, {'s', "dir2/link", "../file1"}, {'h', "dir2/hard", "file1"}},
                 {true, true, true}}));

TEST(SafeLinks, PlantedLinkToOutsideIsNeverFollowed) {
    TempDir jail;
    const std::string dest = jail / "dest";
    MakeDirs(jail / "outside");
    MakeDirs(dest);
    ASSERT_EQ(::symlink((jail / "outside").c_str(), (dest + "/planted").c_str()), 0);
    errno = 0;
    EXPECT_EQ(WY_CreateFileInside(dest, dest + "/planted/evil", 0644), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(WY_PathStaysInside(dest, dest + "/planted/evil"));
    EXPECT_EQ(WY_MakeSymlinkInside(dest, dest + "/planted/l", "x"), WYLinkResult::Outside);
    EXPECT_FALSE(Exists(jail / "outside/evil"));
    EXPECT_FALSE(IsLink(jail / "outside/l"));
    // A path that is not below the destination at all.
    EXPECT_FALSE(WY_PathStaysInside(dest, jail / "other/file"));
    EXPECT_FALSE(WY_PathStaysInside(dest, dest + "/../x/file"));
}

TEST(SafeLinks, LinksAreMadeAndReplaced) {
    TempDir t;
    const std::string dest = t / "d";  // made on demand
    int fd = WY_CreateFileInside(dest, dest + "/a/file1", 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "one", 3), 3);
    ::close(fd);
    ASSERT_EQ(WY_MakeSymlinkInside(dest, dest + "/b/link", "../a/file1"), WYLinkResult::Created);
    EXPECT_EQ(LinkText(dest + "/b/link"), "../a/file1");
    EXPECT_EQ(ReadFile(dest + "/b/link"), "one");
    // Made again with another target: replaced.
    ASSERT_EQ(WY_MakeSymlinkInside(dest, dest + "/b/link", "../a"), WYLinkResult::Created);
    EXPECT_EQ(LinkText(dest + "/b/link"), "../a");
    // A dangling link inside is allowed; a folder is never replaced.
    EXPECT_EQ(WY_MakeSymlinkInside(dest, dest + "/dangling", "not-yet"), WYLinkResult::Created);
    EXPECT_EQ(WY_MakeSymlinkInside(dest, dest + "/a", "b"), WYLinkResult::Failed);

    ASSERT_EQ(WY_MakeHardLinkInside(dest, dest + "/c/hard", dest + "/a/file1"), WYLinkResult::Created);
    struct stat s1 {}, s2 {};
    ASSERT_EQ(::stat((dest + "/a/file1").c_str(), &s1), 0);
    ASSERT_EQ(::stat((dest + "/c/hard").c_str(), &s2), 0);
    EXPECT_EQ(s1.st_ino, s2.st_ino);
    // Linking an entry to itself is a no-op, not a deletion.
    EXPECT_EQ(WY_MakeHardLinkInside(dest, dest + "/a/file1", dest + "/a/file1"), WYLinkResult::Created);
    EXPECT_EQ(ReadFile(dest + "/a/file1"), "one");
}

}  // namespace
