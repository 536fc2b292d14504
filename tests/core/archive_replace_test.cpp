// Replacing an archive file: where links lead, the temporary file and its
// rename, and which leftover temporary files count as stale.
#include "core/archive_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/test_support.h"

using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

TEST(ArchiveReplacement, ResolvesLinks) {
    TempDir t;
    char* resolved = ::realpath(t.path().c_str(), nullptr);
    ASSERT_TRUE(resolved);
    const std::string real = resolved;
    std::free(resolved);
    WriteFile(t / "store/real.zip", "old");
    ASSERT_EQ(Shell("cd " + Q(t.path()) +
                    " && ln -s store/real.zip link.zip && ln -s link.zip chain.zip"
                    " && mkdir other && ln -s ../store/real.zip other/up.zip && ln -s store via"
                    " && ln -s store/new.zip dangling.zip && ln -s loop1 loop2 && ln -s loop2 loop1"
                    " && ln -s \"$PWD/store/real.zip\" abs.zip"),
              0);
    struct Case {
        const char* given;
        const char* resolved;  // below the sandbox's real path; null: fails
        int error;
    };
    const Case cases[] = {
        {"store/real.zip", "/store/real.zip", 0},
        {"link.zip", "/store/real.zip", 0},
        {"chain.zip", "/store/real.zip", 0},
        {"other/up.zip", "/store/real.zip", 0},
        {"abs.zip", "/store/real.zip", 0},
        {"via/real.zip", "/store/real.zip", 0},
        {"other/../link.zip", "/store/real.zip", 0},
        {"new.zip", "/new.zip", 0},
        {"dangling.zip", "/store/new.zip", 0},  // created where the link leads
        {"loop1", nullptr, ELOOP},
        {"nofolder/a.zip", nullptr, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        CWYArchiveReplacement r;
        int e = r.Resolve(t / c.given);
        EXPECT_EQ(e, c.error);
        if (c.resolved) {
            EXPECT_EQ(r.RealPath(), real + c.resolved);
            EXPECT_EQ(WY_RealArchivePath(t / c.given), real + c.resolved);
        }
    }
    // Relative to the current folder too.
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir((t / "other").c_str()), 0);
    EXPECT_EQ(WY_RealArchivePath("up.zip"), real + "/store/real.zip");
    ASSERT_EQ(::chdir(cwd), 0);
}

// In a sticky folder anyone may write to, a link that belongs to someone
// other than us and the folder's owner is not followed.
TEST(ArchiveReplacement, RefusesOtherUsersLinksInSharedFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
    TempDir t;
    WriteFile(t / "mine.zip", "x");
    ASSERT_EQ(::mkdir((t / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((t / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::symlink((t / "mine.zip").c_str(), (t / "shared/theirs.zip").c_str()), 0);
    ASSERT_EQ(::symlink((t / "mine.zip").c_str(), (t / "shared/ours.zip").c_str()), 0);
    ASSERT_EQ(::lchown((t / "shared/theirs.zip").c_str(), 12345, 12345), 0);
    CWYArchiveReplacement r;
    EXPECT_EQ(r.Resolve(t / "shared/theirs.zip"), EACCES);
    EXPECT_EQ(r.Resolve(t / "shared/ours.zip"), 0);
}

TEST(ArchiveReplacement, CommitKeepsModeAndDiscardLeavesNothing) {
    TempDir t;
    WriteFile(t / "a.zip", "old");
    ASSERT_EQ(::chmod((t / "a.zip").c_str(), 0604), 0);
    // Root may give the new file the old one's owner and group.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown((t / "a.zip").c_str(), 12345, 23456), 0);
    }
    {
        CWYArchiveReplacement r;
        ASSERT_EQ(r.Resolve(t / "a.zip"), 0);
        int fd = r.Create();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        // Held: nobody else can lock it, so no other run takes it for stale.
        int other = ::open(r.TempPath().c_str(), O_RDONLY);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        EXPECT_EQ(r.Commit(), 0);
    }
    EXPECT_EQ(ReadFile(t / "a.zip"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((t / "a.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (asRoot) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    {
        CWYArchiveReplacement r;
        ASSERT_EQ(r.Resolve(t / "a.zip"), 0);
        ASSERT_GE(r.Create(), 0);
        // Not committed: the destructor removes the temporary file.
    }
    EXPECT_EQ(testsupport::TreeDigest(t.path()).size(), 1u);
    EXPECT_EQ(ReadFile(t / "a.zip"), "new");
}

TEST(ArchiveReplacement, OnlyUnlockedTemporaryFilesOfTheSameArchiveAreStale) {
    TempDir t;
    WriteFile(t / "a.zip", "archive");
    WriteFile(t / "elsewhere", "not ours to remove");
    struct Case {
        const char* name;
        bool stale;
    };
    const Case cases[] = {
        {".a.zip.cvz-0123456789ab", true},
        {".a.zip.cvz-0123456789a", false},    // not twelve digits
        {".a.zip.cvz-0123456789abc", false},
        {".a.zip.cvz-0123456789ag", false},   // not hex
        {".b.zip.cvz-0123456789ab", false},   // another archive's
        {"a.zip.cvz-0123456789ab", false},    // not hidden
    };
    for (const Case& c : cases) WriteFile(t / c.name, "left behind");
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / ".a.zip.cvz-00000000000a").c_str()), 0);
    WriteFile(t / ".a.zip.cvz-00000000000b", "held");
    int held = ::open((t / ".a.zip.cvz-00000000000b").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        WriteFile(t / ".a.zip.cvz-00000000000c", "another user's");
        ASSERT_EQ(::chown((t / ".a.zip.cvz-00000000000c").c_str(), 12345, 12345), 0);
    }

    CWYArchiveReplacement r;
    ASSERT_EQ(r.Resolve(t / "a.zip"), 0);
    EXPECT_EQ(r.RemoveStale(), 1u);
    ::close(held);
    for (const Case& c : cases) EXPECT_EQ(testsupport::Exists(t / c.name), !c.stale) << c.name;
    EXPECT_TRUE(testsupport::Exists(t / ".a.zip.cvz-00000000000b"));  // a live writer's
    EXPECT_EQ(ReadFile(t / "elsewhere"), "not ours to remove");
    struct stat st {};
    EXPECT_EQ(::lstat((t / ".a.zip.cvz-00000000000a").c_str(), &st), 0);  // a link is not a temporary file
    if (asRoot) {
        EXPECT_TRUE(testsupport::Exists(t / ".a.zip.cvz-00000000000c"));
    }
}

}  // namespace
