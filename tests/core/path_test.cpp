// Path values, the tokenizer and the path helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/path.h"
#include "platform/ui_services.h"
#include "support/test_support.h"

namespace {

using Op = void (CWYPath::*)();
struct TextCase {
    const char* name;
    Op op;
    const char* in;
    const char* out;
};

TEST(PathText, OperationsTable) {
    const TextCase cases[] = {
        {"AppendSlash empty", &CWYPath::AppendSlash, "", "/"},
        {"AppendSlash plain", &CWYPath::AppendSlash, "a", "a/"},
        {"AppendSlash has back", &CWYPath::AppendSlash, "a\\", "a\\"},
        {"PrependSlash", &CWYPath::PrependSlash, "a", "/a"},
        {"PrependSlash has", &CWYPath::PrependSlash, "\\a", "\\a"},
        {"DelEndSlash one only", &CWYPath::DelEndSlash, "a//", "a/"},
        {"DelHeadSlash", &CWYPath::DelHeadSlash, "\\a", "a"},
        {"ToForwSlash", &CWYPath::ToForwSlash, "a\\b\\c", "a/b/c"},
        {"ToBackSlash is native", &CWYPath::ToBackSlash, "a\\b/c", "a/b/c"},
        {"CutExt", &CWYPath::CutExt, "a/b.tar.gz", "a/b.tar"},
        {"CutExt dot in folder", &CWYPath::CutExt, "a.d/b", "a"},
        {"CutExt none", &CWYPath::CutExt, "abc", "abc"},
        {"GetExt", &CWYPath::GetExt, "x.tar.GZ", "GZ"},
        {"GetExt none", &CWYPath::GetExt, "x", ""},
        {"CutPath", &CWYPath::CutPath, "a/b\\c.txt", "c.txt"},
        {"CutPath bare", &CWYPath::CutPath, "c.txt", "c.txt"},
        {"CutFile", &CWYPath::CutFile, "C:\\a\\b.txt", "C:\\a"},
        {"CutFile drive", &CWYPath::CutFile, "C:\\b.txt", "C:"},
        {"CutFile bare", &CWYPath::CutFile, "b.txt", ""},
        {"ExpandDots", &CWYPath::ExpandDots, "/a/./b/../c/", "/a/c/"},
        {"ExpandDots up twice", &CWYPath::ExpandDots, "a/b/c/../../d", "a/d"},
        {"ExpandDots all gone", &CWYPath::ExpandDots, "a/..", ""},
    };
    for (const auto& c : cases) {
        CWYPath p(c.in);
        (p.*c.op)();
        EXPECT_EQ(p, c.out) << c.name;
    }
}

TEST(PathText, JoinOperator) {
    EXPECT_EQ(CWYPath("/x") ^ "/y", "/x/y");
    EXPECT_EQ(CWYPath("/x/") ^ "y", "/x/y");
    EXPECT_EQ(CWYPath("") ^ "y", "/y");
    EXPECT_EQ(CWYPath("C:\\x") ^ "\\y", "C:\\x/y");
}

TEST(PathQuery, IsDirRelativeWildcard) {
    EXPECT_TRUE(CWYPath("").IsDir(0));
    EXPECT_TRUE(CWYPath("/x/").IsDir(0));
    EXPECT_FALSE(CWYPath("/x").IsDir(0));
    testsupport::TempDir tmp;
    EXPECT_TRUE(CWYPath(tmp.path()).IsDir(1));
    EXPECT_FALSE(CWYPath(tmp / "missing").IsDir(1));

    CWYPath p("C:\\a\\b");
    EXPECT_FALSE(p.GetRelativePath("C:\\A"));  // case-sensitive
    EXPECT_EQ(p, "C:\\a\\b");
    EXPECT_TRUE(p.GetRelativePath("C:\\a"));
    EXPECT_EQ(p, "\\b");

    EXPECT_TRUE(CWYPath("a*").IsWildcard());
    EXPECT_TRUE(CWYPath("a|").IsWildcard());
    EXPECT_FALSE(CWYPath("a.b").IsWildcard());
}

struct MatchCase {
    const char* name;
    const char* pattern;
    int anyLevel;
    int expected;
};

TEST(PathMatch, Table) {
    const MatchCase cases[] = {
        {"", "*.*", 1, 0},
        {"readme", "*.*", 0, 1},
        {"readme", "readme.", 0, 1},
        {"readme", "*.", 0, 1},
        {"dir/a.txt", "*.txt", 0, 0},
        {"dir/a.txt", "*.txt", 1, 1},
        {"docs/old/a.txt", "*.TXT", 1, 1},
        {"a.txt", "A.TXT", 0, 1},
        {"file7.txt", "file|.txt", 0, 1},
        {"filex.txt", "file|.txt", 0, 0},
        {"dir/x", "dir*/x", 0, 0},
        {"dirA/x", "dir*/x", 0, 0},
        {"dirba/x", "dir*a/x", 0, 1},
        {"dira/x", "dir*a/x", 0, 1},
        {"abc", "a?c", 0, 1},
        {"a/c", "a?c", 0, 1},
        {"abc", "", 0, 0},
        {"abc", "abcd", 0, 0},
        {"\\lead.txt", "lead.txt", 0, 1},
        {"a\\b.txt", "a/b.txt", 0, 1},
        {"R01", "R||", 1, 1},
        {"RAR", "R||", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWYPath(c.name).Match(c.pattern, c.anyLevel), c.expected)
            << "'" << c.name << "' vs '" << c.pattern << "' any=" << c.anyLevel;
}

TEST(ParseString, TokensAndErrors) {
    CWYParseString ps;
    ps.SetDelimiters("|");
    ps.SetString("a|b||c");
    std::string out;
    EXPECT_EQ(ps.GetStr(3, 0), "c");
    ASSERT_TRUE(ps.GetStr(2, out, 0));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(ps.GetStr(4, out, 0));
    EXPECT_THROW(ps.GetStr(4, 0), CWYParseException);
    EXPECT_EQ(ps.GetStr(0, 1), "a|");

    ps.SetDelimiters("/\\");
    ps.SetString("\\a\\b");
    EXPECT_EQ(ps.GetStr(0, 0), "");
    EXPECT_EQ(ps.GetStr(1, 0), "a");
    EXPECT_EQ(ps.GetStr(2, 0), "b");
    ps.SkipLeadDelims(1);
    EXPECT_EQ(ps.GetStr(0, 0), "a");

    ps.SetDelimiters(",");
    ps.SetString(" 42,-7x,abc");
    EXPECT_EQ(ps.GetInt(0), 42);
    EXPECT_EQ(ps.GetInt(1), -7);
    EXPECT_EQ(ps.GetInt(2), 0);
    EXPECT_THROW(ps.GetInt(3), CWYParseException);
    try {
        ps.GetInt(9);
    } catch (const CWYParseException& e) {
        EXPECT_EQ(e.GetErrorCode(), 300u);
        EXPECT_TRUE(e.IsFatal());
    }
}

// Stored names from hostile archives: whatever they hold, the normalised
// name joined to a destination stays inside it.
TEST(NormalizePath, HostileNamesStayInside) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"../../etc/x", "etc/x"},
        {"C:\\tmp\\x", "tmp/x"},
        {"/a/./b/", "/a/b/"},
        {"a/b/../c", "a/c"},
        {"//etc/passwd", "/etc/passwd"},
        {"\\\\server\\share\\x", "/server/share/x"},
        {"..", ""},
        {"../", ""},
        {"..\\..\\", ""},
        {"a/../../../b", "b"},
        {"a/b/../../../../c", "c"},
        {"./././x", "x"},
        {"x/./../../y", "y"},
        {"C:..\\x", "C:../x"},
        {"C:/../x", "x"},
        {"a//b///c", "a/b/c"},
        {"a/\\/b", "a/b"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {"", ""},
        {"/", ""},
        {"////", ""},
        {"dir/", "dir/"},
    };
    for (const auto& c : cases) {
        CWYPath p(c.in);
        WY_NormalizePath(p);
        EXPECT_EQ(p, c.out) << "input '" << c.in << "'";
        CWYPath joined = CWYPath("/dest") ^ p;
        CWYPath expanded = joined;
        expanded.ExpandDots();
        EXPECT_EQ(expanded.rfind("/dest", 0), 0u) << "escapes: '" << c.in << "' => " << joined;
        EXPECT_EQ((joined + "/").find("/../"), std::string::npos) << c.in;
        EXPECT_EQ(joined.find("//"), std::string::npos) << c.in;
    }
}

TEST(CreateFullDir, MakesParentsButNotTheFile) {
    testsupport::TempDir tmp;
    ASSERT_TRUE(WY_CreateFullDir(tmp / "a/b/c.txt"));
    EXPECT_TRUE(DirectoryExists(tmp / "a/b"));
    EXPECT_FALSE(testsupport::Exists(tmp / "a/b/c.txt"));
    ASSERT_TRUE(WY_CreateFullDir(tmp / "x/y/"));
    EXPECT_TRUE(DirectoryExists(tmp / "x/y"));
    EXPECT_TRUE(WY_CreateFullDir("plainfile"));  // no folder part: nothing to do
}

TEST(CreateFullDir, FailureWithoutTerminalCancels) {
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp / "file", "x");
    CWYConsoleUI quiet(0);
    WY_SetUI(&quiet);
    EXPECT_FALSE(WY_CreateFullDir(tmp / "file/sub/x.txt"));  // a file blocks the folder
    WY_SetUI(nullptr);
}

TEST(PathFolders, TempDirIsPrivate) {
    testsupport::TempDir cfg, tmp;
    setenv("XDG_CONFIG_HOME", cfg.path().c_str(), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    CWYPath t;
    t.GetTempDir();
    struct stat st{};
    ASSERT_EQ(::lstat(t.c_str(), &st), 0) << t;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(t.rfind(tmp.path(), 0), 0u);
    CWYPath f;
    f.GetTempFile("");
    EXPECT_TRUE(f.Exists());
    EXPECT_NE(CWYPath(f).find("QOP"), std::string::npos);
    unsetenv("TMPDIR");

    CWYPath exe;
    exe.GetExeDir();
    EXPECT_TRUE(testsupport::Exists(exe + "/libwyutil.so")) << exe;
    EXPECT_NE(exe.back(), '/');
}

TEST(PathFolders, MakeAbsoluteAndFullPath) {
    CWYPath cwd;
    cwd.GetWorkingDir();
    CWYPath p("a/../b/");
    p.MakePathAbsolute();
    EXPECT_EQ(p, cwd + "/b/");
    CWYPath q("/already");
    q.MakePathAbsolute();
    EXPECT_EQ(q, "/already");
    CWYPath r("x/./y/");
    ASSERT_TRUE(r.GetFullPath());
    EXPECT_EQ(r, cwd + "/x/y/");
    CWYPath e;
    EXPECT_FALSE(e.GetFullPath());
}

}  // namespace
