// Batch commands on tar, lzh, arj and .Z archives: names with control
// characters, --test, and the exit status when an outside program fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_support.h"

using namespace testsupport;
using batchtest::Corvane;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        v.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return v;
}

// A tab, a newline and an escape in stored names: one escaped line each in
// --list, and names without them on disk.
TEST(BatchFormats, ControlCharactersInNames) {
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
    TempDir tmp;
    WriteFile(tmp / "mk.py",
              "import tarfile, io\n"
              "t = tarfile.open('names.tar', 'w', format=tarfile.GNU_FORMAT)\n"
              "for n in ['tab\\there.txt', 'new\\nline.txt', 'esc\\x1b[31m.txt']:\n"
              "    i = tarfile.TarInfo(n); d = n.encode(); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
              "t.close()\n");
    ASSERT_EQ(testsupport::Run({"python3", "mk.py"}, tmp.path()).exitCode, 0);
    RunResult list = Corvane({"--list", tmp / "names.tar"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> lines = Lines(list.out);
    ASSERT_EQ(lines.size(), 3u) << list.out;
    EXPECT_NE(lines[0].find("tab\\there.txt"), std::string::npos);
    EXPECT_NE(lines[1].find("new\\nline.txt"), std::string::npos);
    EXPECT_NE(lines[2].find("esc\\x1b[31m.txt"), std::string::npos);
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

    RunResult ext = Corvane({"--extract", tmp / "names.tar", "--to", tmp / "out"});
    EXPECT_EQ(ext.exitCode, 0) << ext.err;
    std::vector<std::string> names;
    for (auto& [rel, digest] : TreeDigest(tmp / "out")) names.push_back(rel);
    EXPECT_EQ(names, (std::vector<std::string>{"esc_[31m.txt", "new_line.txt", "tab_here.txt"}));
}

// --test for the formats Corvane reads itself and through outside
// programs: 0 when sound, 1 and the entry named when damaged.
TEST(BatchFormats, TestCommand) {
    for (const char* tool : {"tar", "lhasa", "jlha", "arj", "compress"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "text line " + std::to_string(i) + "\n";
    WriteFile(tmp / "src/a.txt", text);
    WriteFile(tmp / "src/b.txt", "second\n");
    ASSERT_EQ(Shell("cd " + batchtest::Q(tmp / "src") +
                    " && tar -cf ../t.tar a.txt b.txt && jlha c0 ../l.lzh a.txt b.txt >/dev/null && "
                    "arj a -y -m0 ../a.arj a.txt b.txt >/dev/null && compress -c a.txt > ../a.txt.Z"),
              0);
    for (const char* name : {"t.tar", "l.lzh", "a.arj", "a.txt.Z"}) {
        SCOPED_TRACE(name);
        RunResult r = Corvane({"--test", tmp / name});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // Damage a.txt's data in the lzh (compressed) and arj (stored) archives.
    for (const char* name : {"l.lzh", "a.arj"}) {
        SCOPED_TRACE(name);
        std::string bytes = ReadFile(tmp / name);
        std::size_t at = bytes.find("text line 1000");
        if (at == std::string::npos) at = bytes.find("a.txt") + 300;
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
        WriteFile(tmp / (std::string("bad-") + name), bytes);
        RunResult t = Corvane({"--test", tmp / (std::string("bad-") + name)});
        EXPECT_EQ(t.exitCode, 1);
        EXPECT_NE((t.out + t.err).find("a.txt"), std::string::npos) << t.out << t.err;
        // Extracting reports it, exits 1, and leaves no damaged a.txt.
        RunResult x = Corvane({"--extract", tmp / (std::string("bad-") + name), "--to", tmp / (std::string("x-") + name)});
        EXPECT_EQ(x.exitCode, 1);
        EXPECT_NE(x.err.find("a.txt"), std::string::npos) << x.err;
        EXPECT_FALSE(Exists(tmp / (std::string("x-") + name + "/a.txt")));
        EXPECT_EQ(ReadFile(tmp / (std::string("x-") + name + "/b.txt")), "second\n");
    }
}

}  // namespace
