// Test (decode everything, check what the format keeps, write nothing) for
// the formats Corvane reads itself: a sound archive passes, a damaged one
// names the damaged entry, and nothing is written anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/cab_file.h"
#include "formats/gz_file.h"
#include "formats/handler_test_support.h"
#include "formats/tar_file.h"
#include "formats/z_file.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

struct Tested {
    std::vector<std::string> failed, errors;
    bool canTest = false;
};

template <typename Handler>
Tested RunTest(const std::string& path) {
    Handler a;
    HandlerRecorder fb;
    a.Init();
    a.Open(path);
    a.SetFeedback(&fb, 0);
    a.ListFiles();
    a.Test();
    a.AsyncCommit();
    a.Wait();
    return {fb.testErrors, fb.errors, a.GetCapabilities() & WY_CAN_TEST ? true : false};
}

std::string Flip(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

TEST(ArchiveTest, SoundAndDamagedArchives) {
    for (const char* tool : {"tar", "gzip", "compress", "gcab"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    TempDir tmp;
    const std::string text = [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i * 31 % 977) + " of the text\n";
        return s;
    }();
    WriteFile(tmp / "src/a.txt", text);
    WriteFile(tmp / "src/b.bin", RandomBytes(30000, 2));
    ASSERT_EQ(Shell("cd '" + tmp / "src" + "' && tar -cf ../t.tar a.txt b.bin && gzip -c a.txt > ../a.txt.gz && "
                    "compress -c a.txt > ../a.txt.Z && gcab -cz ../c.cab a.txt b.bin"),
              0);
    const std::string tar = ReadFile(tmp / "t.tar"), gz = ReadFile(tmp / "a.txt.gz"), z = ReadFile(tmp / "a.txt.Z"),
                      cab = ReadFile(tmp / "c.cab");
    struct Case {
        const char* what;
        std::string file, bytes;
        std::function<Tested(const std::string&)> run;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {"tar", "t.tar", tar, RunTest<CVOTarFile>, {}},
        {"tar cut inside the last entry", "t.tar", tar.substr(0, tar.find(RandomBytes(30000, 2)) + 1000),
         RunTest<CVOTarFile>, {"b.bin"}},
        {"gzip", "a.txt.gz", gz, RunTest<CVOGzFile>, {}},
        {"gzip with a wrong CRC", "a.txt.gz", Flip(gz, gz.size() - 7), RunTest<CVOGzFile>, {"a.txt"}},
        {"gzip cut short", "a.txt.gz", gz.substr(0, gz.size() / 2) + gz.substr(gz.size() - 8), RunTest<CVOGzFile>, {"a.txt"}},
        {".Z", "a.txt.Z", z, RunTest<CVOZFile>, {}},
        {".Z with a code past the table", "a.txt.Z", z.substr(0, 3) + std::string(8, '\xFF'), RunTest<CVOZFile>, {"a.txt"}},
        {"cab", "c.cab", cab, RunTest<CVOCabFile>, {}},
        // One compressed stream holds both files: the damage is met while the
        // first is decoded, and the second, further on in that stream,
        // cannot be read either.
        {"cab with damaged data", "c.cab", Flip(cab, 200), RunTest<CVOCabFile>, {"a.txt", "b.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / c.file, c.bytes);
        Tested t = c.run(dir / c.file);
        EXPECT_TRUE(t.canTest);
        EXPECT_EQ(t.failed, c.failed);
        if (c.failed.empty()) {
            EXPECT_TRUE(t.errors.empty()) << (t.errors.empty() ? "" : t.errors[0]);
        }
        // Nothing but the archive in its folder.
        EXPECT_EQ(TreeDigest(dir.path()).size(), 1u);
    }
}

}  // namespace
