// Associations: the walk, its single question, its switches; the desktop
// entry; the show-hidden preference.
#include "core/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/settings_isolation.h"
#include "platform/profile.h"
#include "support/test_support.h"

using testsupport::ScriptedUI;

namespace {

// A stand-in for xdg-mime: per-type defaults, and every call recorded.
struct FakeMime {
    // Maps each type to the entry that "query" reports for it; "default" calls update it.
    std::map<std::string, std::string> defaults;
    // Every argument vector the tool received, in order, including calls that failed.
    std::vector<std::vector<std::string>> calls;
    // When non-zero, every call returns this code without looking at its arguments.
    int failWith = 0;
    FakeMime() {
        // The lambda captures this, so it stays installed only while the object lives; the
        // destructor clears it.
        VO_SetMimeTool([this](const std::vector<std::string>& args, std::string& out) {
            calls.push_back(args);
            if (failWith) return failWith;
            // For "query <x> <type>", prints the handler followed by a newline, or prints nothing
            // when the type has no handler.
            if (args.size() == 3 && args[0] == "query") {
                auto it = defaults.find(args[2]);
                out = it == defaults.end() ? "" : it->second + "\n";
                return 0;
            }
            // For "default <entry> <type>...", makes the entry the handler of every listed type.
            if (args.size() >= 3 && args[0] == "default") {
                for (std::size_t i = 2; i < args.size(); ++i) defaults[args[i]] = args[1];
                return 0;
            }
            // Any other command fails with exit code 1.
            return 1;
        });
    }
    ~FakeMime() { VO_SetMimeTool(nullptr); }
    // Flattens the types of every "default" call in call order, so the result compares directly
    // with AllTypes().
    std::vector<std::string> Written() const {
        std::vector<std::string> types;
        for (const auto& c : calls)
            if (c[0] == "default")
                for (std::size_t i = 2; i < c.size(); ++i) types.push_back(c[i]);
        return types;
    }
};

// Every MIME type in the association table, in table order; a type shared by several extensions
// appears once for each of them.
std::vector<std::string> AllTypes() {
    std::vector<std::string> types;
    for (const auto& ext : VO_AssociationTable())
        for (const auto& t : ext.mimeTypes) types.push_back(t);
    return types;
}

// Deleting a value returns its switch to the default. The tests below expect every extension to be
// enabled after this call.
void ResetSwitches() {
    for (const char* s : {"Zip", "Cab", "Rar", "Ace", "Arj", "Lzh", "Tar", "Jar", "Ha", "Gz", "7z", "Compressed",
                          "Iso", "Cpio", "Ar"})
        WY_DeleteProfileValue("Associations", s);
}

// Several extensions share one switch: Gz covers three of them, Compressed six and Ar two, so
// turning one switch off disables the whole group.
TEST(Associate, TableOrderAndSwitches) {
    std::vector<std::string> order, switches;
    for (const auto& ext : VO_AssociationTable()) {
        order.push_back(ext.extension);
        switches.push_back(ext.settingsSwitch);
    }
    EXPECT_EQ(order, (std::vector<std::string>{".Zip", ".Cab", ".Rar", ".Ace", ".Arj", ".Lzh", ".Tar",
                                               ".Jar", ".Ha", ".Gz", ".Tgz", ".Z", ".7z", ".Xz", ".Bz2",
                                               ".Zst", ".Lz4", ".Lz", ".Lzma", ".Iso", ".Cpio", ".Ar", ".Deb"}));
    EXPECT_EQ(switches, (std::vector<std::string>{"Zip", "Cab", "Rar", "Ace", "Arj", "Lzh", "Tar", "Jar",
                                                  "Ha", "Gz", "Gz", "Gz", "7z", "Compressed", "Compressed",
                                                  "Compressed", "Compressed", "Compressed", "Compressed", "Iso",
                                                  "Cpio", "Ar", "Ar"}));
}

TEST(Associate, AsksOnceBeforeTheFirstChange) {
    ResetSwitches();
    // ask is the argument passed to VO_Associate, questions is the number of boxes expected, and
    // writes says whether every type gets set.
    struct Case { int ask; std::vector<int> answers; std::size_t questions; bool writes; };
    const Case cases[] = {
        {1, {WY_IDYES}, 1, true},
        {1, {WY_IDNO}, 1, false},
        {0, {}, 0, true},
    };
    for (const Case& c : cases) {
        FakeMime mime;
        ScriptedUI ui;
        for (int a : c.answers) ui.Answer({a});
        int changed = VO_Associate(c.ask);
        EXPECT_EQ(ui.Boxes().size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(ui.Boxes()[0].style, unsigned{WY_MB_YESNO | WY_MB_ICONQUESTION});
        }
        // The return value counts changed extensions. A write changes all 23 entries of the table;
        // a "no" changes none.
        EXPECT_EQ(changed, c.writes ? static_cast<int>(VO_AssociationTable().size()) : 0);
        EXPECT_EQ(mime.Written(), c.writes ? AllTypes() : std::vector<std::string>{});
        // The desktop entry is written whatever the answer.
        std::string entry = testsupport::ReadFile(VO_DesktopEntryPath());
        EXPECT_NE(entry.find("MimeType=application/zip;"), std::string::npos);
    }
}

TEST(Associate, OnlyTheUnclaimedAndEnabled) {
    ResetSwitches();
    FakeMime mime;
    // Every type already points to this program's entry except the rar type. Only one extension
    // therefore needs a change: one question, a count of 1 and a single type written.
    for (const std::string& t : AllTypes()) mime.defaults[t] = kVODesktopEntry;
    mime.defaults["application/vnd.rar"] = "other.desktop";
    ScriptedUI ui;
    ui.Answer({WY_IDYES});
    EXPECT_EQ(VO_Associate(1), 1);
    EXPECT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(mime.Written(), std::vector<std::string>{"application/vnd.rar"});

    // The Gz switch covers .Gz, .Tgz and .Z; failures of the tool count as
    // "not associated".
    WY_WriteProfileInt("Associations", "Gz", 0);
    // failWith -1 makes every query fail, so every enabled extension looks unassociated. With ask
    // 0 no question is shown, and 23 - 3 = 20 extensions change because the Gz group is off.
    FakeMime failing;
    failing.failWith = -1;
    EXPECT_EQ(VO_Associate(0), static_cast<int>(VO_AssociationTable().size()) - 3);
    // The three Gz types never appear in any call, queries included: disabled extensions are not
    // even queried.
    for (const auto& call : failing.calls)
        for (const char* t : {"application/gzip", "application/x-compressed-tar", "application/x-compress"})
            EXPECT_EQ(std::find(call.begin(), call.end(), t), call.end());
    ResetSwitches();
}

TEST(Associate, DesktopEntryQuotesTheProgram) {
    // The path contains a space, a '$' and a '%'. The Exec line puts it in double quotes, writes
    // '$' with two backslashes before it and doubles '%', then appends the %f field code.
    std::string text = VO_DesktopEntryText("/opt/My Apps/$x/50%/corvane");
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/\\\\$x/50%%/corvane\" %f\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
}

TEST(Associate, RealXdgMimeInAPrivateHome) {
    // Skips the test, rather than failing it, where the real tool is absent.
    if (!testsupport::HaveTool("xdg-mime")) GTEST_SKIP() << "xdg-mime not installed";
    ResetSwitches();
    // Only one type, so the real tool runs a few times only.
    for (const char* s : {"Zip", "Cab", "Rar", "Ace", "Arj", "Lzh", "Jar", "Ha", "Gz", "7z", "Compressed", "Iso",
                          "Cpio", "Ar"})
        WY_WriteProfileInt("Associations", s, 0);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    ::unsetenv("KDE_FULL_SESSION");
    ::unsetenv("GNOME_DESKTOP_SESSION_ID");
    // Another program holds tar files.
    const std::string home = testsupport::IsolatedHome();
    testsupport::WriteFile(home + "/data/applications/other.desktop",
                           "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\n"
                           "MimeType=application/x-tar;\n");
    testsupport::WriteFile(home + "/config/mimeapps.list",
                           "[Default Applications]\napplication/x-tar=other.desktop\n");
    ScriptedUI ui;
    // The first call finds tar claimed by the other entry and takes it over (count 1); the second
    // call finds it already assigned to this program and changes nothing.
    EXPECT_EQ(VO_Associate(0), 1);
    EXPECT_EQ(VO_Associate(0), 0);  // now claimed: nothing more to do
    // The real tool has recorded the new default in the mimeapps.list of the private home.
    EXPECT_NE(testsupport::ReadFile(home + "/config/mimeapps.list").find("application/x-tar=corvane.desktop"),
              std::string::npos);
    ResetSwitches();
}

TEST(ShowHidden, ReadsTheKdeSetting) {
    // Only the key in the dialog-settings group decides the result; the same key set to true under
    // [General] alone gives 0.
    const std::string file = testsupport::IsolatedHome() + "/config/kdeglobals";
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    struct Case { const char* content; int expect; };
    const Case cases[] = {
        {"[General]\nShow hidden files=true\n[KFileDialog Settings]\nShow hidden files=true\n", 1},
        {"[KFileDialog Settings]\nShow hidden files=false\n", 0},
        {"[General]\nShow hidden files=true\n", 0},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(file, c.content);
        EXPECT_EQ(VO_ShowHidden(), c.expect) << c.content;
    }
    ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
