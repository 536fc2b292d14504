// Changing an archive through a link, end to end with the corvane program:
// the file the link leads to is changed, the link stays a link, the owner's
// mode survives, a hard-linked archive is changed under the name given while
// its other names keep the old content (and the user is told), and nothing
// else in the sandbox changes.  Also the temporary files that a killed run
// leaves behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/batch_support.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using batchtest::Corvane;
using batchtest::Q;
const bool g_envReady = (batchtest::Env(), true);

#define NEED_TOOLS(...)                                                   \
    for (const char* tool : {__VA_ARGS__})                                \
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";

// Every path under `root`: its kind, a link's target, a file's mode and
// content digest.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    RunResult r = testsupport::Run({"find", root, "-mindepth", "1", "-printf", "%P\\t%y\\t%l\\t%m\\n"});
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        std::string line = r.out.substr(at, end - at);
        at = end + 1;
        std::string name = line.substr(0, line.find('\t'));
        std::string rest = line.substr(name.size() + 1);
        if (rest[0] == 'f') rest += "\t" + std::to_string(std::hash<std::string>{}(ReadFile(root + "/" + name)));
        out[name] = rest;
    }
    return out;
}

// The names and the comment of a zip archive, as Python's zipfile reads them.
std::string ZipContent(const std::string& zip) {
    RunResult r = testsupport::Run(
        {"python3", "-c",
         "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
         "print(','.join(sorted(z.namelist())) + '|' + z.comment.decode())",
         zip});
    return r.exitCode == 0 ? r.out : "unreadable: " + r.err;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Change {
    const char* what;
    std::vector<std::string> args;  // "A" stands for the archive, "F" for the file to add
    const char* content;            // of the changed archive
};
const Change kChanges[] = {
    {"add", {"--add", "A", "--paths", "none", "F"}, "f1,f2|old"},
    {"delete", {"--delete", "A", "f1"}, "|old"},
    {"comment", {"--comment", "A", "new"}, "f1|new"},
};

// The command line of a change of `archive`.
std::vector<std::string> Args(const Change& change, const std::string& archive, const std::string& file) {
    std::vector<std::string> args = change.args;
    for (std::string& a : args) a = a == "A" ? archive : a == "F" ? file : a;
    return args;
}

// The archive `name` (in `dir`) stands for store/real.zip.
struct Linking {
    const char* what;
    const char* dir;   // where the command runs
    const char* name;  // the name given to it
    const char* make;  // shell commands run in the sandbox
};
const Linking kLinks[] = {
    {"symbolic link", "", "link.zip", "ln -s store/real.zip link.zip"},
    {"chain of links", "", "first.zip", "ln -s store/real.zip link.zip && ln -s link.zip first.zip"},
    {"relative link in another folder", "other", "up.zip",
     "mkdir other && ln -s ../store/real.zip other/up.zip"},
    {"absolute link", "", "abs.zip", "ln -s \"$PWD/store/real.zip\" abs.zip"},
    {"link to a folder", "", "via/real.zip", "ln -s store via"},
};

// A sandbox with store/real.zip holding f1 and the comment "old", mode 0640.
void MakeSandbox(const TempDir& box) {
    WriteFile(box / "f1", "first\n");
    WriteFile(box / "f2", "second\n");
    MakeDirs(box / "store");
    ASSERT_EQ(Shell("cd " + Q(box.path()) + " && zip -q store/real.zip f1 && echo old | zip -qz store/real.zip"), 0);
    ASSERT_EQ(::chmod((box / "store/real.zip").c_str(), 0640), 0);
    ASSERT_EQ(ZipContent(box / "store/real.zip"), "f1|old\n");
}

TEST(BatchLinkedArchive, ZipChangedThroughLinksKeepsTheLinks) {
    NEED_TOOLS("zip", "python3");
    for (const Linking& link : kLinks) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(change.what) + " through a " + link.what);
            TempDir box;
            MakeSandbox(box);
            ASSERT_EQ(Shell("cd " + Q(box.path()) + " && " + link.make), 0);
            const std::string cwd = box / link.dir;
            auto before = Snapshot(box.path());

            RunResult r = Corvane(Args(change, link.name, box / "f2"), cwd);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

            EXPECT_EQ(ZipContent(box / "store/real.zip"), std::string(change.content) + "\n");
            EXPECT_EQ(Mode(box / "store/real.zip"), 0640u);
            // Only the archive's content changed: every link is still there
            // with its target, and no temporary file is left.
            auto after = Snapshot(box.path());
            EXPECT_NE(after["store/real.zip"], before["store/real.zip"]);
            after.erase("store/real.zip");
            before.erase("store/real.zip");
            EXPECT_EQ(after, before);
        }
    }
}

TEST(BatchLinkedArchive, HardLinkedZipChangesOnlyTheNameGiven) {
    NEED_TOOLS("zip", "python3");
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.what);
        TempDir box;
        MakeSandbox(box);
        ASSERT_EQ(::link((box / "store/real.zip").c_str(), (box / "other.zip").c_str()), 0);
        auto before = Snapshot(box.path());

        RunResult r = Corvane(Args(change, "other.zip", box / "f2"), box.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("other 1 name(s) keep the old content"), std::string::npos)
            << r.out << r.err;

        EXPECT_EQ(ZipContent(box / "other.zip"), std::string(change.content) + "\n");
        EXPECT_EQ(ZipContent(box / "store/real.zip"), "f1|old\n");
        EXPECT_EQ(Mode(box / "other.zip"), 0640u);
        auto after = Snapshot(box.path());
        after.erase("other.zip");
        before.erase("other.zip");
        EXPECT_EQ(after, before);
    }
}

// The other writers, through link.EXT -> store/real.EXT: an archive holding
// f1 (mode 0640) gets f2 added, or, for the types that are only created, a
// link that leads nowhere yet gets a new archive where it leads.  The link
// stays a link and nothing else changes.
TEST(BatchLinkedArchive, EveryWriterChangesTheFileTheLinkLeadsTo) {
    struct Writer {
        const char* ext;
        const char* tool;
        const char* make;  // makes store/real.EXT holding f1, run in the sandbox; null: none
        const char* list;  // lists it with the peer tool
    };
    const Writer writers[] = {
        {"7z", "7zz", "7zz a -bso0 store/real.7z f1", "7zz l"},
        {"tar.xz", "tar", "tar cJf store/real.tar.xz f1", "tar tJf"},
        {"tar.bz2", "tar", "tar cjf store/real.tar.bz2 f1", "tar tjf"},
        {"arj", "arj", "arj a store/real.arj f1 >/dev/null", "arj l"},
        {"tar.gz", "tar", nullptr, "tar tzf"},
        {"cab", "gcab", nullptr, "gcab -t"},
        {"7z", "7zz", nullptr, "7zz l"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.ext);
        if (!HaveTool(w.tool)) continue;
        TempDir box;
        WriteFile(box / "f1", "first\n");
        WriteFile(box / "f2", "second\n");
        MakeDirs(box / "store");
        const std::string real = std::string("store/real.") + w.ext, link = std::string("link.") + w.ext;
        ASSERT_EQ(Shell("cd " + Q(box.path()) + " && " + (w.make ? w.make : "true") + " && ln -s " + real + " " + link), 0);
        if (w.make) {
            ASSERT_EQ(::chmod((box / real).c_str(), 0640), 0);
        }
        auto before = Snapshot(box.path());

        RunResult r = Corvane({"--add", link, "--paths", "none", "f2"}, box.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        RunResult list = testsupport::Run({"sh", "-c", std::string(w.list) + " " + real}, box.path());
        EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
        EXPECT_NE(list.out.find("f2"), std::string::npos) << list.out;
        if (w.make) {
            EXPECT_EQ(Mode(box / real), 0640u);
        }
        auto after = Snapshot(box.path());
        EXPECT_NE(after[real], before[real]);
        after.erase(real);
        before.erase(real);
        EXPECT_EQ(after, before);
    }
}

TEST(BatchLinkedArchive, HardLinkedArchivesOfOtherWritersSaySo) {
    NEED_TOOLS("7zz", "arj");
    for (const char* ext : {"7z", "arj"}) {
        SCOPED_TRACE(ext);
        TempDir box;
        WriteFile(box / "f1", "first\n");
        WriteFile(box / "f2", "second\n");
        const std::string real = std::string("real.") + ext, other = std::string("other.") + ext;
        const std::string make = std::string(ext) == "7z" ? "7zz a -bso0 " + real + " f1" : "arj a " + real + " f1 >/dev/null";
        ASSERT_EQ(Shell("cd " + Q(box.path()) + " && " + make + " && ln " + real + " " + other), 0);
        const std::string old = ReadFile(box / real);

        RunResult r = Corvane({"--add", other, "--paths", "none", "f2"}, box.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("other 1 name(s) keep the old content"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(ReadFile(box / real), old);
        EXPECT_NE(ReadFile(box / other), old);
    }
}

// A self-extractor made under a name that is a link (to an old program, or
// to nothing yet) is written where the link leads, and the link stays.
TEST(BatchLinkedArchive, SelfExtractorThroughALink) {
    NEED_TOOLS("zip", "python3");
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing a program" : "new program");
        TempDir box;
        MakeSandbox(box);
        if (existing) WriteFile(box / "store/setup", "old program");
        ASSERT_EQ(::symlink("store/setup", (box / "setup").c_str()), 0);
        RunResult r = Corvane({"--sfx", "store/real.zip", "setup"}, box.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(IsLink(box / "setup"));
        EXPECT_EQ(ZipContent(box / "store/setup"), "f1|old\n");
        EXPECT_EQ(Mode(box / "store/setup") & 0111, 0111u);
    }
}

// The ha program (a stand-in here: Debian has none) gets the real file's
// path, so that its own rename replaces the real file, not the link.
TEST(BatchLinkedArchive, HaProgramGetsTheRealPath) {
    TempDir box;
    const std::string log = box / "ha.log";
    MakeDirs(box / "bin");
    WY_WriteProfileString("ST", "HA", WriteStandInProgram(box / "bin", "ha", log));
    // One stored entry "top.txt": type, packed and original size, CRC, time,
    // path, name, machine information.
    const std::string entry = std::string("\x20\x03\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0", 17) +
                              std::string("\0top.txt\0\x02\x01\x02top", 15);
    WriteFile(box / "store/real.ha", std::string("HA\x01\0", 4) + entry);
    WriteFile(box / "f2", "second\n");
    ASSERT_EQ(Shell("cd " + Q(box.path()) + " && mkdir other && ln -s ../store/real.ha other/up.ha"), 0);
    const std::string real = WY_FullPathName(box / "store/real.ha");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--add", "up.ha", box / "f2"}, std::vector<std::string>{"--delete", "up.ha", "top.txt"}}) {
        SCOPED_TRACE(args[0]);
        ::unlink(log.c_str());
        RunResult r = Corvane(args, box / "other");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        auto runs = ReadStandInLog(log);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_GE(runs[0].args.size(), 2u);
        EXPECT_EQ(runs[0].args[1], real);
    }
}

// The hidden temporary files of `archive`'s folder.
std::vector<std::string> TempFiles(const std::string& folder, const std::string& archive) {
    std::vector<std::string> out;
    RunResult r = testsupport::Run({"find", folder, "-maxdepth", "1", "-name", "." + archive + ".cvz-*", "-printf", "%f\\n"});
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        out.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Starts corvane with `args` in `cwd` and kills it with SIGKILL as soon as
// the temporary file of `archive` appears in `folder`.  False when it never appeared.
bool KillWhileWriting(std::vector<std::string> args, const std::string& cwd, const std::string& folder,
                      const std::string& archive) {
    args.insert(args.begin(), BinPath("corvane"));
    pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::setenv("CORVANE_ZIP_THREADS", "1", 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    bool seen = false;
    for (int i = 0; i < 12000 && !seen; ++i) {  // up to a minute on a busy machine
        seen = !TempFiles(folder, archive).empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int status = 0;
        if (!seen && ::waitpid(child, &status, WNOHANG) == child) return false;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(BatchLinkedArchive, TempFileOfAKilledRunIsRemovedByTheNextChange) {
    NEED_TOOLS("zip", "python3", "truncate");
    TempDir box;
    MakeSandbox(box);
    // Long enough to compress that the run is still writing when killed.
    ASSERT_EQ(Shell("truncate -s 3G " + Q(box / "big")), 0);
    ASSERT_EQ(Shell("cd " + Q(box.path()) + " && ln -s store/real.zip link.zip"), 0);
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.what);
        // A run through the link is killed: the archive is as it was, its
        // temporary file stays beside the real file.
        const std::string before = ReadFile(box / "store/real.zip");
        ASSERT_TRUE(KillWhileWriting({"--add", "link.zip", "--level", "3", "big"}, box.path(), box / "store", "real.zip"));
        EXPECT_EQ(ReadFile(box / "store/real.zip"), before);
        std::vector<std::string> stale = TempFiles(box / "store", "real.zip");
        ASSERT_EQ(stale.size(), 1u);

        // One that a live process (this one) holds is not touched.
        const std::string live = ".real.zip.cvz-00000000beef";
        WriteFile(box / ("store/" + live), "in use");
        const int held = ::open((box / ("store/" + live)).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);

        RunResult r = Corvane(Args(change, "link.zip", box / "f2"), box.path());
        ::close(held);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("Removed 1 temporary file(s)"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(TempFiles(box / "store", "real.zip"), std::vector<std::string>{live});
        EXPECT_EQ(ZipContent(box / "store/real.zip"), std::string(change.content) + "\n");
        EXPECT_TRUE(IsLink(box / "link.zip"));
        ::unlink((box / ("store/" + live)).c_str());
        // Back to the first state for the next change.
        ASSERT_EQ(Shell("cd " + Q(box.path()) + " && rm store/real.zip && zip -q store/real.zip f1 && echo old | zip -qz store/real.zip"), 0);
    }
}

}  // namespace
