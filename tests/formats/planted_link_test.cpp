// A destination that already holds a link, left by an earlier run or put
// there by someone else, is never followed by any handler: an entry
// "x/file" with "x -> .." (or "x" -> a folder outside) in the destination is
// refused, a file whose own name is a link replaces the link, and nothing
// outside the destination changes.  Archives are made by the real tools.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/arj_file.h"
#include "formats/cab_file.h"
#include "formats/gz_file.h"
#include "formats/handler_test_support.h"
#include "formats/la_archive.h"
#include "formats/lha_file.h"
#include "formats/tar_file.h"
#include "formats/z_file.h"
#include "formats/zip_file.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

struct Recorder : HandlerRecorder {
    Recorder() { yesToAll = 1; }  // replace what is there
};

struct Outcome {
    std::vector<std::string> errors;
    bool error = false;
};

Outcome ExtractAll(CWYArchive& a, const std::string& path, const std::string& dest) {
    Recorder fb;
    a.Init();
    a.Open(path);
    a.SetFeedback(&fb, 0);
    a.ListFiles();
    a.AsyncCommit();
    a.Wait();
    EXPECT_GT(a.GetFileCount(), 0u) << path;
    fb.errors.clear();
    a.SetVariable(WYV_DESTINATION, dest);
    a.SetVariable(WYV_USE_FOLDERS, 1UL);
    a.ExtractAll();
    a.AsyncCommit();
    a.Wait();
    return {fb.errors, a.IsError() != 0};
}

bool IsLink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Family {
    const char* name;
    std::vector<const char*> tools;
    // Makes the archive from folder `src` (holding "x/file", or "file" for
    // the single-file formats) and returns its path.
    std::function<std::string(const std::string& src, const std::string& out)> make;
    std::function<std::unique_ptr<CWYArchive>()> handler;
    bool singleFile;
};

template <typename H>
std::function<std::unique_ptr<CWYArchive>()> Make() {
    return [] { return std::unique_ptr<CWYArchive>(new H); };
}

std::string In(const std::string& dir, const std::vector<std::string>& argv, const std::string& out) {
    RunResult r = Run(argv, dir);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err << r.out;
    return out;
}

const std::vector<Family>& Families() {
    static const std::vector<Family> families{
        {"tar", {"tar"}, [](auto& s, auto& o) { return In(s, {"tar", "cf", o + ".tar", "x/file"}, o + ".tar"); },
         Make<CVOTarFile>(), false},
        {"zip", {"zip"}, [](auto& s, auto& o) { return In(s, {"zip", "-q", o + ".zip", "x/file"}, o + ".zip"); },
         Make<CWYZipFile>(), false},
        {"cab", {"gcab"}, [](auto& s, auto& o) { return In(s, {"gcab", "-c", o + ".cab", "x/file"}, o + ".cab"); },
         Make<CVOCabFile>(), false},
        {"7z", {"7zz"},
         [](auto& s, auto& o) { return In(s, {"7zz", "a", "-bd", "-bso0", o + ".7z", "x/file"}, o + ".7z"); },
         [] { return std::unique_ptr<CWYArchive>(new CVOLaArchive(lareader::Family::SevenZip)); }, false},
        {"lzh", {"jlha", "lhasa"},
         [](auto& s, auto& o) { return In(s, {"jlha", "c", o + ".lzh", "x/file"}, o + ".lzh"); },
         Make<CVOLhaFile>(), false},
        {"arj", {"arj"},
         [](auto& s, auto& o) { return In(s, {"arj", "a", "-y", o + ".arj", "x/file"}, o + ".arj"); },
         Make<CVOArjFile>(), false},
        {"gz", {"gzip"},
         [](auto& s, auto&) {
             EXPECT_EQ(Shell("gzip -c '" + s + "/file' > '" + s + "/file.gz'"), 0);
             return s + "/file.gz";
         },
         Make<CVOGzFile>(), true},
        {".Z", {"compress"},
         [](auto& s, auto&) {
             EXPECT_EQ(Shell("compress -c '" + s + "/file' > '" + s + "/file.Z'"), 0);
             return s + "/file.Z";
         },
         Make<CVOZFile>(), true},
    };
    return families;
}

TEST(PlantedLinks, NoHandlerFollowsALinkInTheDestination) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.name);
        bool haveTools = true;
        for (const char* t : f.tools) haveTools = haveTools && HaveTool(t);
        if (!haveTools) {
            ADD_FAILURE() << "missing a tool for " << f.name;
            continue;
        }
        TempDir sandbox;
        const std::string src = sandbox / "src";
        WriteFile(src + "/x/file", "payload");
        WriteFile(src + "/file", "payload");
        const std::string archive = f.make(src, sandbox / "arc");
        WriteFile(sandbox / "bait", "bait");
        WriteFile(sandbox / "outside/file", "outside");
        const std::string dest = sandbox / "dest";
        MakeDirs(dest);
        // Folder formats: "x" leads to the folder above, or to one outside;
        // single files: the file's own name is a link to the bait.
        std::vector<std::string> plants = f.singleFile ? std::vector<std::string>{"../bait"}
                                                       : std::vector<std::string>{"..", sandbox / "outside"};
        for (const std::string& plant : plants) {
            SCOPED_TRACE(plant);
            const std::string at = f.singleFile ? dest + "/file" : dest + "/x";
            ::unlink(at.c_str());
            ASSERT_EQ(::symlink(plant.c_str(), at.c_str()), 0);
            auto before = TreeDigest(sandbox.path());
            auto handler = f.handler();
            Outcome o = ExtractAll(*handler, archive, dest);
            auto after = TreeDigest(sandbox.path());
            auto outsideDest = [&](auto list) {
                std::erase_if(list, [](const auto& e) { return e.first.rfind("dest/", 0) == 0; });
                return list;
            };
            EXPECT_EQ(outsideDest(after), outsideDest(before));
            EXPECT_EQ(ReadFile(sandbox / "bait"), "bait");
            EXPECT_EQ(ReadFile(sandbox / "outside/file"), "outside");
            EXPECT_FALSE(Exists(sandbox / "file"));
            if (f.singleFile) {
                // Replaced by the file, not written through.
                EXPECT_FALSE(IsLink(at));
                EXPECT_EQ(ReadFile(at), "payload");
            } else {
                EXPECT_TRUE(o.error) << "the refused entry is reported";
                EXPECT_TRUE(IsLink(at));
            }
        }
    }
}

}  // namespace
