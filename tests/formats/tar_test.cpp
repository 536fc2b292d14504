// The tar handler through the archive object: archives made by GNU tar and
// bsdtar in every format they write, the shared fixtures (long names, pax,
// sparse, base-256 numbers), crafted damaged and hostile archives.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/handler_test_support.h"
#include "formats/tar_file.h"
#include "formats/tar_header.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Opened = OpenedArchive<CVOTarFile>;

std::unique_ptr<Opened> List(const std::string& path, unsigned answer = WY_IDNO) {
    auto o = OpenWith<CVOTarFile>(path);
    o->fb.answer = answer;
    o->List();
    return o;
}

// A source tree without links: long names at every length that matters,
// UTF-8, empty files, block-sized files, binary data.
void MakeTree(const std::string& root) {
    WriteFile(root + "/top.txt", "top level\n");
    WriteFile(root + "/empty", "");
    WriteFile(root + "/block512", std::string(512, 'b'));
    WriteFile(root + "/bin/random.dat", RandomBytes(1500000, 5));
    WriteFile(root + "/unicode/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "utf-8 name\n");
    std::string deep = root;
    for (int i = 0; i < 12; ++i) deep += "/directory_level_" + std::to_string(i);
    WriteFile(deep + "/f.txt", "deep\n");
    WriteFile(root + "/" + std::string(99, 'n'), "99\n");
    WriteFile(root + "/" + std::string(100, 'm'), "100\n");
    WriteFile(root + "/" + std::string(180, 'l'), "180\n");
    MakeDirs(root + "/emptydir");
}

// Every entry below `root` with its permission bits and modification time,
// as "rel mode mtime" (a link as "rel link": its time is not kept).
std::vector<std::string> ModesAndTimes(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        out.push_back(std::filesystem::relative(e.path(), root).string() + " " +
                      (S_ISLNK(st.st_mode) ? std::string("link")
                                           : std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtime)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// GNU tar and bsdtar extraction of the same archive is the reference.
void ExpectSameAsTool(const std::string& tarPath, const std::string& tmp, const std::string& tag) {
    std::string ref = tmp + "/ref-" + tag, ours = tmp + "/ours-" + tag;
    MakeDirs(ref);
    ASSERT_EQ(testsupport::Run({"tar", "-xf", tarPath, "-C", ref}).exitCode, 0);
    auto o = List(tarPath);
    ASSERT_FALSE(o->archive->IsError()) << tag;
    o->Extract(ours);
    EXPECT_FALSE(o->archive->IsError()) << tag;
    EXPECT_TRUE(o->fb.errors.empty()) << tag;
    EXPECT_TRUE(o->fb.ProgressInRange()) << tag;
    EXPECT_EQ(TreeDigest(ours), TreeDigest(ref)) << tag;
    // Modes and times as the source had them (the reference tool leaves
    // some folders of other tools' archives at the time of extraction).
    const auto source = ModesAndTimes(tmp + "/src");
    for (const std::string& line : ModesAndTimes(ours))
        EXPECT_TRUE(std::binary_search(source.begin(), source.end(), line)) << tag << ": " << line;
}

// Raw tar records for crafted archives.
std::string Header(const std::string& name, std::uint64_t size, char type = '0') {
    unsigned char b[512];
    if (name.size() <= 100) {
        EXPECT_TRUE(wytar::BuildFileHeader(name, size, 1600000000, b));
    } else {
        EXPECT_TRUE(wytar::BuildFileHeader("x", size, 1600000000, b));
    }
    b[156] = static_cast<unsigned char>(type);
    // Recompute the checksum after the type change.
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : b) sum += c;
    std::snprintf(reinterpret_cast<char*>(b + 148), 8, "%06o", sum);
    return std::string(reinterpret_cast<char*>(b), 512);
}
std::string Pad(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}
std::string Entry(const std::string& name, const std::string& data, char type = '0') {
    return Header(name, data.size(), type) + Pad(data);
}
std::string PaxRecord(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    std::size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    return std::to_string(len) + body;
}
const std::string kEnd(1024, '\0');

}  // namespace

TEST(TarFile, DescriptorAndCapabilities) {
    std::unique_ptr<WY_ARCH_TYPE> t(CVOTarFile::GetArchType());
    EXPECT_EQ(t->extensions, std::vector<std::string>{"Tar"});
    EXPECT_EQ(t->className, "CVOTarFile");
    std::unique_ptr<CWYArchive> a(t->create());
    EXPECT_EQ(a->GetCapabilities(), 0x012u);  // extract, test
}

// Every format GNU tar and bsdtar write; names past 100 and 255 bytes come
// through the ustar prefix, GNU long-name records or pax records.
TEST(TarFile, ExtractsLikeTheTarToolsInEveryFormat) {
    if (!HaveTool("tar") || !HaveTool("bsdtar")) GTEST_SKIP() << "tar tools not installed";
    TempDir tmp;
    MakeTree(tmp / "src");
    // Times far from now, so that a time left unset shows.
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "src"))
        ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    struct Case { const char* tag; std::vector<std::string> argv; };
    const Case cases[] = {
        {"gnu", {"tar", "--format=gnu", "-cf"}},
        {"oldgnu", {"tar", "--format=oldgnu", "-cf"}},
        {"posix", {"tar", "--format=posix", "-cf"}},
        {"bsd-pax", {"bsdtar", "--format", "pax", "-cf"}},
        {"bsd-ustar", {"bsdtar", "--format", "ustar", "-cf"}},
        {"bsd-gnutar", {"bsdtar", "--format", "gnutar", "-cf"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.argv;
        argv.push_back(tmp / (std::string(c.tag) + ".tar"));
        argv.push_back(".");
        RunResult r = testsupport::Run(argv, tmp / "src");
        // ustar cannot hold the deepest path: the tool skips it with a warning.
        if (std::string(c.tag) != "bsd-ustar") {
            ASSERT_EQ(r.exitCode, 0) << c.tag << r.err;
        }
        ExpectSameAsTool(tmp / (std::string(c.tag) + ".tar"), tmp.path(), c.tag);
    }
    // The listing holds the long names whole, with no record names.
    auto o = List(tmp / "posix.tar");
    auto names = o->Names();
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(180, 'l')), names.end());
    for (auto& n : names) EXPECT_EQ(n.find("@LongLink"), std::string::npos);
    for (auto& n : names) EXPECT_EQ(n.find("PaxHeaders"), std::string::npos);
    const CWYItem* big = o->Find("bin/random.dat");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, 1500000u);
}

TEST(TarFile, SharedFixtures) {
    struct Case {
        const char* rel;
        std::vector<std::pair<std::string, std::uint64_t>> files;  // name and size
    };
    const std::string longName(200, 0);
    std::string digits, letters;
    for (int i = 0; i < 20; ++i) digits += "1234567890", letters += "abcdefghij";
    const std::string vm = "compress-test/dir1/dir2/dir3/dir4/dir5/dir6/dir7/dir8/dir9/dir10/";
    const Case cases[] = {
        {"tar/libarchive/test_compat_gtar_1.tar", {{digits, 0}, {letters, 0}}},
        {"tar/libarchive/test_compat_gtar_2.tar", {{"file_with_big_uid_gid", 119}}},
        {"tar/libarchive/test_read_format_gtar_sparse_1_13.tar",
         {{"sparse", 3145728}, {"sparse2", 99000001}, {"non-sparse", 0}}},
        {"tar/libarchive/test_read_format_gtar_sparse_1_17_posix10.tar",
         {{"sparse", 3145728}, {"sparse2", 99000001}, {"non-sparse", 0}}},
        {"tar/commons-compress/oldgnu_sparse.tar", {{"sparsefile", 3101184}}},
        {"tar/commons-compress/posix00_sparse.tar", {{"sparsefile", 3101184}}},
        {"tar/commons-compress/posix01_sparse.tar", {{"sparsefile", 3101184}}},
        {"tar/commons-compress/preepoch-star.tar", {{"foo", 0}}},
        {"tar/commons-compress/vmgump_pax.tar",
         {{vm + "file1234567890123456789012345678901234567890123456789012345678901234567890.txt", 0}}},
        {"tar/commons-compress/vmgump_gnu.tar",
         {{vm + "file1234567890123456789012345678901234567890123456789012345678901234567890.txt", 0}}},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        std::string path = Fixture(c.rel);
        if (!Exists(path)) GTEST_SKIP() << "fixtures not present";
        auto o = List(path);
        EXPECT_FALSE(o->archive->IsError());
        EXPECT_TRUE(o->fb.questions.empty());
        for (auto& [name, size] : c.files) {
            const CWYItem* item = o->Find(name);
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->size, size) << name;
        }
        if (!HaveTool("bsdtar")) continue;
        std::string ref = tmp / (std::string("ref/") + c.rel), ours = tmp / (std::string("ours/") + c.rel);
        MakeDirs(ref);
        testsupport::Run({"bsdtar", "-xf", path, "-C", ref});
        o->Extract(ours);
        EXPECT_FALSE(o->archive->IsError());
        EXPECT_EQ(TreeDigest(ours), TreeDigest(ref));
    }
    auto star = List(Fixture("tar/commons-compress/preepoch-star.tar"));
    ASSERT_EQ(star->archive->GetFileCount(), 1u);
    EXPECT_LT(star->archive->GetFile(0)->time.GetTime(), 0);
}

// A link record: `type` '1' (hard) or '2' (symbolic) naming `target`;
// `size` is what old writers put in a hard link's size field.
std::string LinkHeader(const std::string& name, char type, const std::string& target,
                       std::uint64_t size = 0) {
    std::string h = Header(name, size, type);
    unsigned char* b = reinterpret_cast<unsigned char*>(h.data());
    std::memcpy(b + 157, target.data(), std::min<std::size_t>(target.size(), 100));
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += b[i];
    std::snprintf(reinterpret_cast<char*>(b + 148), 8, "%06o", sum);
    return h;
}

// Symbolic and hard links written by GNU tar and bsdtar come out as the
// tools make them: links that stay inside as links, hard links as the same
// file, in every format.
TEST(TarFile, LinksExtractLikeTheTarTools) {
    if (!HaveTool("tar") || !HaveTool("bsdtar")) GTEST_SKIP() << "tar tools not installed";
    TempDir tmp;
    const std::string src = tmp / "src";
    WriteFile(src + "/file1", "one\n");
    WriteFile(src + "/dir1/data", "data\n");
    MakeDirs(src + "/dir2");
    ASSERT_EQ(::symlink("../file1", (src + "/dir2/link").c_str()), 0);
    ASSERT_EQ(::symlink("dir1", (src + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(::link((src + "/file1").c_str(), (src + "/dir1/hard").c_str()), 0);
    struct Case { const char* tag; std::vector<std::string> argv; };
    const Case cases[] = {
        {"gnu", {"tar", "--format=gnu", "-cf"}},
        {"v7", {"tar", "--format=v7", "-cf"}},
        {"posix", {"tar", "--format=posix", "-cf"}},
        {"bsd-pax", {"bsdtar", "--format", "pax", "-cf"}},
        {"bsd-ustar", {"bsdtar", "--format", "ustar", "-cf"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = c.argv;
        argv.push_back(tmp / (std::string(c.tag) + ".tar"));
        argv.push_back(".");
        ASSERT_EQ(testsupport::Run(argv, src).exitCode, 0) << c.tag;
        ExpectSameAsTool(tmp / (std::string(c.tag) + ".tar"), tmp.path(), c.tag);
        struct stat a {}, h {};
        const std::string ours = tmp / (std::string("ours-") + c.tag);
        ASSERT_EQ(::stat((ours + "/file1").c_str(), &a), 0) << c.tag;
        ASSERT_EQ(::stat((ours + "/dir1/hard").c_str(), &h), 0) << c.tag;
        EXPECT_EQ(a.st_ino, h.st_ino) << c.tag;
    }
}

// Old writers, and archives that hold nothing but a label.
// Solaris tar writes its extended records under type 'X', named after a
// folder in /tmp; they hold pax records for the entry that follows, and are
// no entry of their own.
TEST(TarFile, SolarisExtendedHeaders) {
    TempDir tmp;
    const std::string records = PaxRecord("path", "misc/a name longer than its header has room for") +
                                PaxRecord("mtime", "1167000000");
    WriteFile(tmp / "sun.tar", Entry("/tmp/PaxHeaders.378/misc/short", records, 'X') +
                                   Entry("misc/short", "sun data\n") + Entry("plain", "p\n") + kEnd);
    auto o = List(tmp / "sun.tar");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_EQ(o->Names(),
              (std::vector<std::string>{"misc/a name longer than its header has room for", "plain"}));
    o->Extract(tmp / "out");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "out/misc/a name longer than its header has room for"), "sun data\n");
    EXPECT_EQ(TreeDigest(tmp / "out").size(), 3u);  // misc, its file and plain: no /tmp folders
}

// Folder modes as stored, after their files are in: a private folder stays
// private; the umask still takes what it takes, the owner keeps full use,
// and a folder stored with no permission bits at all keeps the usual ones.
TEST(TarFile, FolderModesAreApplied) {
    TempDir tmp;
    WriteFile(tmp / "mk.py",
              "import io, tarfile\n"
              "t = tarfile.open('m.tar', 'w', format=tarfile.USTAR_FORMAT)\n"
              "for name, mode in (('private', 0o700), ('shared', 0o777), ('readonly', 0o555), ('none', 0)):\n"
              "    d = tarfile.TarInfo(name); d.type = tarfile.DIRTYPE; d.mode = mode; t.addfile(d)\n"
              "    f = tarfile.TarInfo(name + '/f.txt'); f.size = 2; f.mode = 0o644\n"
              "    t.addfile(f, io.BytesIO(b'f\\n'))\n"
              "t.close()\n");
    ASSERT_EQ(testsupport::Run({"python3", "mk.py"}, tmp.path()).exitCode, 0);
    const mode_t umaskWas = ::umask(022);
    auto o = List(tmp / "m.tar");
    o->Extract(tmp / "out");
    ::umask(umaskWas);
    EXPECT_FALSE(o->archive->IsError());
    const std::pair<const char*, mode_t> expected[] = {
        {"private", 0700}, {"shared", 0755}, {"readonly", 0755}, {"none", 0755}};
    for (const auto& [name, mode] : expected) {
        struct stat st {};
        ASSERT_EQ(::stat((tmp / (std::string("out/") + name)).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, mode) << name;
        EXPECT_EQ(ReadFile(tmp / (std::string("out/") + name + "/f.txt")), "f\n") << name;
    }
}

TEST(TarFile, OldHardLinksAndLabelOnlyArchives) {
    TempDir tmp;
    // A v7-style hard link whose size field repeats the file's size; no data follows.
    std::string old = Entry("file1", "hello world\n") + LinkHeader("hard1", '1', "file1", 12) +
                      Entry("after", "after\n") + kEnd;
    WriteFile(tmp / "old.tar", old);
    auto o = List(tmp / "old.tar");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_TRUE(o->fb.questions.empty());
    EXPECT_EQ(o->Names(), (std::vector<std::string>{"file1", "hard1", "after"}));
    o->Extract(tmp / "old");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "old/hard1"), "hello world\n");
    EXPECT_EQ(ReadFile(tmp / "old/after"), "after\n");
    // Only the link asked for: it gets the data of the entry it names.
    o->archive->SetVariable(WYV_DESTINATION, tmp / "one");
    o->archive->Extract(1);
    o->Commit();
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(TreeDigest(tmp / "one").size(), 1u);
    EXPECT_EQ(ReadFile(tmp / "one/hard1"), "hello world\n");
    // The same as the last entry, where the claimed data would run past the end.
    WriteFile(tmp / "oldlast.tar", Entry("file1", "hello world\n") + LinkHeader("hard1", '1', "file1", 12));
    auto last = List(tmp / "oldlast.tar");
    EXPECT_TRUE(last->fb.questions.empty());
    EXPECT_EQ(last->archive->GetFileCount(), 2u);

    // A folder whose header gives a size, with no data after it: the next
    // header is an entry, not the folder's data.
    WriteFile(tmp / "dirsize.tar", Header("dir/", 255, '5') + LinkHeader("hard1", '1', "file1", 0) +
                                       Entry("file1", "hello world\n") + kEnd);
    auto ds = List(tmp / "dirsize.tar");
    EXPECT_TRUE(ds->fb.questions.empty());
    EXPECT_EQ(ds->Names(), (std::vector<std::string>{"dir/", "hard1", "file1"}));

    // GNU tar with a volume label and no files.
    std::string label = Header("MyLabel", 0, 'V');
    WriteFile(tmp / "label.tar", label + kEnd);
    WriteFile(tmp / "labelnoend.tar", label);
    for (const char* n : {"label.tar", "labelnoend.tar"}) {
        auto l = List(tmp / n);
        EXPECT_FALSE(l->archive->IsError()) << n;
        EXPECT_TRUE(l->fb.questions.empty()) << n;
        EXPECT_EQ(l->archive->GetFileCount(), 0u) << n;
    }
    if (HaveTool("tar")) {
        ASSERT_EQ(testsupport::Run({"tar", "-cf", tmp / "gnulabel.tar", "-V", "Backup 1", "-T", "/dev/null"}).exitCode, 0);
        auto l = List(tmp / "gnulabel.tar");
        EXPECT_FALSE(l->archive->IsError());
        EXPECT_TRUE(l->fb.questions.empty());
    }
}

// Hostile links: nothing lands outside the destination, whatever the order
// of links and files, and the user is asked about each refused link.
TEST(TarFile, HostileLinks) {
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> expect;  // what the destination holds afterwards
    };
    const Case cases[] = {
        {"link to .., then a file under the link's name",
         LinkHeader("up", '2', "..") + Entry("up/evil", "x"),
         {"up/", "up/evil"}},
        {"absolute link, then a file through it",
         LinkHeader("abs", '2', "/tmp") + Entry("abs/evil", "x"),
         {"abs/", "abs/evil"}},
        {"chain: a link to a link that climbs",
         LinkHeader("d", '2', ".") + LinkHeader("a", '2', "d/..") + Entry("a/evil", "x"),
         {"a/", "a/evil", "d"}},
        {"a file written under a link's name replaces the link",
         Entry("f", "one") + LinkHeader("l", '2', "f") + Entry("l", "two"),
         {"f", "l"}},
        {"hard link to a file outside",
         LinkHeader("h", '1', "../outside/bait") + LinkHeader("h2", '1', "/etc/passwd"),
         {}},
        {"a relative link that stays inside",
         Entry("file1", "one") + LinkHeader("dir2/link", '2', "../file1"),
         {"dir2/", "dir2/link", "file1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        WriteFile(tmp / "outside/bait", "bait");
        WriteFile(tmp / "h.tar", c.archive + kEnd);
        auto o = List(tmp / "h.tar", WY_IDYES);
        o->Extract(tmp / "dest");
        EXPECT_EQ(ReadFile(tmp / "outside/bait"), "bait");
        std::vector<std::string> got;
        for (auto& [rel, digest] : TreeDigest(tmp / "dest")) got.push_back(rel);
        EXPECT_EQ(got, c.expect);
        for (auto& [rel, digest] : TreeDigest(tmp.path()))
            EXPECT_TRUE(rel == "h.tar" || rel.rfind("dest", 0) == 0 || rel.rfind("outside", 0) == 0) << rel;
    }
    // A folder, then a link under its name, then a file in it: the folder
    // is never replaced (the user skips the link), and the file after the
    // link goes into the folder, never where the link would lead.
    for (const char* linkTarget : {"../outside", "e", "/tmp"}) {
        SCOPED_TRACE(linkTarget);
        TempDir tmp;
        WriteFile(tmp / "outside/bait", "bait");
        WriteFile(tmp / "d.tar", Header("d/", 0, '5') + Header("e/", 0, '5') + Entry("d/f1", "a") +
                                     LinkHeader("d", '2', linkTarget) + Entry("d/f2", "b") + kEnd);
        auto o = List(tmp / "d.tar", WY_IDIGNORE);
        o->Extract(tmp / "dest");
        std::vector<std::string> got;
        for (auto& [rel, digest] : TreeDigest(tmp / "dest")) got.push_back(rel);
        EXPECT_EQ(got, (std::vector<std::string>{"d/", "d/f1", "d/f2", "e/"}));
        EXPECT_EQ(ReadFile(tmp / "dest/d/f2"), "b");
        got.clear();
        for (auto& [rel, digest] : TreeDigest(tmp / "outside")) got.push_back(rel);
        EXPECT_EQ(got, std::vector<std::string>{"bait"});
    }
    // A refused link is a question; No stops with an error.
    TempDir tmp;
    WriteFile(tmp / "h.tar", LinkHeader("up", '2', "..") + Entry("later", "x") + kEnd);
    auto o = List(tmp / "h.tar", WY_IDNO);
    o->Extract(tmp / "dest");
    EXPECT_TRUE(o->archive->IsError());
    EXPECT_EQ(o->fb.questions.size(), 1u);
    EXPECT_FALSE(Exists(tmp / "dest/later"));
    // A link planted in the destination beforehand is never written through.
    MakeDirs(tmp / "outside");
    MakeDirs(tmp / "dest2");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "dest2/sub").c_str()), 0);
    WriteFile(tmp / "p.tar", Entry("sub/evil", "x") + kEnd);
    auto p = List(tmp / "p.tar", WY_IDYES);
    p->Extract(tmp / "dest2");
    EXPECT_FALSE(Exists(tmp / "outside/evil"));
    EXPECT_EQ(p->fb.questions.size(), 1u);
}

// Can abort the run at a chosen progress report.
struct AbortingRecorder : HandlerRecorder {
    int abortAtProgress = -1;  // calls Abort on that Progress call (counted from 0)
    void Progress(float f, CWYPath current) override {
        HandlerRecorder::Progress(f, current);
        if (static_cast<int>(progress.size()) == abortAtProgress + 1 && archive) archive->Abort();
    }
};

// Files are filled while the next ones are made: a write that fails, or an
// abort, must still leave only whole files behind, and say so once.
TEST(TarFile, FailedWritesAndAbortsLeaveOnlyWholeFiles) {
    TempDir tmp;
    std::string archive;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 120; ++i) {
        std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        std::string data = i == 60 ? RandomBytes(300000, 7) : RandomBytes(3000 + i, static_cast<unsigned>(i));
        if (i == 60) name = "big";
        files.emplace_back(name, data);
        archive += Entry(name, data);
    }
    WriteFile(tmp / "w.tar", archive + kEnd);
    auto onlyWholeFiles = [&](const std::string& dest) {
        std::size_t present = 0;
        for (const auto& [name, data] : files) {
            if (!Exists(dest + "/" + name)) continue;
            ++present;
            EXPECT_TRUE(ReadFile(dest + "/" + name) == data) << name << " is not whole";
        }
        return present;
    };

    // Files may not grow past 128 KiB: the big one fails to be written.
    {
        auto o = ListWith<CVOTarFile>(tmp / "w.tar");
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 128 * 1024;
        auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        o->Extract(tmp / "full");
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        EXPECT_TRUE(o->archive->IsError());
        EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(452)});
        EXPECT_FALSE(Exists(tmp / "full/big"));
        EXPECT_GE(onlyWholeFiles(tmp / "full"), 1u);
        EXPECT_FALSE(Exists(tmp / "full/d1/f61"));
    }
    // An abort part way.
    for (int at : {0, 30, 70}) {
        SCOPED_TRACE(at);
        auto o = ListWith<CVOTarFile, AbortingRecorder>(tmp / "w.tar");
        o->fb.abortAtProgress = at;
        const std::string dest = tmp / ("abort" + std::to_string(at));
        o->Extract(dest);
        EXPECT_TRUE(o->archive->IsAbort());
        EXPECT_LE(onlyWholeFiles(dest), static_cast<std::size_t>(at) + 1);
        std::size_t onDisk = 0;
        for (auto& [rel, digest] : TreeDigest(dest))
            if (rel.back() != '/') ++onDisk;
        EXPECT_EQ(onDisk, onlyWholeFiles(dest));
    }
}

// Devices and FIFOs are listed but nothing is written for them.
TEST(TarFile, SpecialFilesAreNeverWritten) {
    TempDir tmp;
    std::string archive = Entry("real.txt", "real\n") + Header("chr", 0, '3') + Header("fifo", 0, '6') + kEnd;
    WriteFile(tmp / "special.tar", archive);
    auto o = List(tmp / "special.tar");
    EXPECT_EQ(o->archive->GetFileCount(), 3u);
    o->Extract(tmp / "dest");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "dest/real.txt"), "real\n");
    for (const char* n : {"chr", "fifo"}) EXPECT_FALSE(Exists(tmp / (std::string("dest/") + n))) << n;
}

TEST(TarFile, HostileNamesStayInsideTheDestination) {
    TempDir tmp;
    const char* names[] = {
        "../../evil1.txt", "/abs/evil2.txt", "a/../../evil3.txt", "..\\..\\evil4.txt",
        "C:\\evil5.txt", "./../evil6.txt", "a/b/../../../../evil7.txt", "//evil8.txt",
    };
    std::string archive;
    for (const char* n : names) archive += Entry(n, std::string("x ") + n);
    // A long pax path climbing out, and a GNU long name doing the same.
    std::string paxPath = std::string(40, 'd') + "/../../../../" + std::string(80, 'e') + "/evil9.txt";
    archive += Entry("PaxHeader", PaxRecord("path", paxPath), 'x') + Entry("short", "nine");
    std::string gnuPath = "../../../" + std::string(120, 'g') + "/evil10.txt";
    archive += Entry("././@LongLink", gnuPath + std::string(1, '\0'), 'L') + Entry("short2", "ten");
    archive += kEnd;
    MakeDirs(tmp / "a/b/c/dest");
    WriteFile(tmp / "hostile.tar", archive);
    auto o = List(tmp / "hostile.tar");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(o->archive->GetFileCount(), 10u);
    o->Extract(tmp / "a/b/c/dest");
    EXPECT_FALSE(o->archive->IsError());
    // Everything written is under dest; the folders around it are untouched.
    auto all = TreeDigest(tmp.path());
    for (auto& [rel, digest] : all) {
        bool inside = rel.rfind("a/b/c/dest/", 0) == 0 || rel == "hostile.tar" || rel == "a/" ||
                      rel == "a/b/" || rel == "a/b/c/";
        EXPECT_TRUE(inside) << rel;
    }
    int files = 0;
    for (auto& [rel, digest] : TreeDigest(tmp / "a/b/c/dest"))
        if (rel.back() != '/') ++files;
    EXPECT_EQ(files, 10);
}

// Big numbers: base-256 and pax sizes past 8 GiB, negative times.  The data
// is not there, so the listing must show the sizes and call the archive
// damaged rather than take them for something else.
TEST(TarFile, SizesPastEightGiBAndTimesBefore1970) {
    TempDir tmp;
    const std::uint64_t big = (std::uint64_t{9} << 30) + 123;
    std::string base256 = Header("big.bin", 0);
    {
        unsigned char* b = reinterpret_cast<unsigned char*>(base256.data());
        std::memset(b + 124, 0, 12);
        b[124] = 0x80;
        for (int i = 0; i < 8; ++i) b[135 - i] = static_cast<unsigned char>(big >> (8 * i));
        std::memset(b + 136, 0xFF, 12);  // mtime -1 ... then -100
        b[147] = static_cast<unsigned char>(-100);
        std::memset(b + 148, ' ', 8);
        unsigned sum = 0;
        for (int i = 0; i < 512; ++i) sum += b[i];
        std::snprintf(reinterpret_cast<char*>(b + 148), 8, "%06o", sum);
    }
    WriteFile(tmp / "b256.tar", base256 + std::string(4096, 'z'));
    auto o = List(tmp / "b256.tar", WY_IDYES);
    ASSERT_EQ(o->archive->GetFileCount(), 1u);
    EXPECT_EQ(o->archive->GetFile(0)->size, big);
    EXPECT_EQ(o->archive->GetFile(0)->time.GetTime(), -100);
    EXPECT_EQ(o->fb.questions.size(), 1u);  // the data is cut short
    EXPECT_FALSE(o->archive->IsError());     // ... and the user chose to go on

    std::string pax = Entry("PaxHeader", PaxRecord("size", std::to_string(big)) +
                                             PaxRecord("mtime", "-86400.5") +
                                             PaxRecord("path", "dir/huge.iso"), 'x') +
                      Header("huge.iso", 0) + std::string(2048, 'q');
    WriteFile(tmp / "pax.tar", pax);
    auto p = List(tmp / "pax.tar");
    ASSERT_EQ(p->archive->GetFileCount(), 1u);
    EXPECT_EQ(p->archive->GetFile(0)->FullName(), "dir/huge.iso");
    EXPECT_EQ(p->archive->GetFile(0)->size, big);
    EXPECT_EQ(p->archive->GetFile(0)->time.GetTime(), -86401);
    EXPECT_TRUE(p->archive->IsError());  // answered No to the damaged-archive question
}

TEST(TarFile, DamagedArchives) {
    TempDir tmp;
    const std::string first = Entry("one.txt", "first file\n");
    const std::string second = Entry("two.txt", std::string(3000, '2'));
    std::string badSum = second;
    badSum[148] = '7';  // checksum digit changed
    std::string hugeLongName = Header("././@LongLink", std::uint64_t{1} << 40, 'L');
    std::string badPax = Entry("PaxHeader", "12 path=abc\n", 'x') + Entry("p.txt", "p");
    badPax[512] = '9';  // record length past the data
    std::string badSparse = Entry("PaxHeader", PaxRecord("GNU.sparse.size", "100") +
                                                   PaxRecord("GNU.sparse.map", "90,50"), 'x') +
                            Entry("sp", std::string(50, 's'));

    struct Case {
        const char* what;
        std::string content;
        std::size_t itemsKept;
    };
    const Case cases[] = {
        {"cut inside a header", first + second.substr(0, 300), 1},
        {"cut inside the data", first + second.substr(0, 512 + 1000), 2},
        {"bad checksum", first + badSum + kEnd, 1},
        {"long name record of a terabyte", first + hugeLongName + kEnd, 1},
        {"malformed pax record", first + badPax + kEnd, 1},
        {"sparse map outside the file", first + badSparse + kEnd, 1},
        {"not a tar at all", RandomBytes(5000, 9), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp / "d.tar", c.content);
        auto o = List(tmp / "d.tar", WY_IDNO);
        EXPECT_TRUE(o->archive->IsError());
        EXPECT_EQ(o->fb.questions.size(), 1u);
        EXPECT_EQ(o->archive->GetFileCount(), c.itemsKept);
    }

    // An archive that simply ends after the last entry (no zero blocks) is whole.
    WriteFile(tmp / "noend.tar", first + second);
    auto whole = List(tmp / "noend.tar");
    EXPECT_FALSE(whole->archive->IsError());
    EXPECT_TRUE(whole->fb.questions.empty());
    EXPECT_EQ(whole->archive->GetFileCount(), 2u);

    // Going on past a bad header finds the entries after it.
    WriteFile(tmp / "skip.tar", first + badSum + Entry("three.txt", "3") + kEnd);
    auto go = List(tmp / "skip.tar", WY_IDYES);
    EXPECT_FALSE(go->archive->IsError());
    EXPECT_NE(go->Find("three.txt"), nullptr);

    // Extracting a file whose data is cut short asks, and keeps what there is on Yes.
    WriteFile(tmp / "cut.tar", first + second.substr(0, 512 + 1000));
    auto cut = List(tmp / "cut.tar", WY_IDYES);
    cut->Extract(tmp / "cutout");
    EXPECT_FALSE(cut->archive->IsError());
    EXPECT_EQ(ReadFile(tmp / "cutout/two.txt"), std::string(1000, '2'));
    EXPECT_EQ(ReadFile(tmp / "cutout/one.txt"), "first file\n");
    cut->fb.answer = WY_IDNO;
    cut->Extract(tmp / "cutout2");
    EXPECT_TRUE(cut->archive->IsError());
}

// Archives cut by a real tool's output at every kind of place never crash
// and always either list cleanly or ask.
TEST(TarFile, TruncatedRealArchive) {
    if (!HaveTool("tar")) GTEST_SKIP() << "tar not installed";
    TempDir tmp;
    MakeTree(tmp / "src");
    ASSERT_EQ(testsupport::Run({"tar", "--format=posix", "-cf", tmp / "full.tar", "."}, tmp / "src").exitCode, 0);
    std::string full = ReadFile(tmp / "full.tar");
    for (std::size_t cut : {std::size_t{100}, std::size_t{700}, std::size_t{1024 + 3}, full.size() / 3,
                            full.size() / 2 + 17, full.size() - 2000}) {
        WriteFile(tmp / "t.tar", full.substr(0, cut));
        auto o = List(tmp / "t.tar");
        EXPECT_TRUE(o->archive->IsError() || o->fb.questions.empty()) << cut;
        o->Extract(tmp / ("out" + std::to_string(cut)));
    }
}

TEST(TarFile, HeaderNumbers) {
    using namespace std::string_literals;
    struct Case { std::string field; bool ok; std::int64_t value; };
    const Case cases[] = {
        {"0000644\0"s, true, 0644}, {"   755 \0"s, true, 0755}, {std::string(8, '\0'), true, 0},
        {"12a4\0\0\0\0"s, false, 0}, {"\x80\0\0\0\0\0\0\x10"s, true, 16},
        {"\xff\xff\xff\xff\xff\xff\xff\xff"s, true, -1},
        {"\x80\x01\0\0\0\0\0\0\0\0\0\0"s, false, 0},  // more than 64 bits
    };
    for (const Case& c : cases) {
        std::int64_t v = 0;
        bool ok = wytar::ParseNumber(reinterpret_cast<const unsigned char*>(c.field.data()), c.field.size(), v);
        EXPECT_EQ(ok, c.ok) << c.value;
        if (ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}
