// The ha handler: listing of the shared fixtures and of crafted archives,
// and every operation through a stand-in ha program that records its
// command lines and working folders (distributions ship no ha).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "formats/ha_file.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "formats/handler_test_support.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

using Recorder = HandlerRecorder;
using Opened = OpenedArchive<CVOHaFile>;
// Each run is looked at on its own.
std::unique_ptr<Opened> List(const std::string& path) {
    auto o = ListWith<CVOHaFile>(path);
    o->freshRuns = true;
    return o;
}


std::string Entry(std::uint8_t type, const std::string& path, const std::string& name, const std::string& data,
                  std::uint32_t time = 1600000000, std::uint32_t original = 0xFFFFFFFF) {
    return std::string(1, char(type)) + Le32(static_cast<std::uint32_t>(data.size())) +
           Le32(original == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : original) + Le32(0) +
           Le32(time) + path + '\0' + name + '\0' + char(2) + "\x01\x02" + data;
}
std::string Archive(unsigned count, const std::string& entries) { return "HA" + Le16(count) + entries; }

class HaTest : public ::testing::Test {
protected:
    TempDir tmp;
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
    std::string log = tmp / "standin.log";
    std::string standIn;
    void SetUp() override {
        MakeDirs(tmp / "bin");
        standIn = WriteStandInProgram(tmp / "bin", "ha", log);
        WY_WriteProfileString("ST", "HA", standIn);
        WriteFile(tmp / "a.ha", Archive(3, Entry(0x20, "", "top.txt", "top") +
                                               Entry(0x21, "sub\xFF", "in sub.txt", "packed", 1600000000, 100) +
                                               Entry(0x2E, "sub\xFF" "empty\xFF", "", "")));
    }
    // Physical path, as the stand-in reports its working folder.
    std::string Real(const std::string& p) { return WY_FullPathName(p); }
};

TEST_F(HaTest, ListsCraftedAndFixtures) {
    auto o = List(tmp / "a.ha");
    EXPECT_FALSE(o->archive->IsError());
    EXPECT_EQ(o->Entries(), (std::vector<std::string>{"top.txt 3", "sub/in sub.txt 100", "sub/empty/"}));
    EXPECT_EQ(o->archive->GetFile(0)->time.GetTime(), 1600000000);  // Unix seconds, no zone
    EXPECT_EQ(o->archive->GetFile(1)->packedSize, 6u);

    for (const char* f : {"ha/unarc-rs/asc.ha", "ha/unarc-rs/copy.ha", "ha/unarc-rs/hsc.ha"}) {
        auto fx = List(Fixture(f));
        EXPECT_FALSE(fx->archive->IsError()) << f;
        EXPECT_EQ(fx->Entries(), std::vector<std::string>{"license 11357"}) << f;
    }
}

TEST_F(HaTest, DamagedArchives) {
    const std::string good = Entry(0x20, "", "a.txt", "aaaa");
    struct Case {
        const char* what;
        std::string bytes;
        unsigned message;
        std::size_t listed;
    } cases[] = {
        {"no signature", "XX" + Le16(1) + good, 401, 0},
        {"empty file", "", 401, 0},
        {"more entries counted than stored", Archive(3, good), 425, 1},
        {"name never ends", Archive(2, good + Entry(0x20, "", "b.txt", "").substr(0, 20)), 401, 1},
        {"data past the end", Archive(1, good.substr(0, good.size() - 1)), 425, 1},
    };
    for (const Case& c : cases) {
        WriteFile(tmp / "d.ha", c.bytes);
        auto o = List(tmp / "d.ha");
        EXPECT_TRUE(o->archive->IsError()) << c.what;
        EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(c.message)}) << c.what;
        EXPECT_EQ(o->archive->GetFileCount(), c.listed) << c.what;
    }
    // A count of 65535 over a short file ends at the file's end.
    const std::string whole = Archive(0xFFFF, good + good);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        WriteFile(tmp / "cut.ha", whole.substr(0, n));
        EXPECT_LE(List(tmp / "cut.ha")->archive->GetFileCount(), 2u) << n;
    }
}

// ha gets no names (they are wildcards to it, and one run per name let a
// link from one run be written through by the next): it runs once, in a
// private folder inside the destination, on a copy holding the wanted
// entries.
void ExpectCopyRun(const StandInRun& run, const std::string& dest) {
    ASSERT_EQ(run.args.size(), 3u);
    EXPECT_EQ(run.args[0], "e");
    const std::string folder = run.args[1].substr(0, run.args[1].rfind('/'));
    EXPECT_EQ(folder.rfind(dest + "/.corvane-", 0), 0u) << folder;
    EXPECT_EQ(run.args[1], folder + "/a.ha");
    EXPECT_EQ(run.args[2], "*.*");
    EXPECT_EQ(run.cwd.substr(run.cwd.size() - 4), "/out");
    EXPECT_FALSE(Exists(folder)) << "the private folder is removed";
}

TEST_F(HaTest, ExtractRunsOnceOnACopy) {
    auto o = List(tmp / "a.ha");
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    auto runs = ReadStandInLog(log);
    ASSERT_EQ(runs.size(), 1u);
    ExpectCopyRun(runs[0], tmp / "out");
    // The stand-in writes nothing: both files are reported; the empty
    // folder is made here.
    EXPECT_EQ(o->fb.errors.size(), 2u);
    EXPECT_TRUE(Exists(tmp / "out/sub/empty"));
}

// A stand-in that extracts what it is given as ha would: stored entries of
// the archive in its second argument, written into the folder it runs in.
TEST_F(HaTest, CopiedEntriesReachTheirPlacesAndNothingElseIsMade) {
    const std::string script = tmp / "bin/ha-extract";
    WriteFile(script, R"(#!/usr/bin/env python3
import os, struct, sys
d = open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", d, 2)[0]
pos = 4
for _ in range(count):
    kind, packed, size, crc, time = struct.unpack_from("<BIIII", d, pos)
    pos += 17
    path, pos = d[pos:d.index(b"\0", pos)], d.index(b"\0", pos) + 1
    name, pos = d[pos:d.index(b"\0", pos)], d.index(b"\0", pos) + 1
    pos += 1 + d[pos]
    data, pos = d[pos:pos + packed], pos + packed
    if kind & 15 == 0:
        open((path + name).decode(), "wb").write(data)
    elif kind & 15 == 15:
        os.symlink("/", (path + name).decode())
)");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    WY_WriteProfileString("ST", "HA", script);
    WriteFile(tmp / "w.ha", Archive(5, Entry(0x20, "", "*", "star") + Entry(0x20, "sub\xFF", "b.txt", "bee") +
                                           Entry(0x2F, "", "l", "") + Entry(0x20, "..\xFF", "up.txt", "up") +
                                           Entry(0x20, "l\xFF", "x", "through")));
    const std::string sandbox = tmp / "sandbox";
    WriteFile(sandbox + "/bait", "bait");
    const auto before = TreeDigest(sandbox);
    auto o = List(tmp / "w.ha");
    ASSERT_EQ(o->archive->GetFileCount(), 5u);
    o->archive->SetVariable(WYV_DESTINATION, sandbox + "/dest");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    // The special entry "l" and the climbing name are refused.
    EXPECT_EQ(o->fb.errors.size(), 2u);
    EXPECT_EQ(ReadFile(sandbox + "/dest/*"), "star");
    EXPECT_EQ(ReadFile(sandbox + "/dest/sub/b.txt"), "bee");
    EXPECT_EQ(ReadFile(sandbox + "/dest/l/x"), "through");  // a real folder "l"
    auto after = TreeDigest(sandbox);
    std::erase_if(after, [](const auto& e) { return e.first.rfind("dest/", 0) == 0; });
    EXPECT_EQ(after, before);
    EXPECT_EQ(TreeDigest(sandbox + "/dest").size(), 5u);  // "*", "l/", "l/x", "sub/", "sub/b.txt"
}

TEST_F(HaTest, AddSwitchWords) {
    WriteFile(tmp / "src/one.txt", "1");
    WriteFile(tmp / "src/two.txt", "2");
    struct Case {
        unsigned long action, storeFolders, recurse, folderEntry;
        const char* word;
    } cases[] = {
        {WY_ACTION_ADD, 1, 0, 0, "a"},          {WY_ACTION_ADD, 0, 0, 0, "ae"},
        {WY_ACTION_UPDATE, 1, 1, 0, "ur"},      {WY_ACTION_FRESHEN, 0, 1, 1, "ferd"},
        {WY_ACTION_MOVE, 1, 0, 1, "ad"},
    };
    for (const Case& c : cases) {
        WY_DeleteFile(log);
        CVOHaFile a;
        a.Init();
        a.Open(tmp / "new.ha");
        a.SetVariable(WYV_ACTION, c.action);
        a.SetVariable(WYV_STORE_FOLDERS, c.storeFolders);
        a.SetVariable(WYV_RECURSE, c.recurse);
        a.SetVariable(WYV_ADD_FOLDER_ENTRY, c.folderEntry);
        a.Add(tmp / "src/one.txt");
        a.Add(tmp / "src/two.txt");
        a.AsyncCommit();
        a.Wait();
        auto runs = ReadStandInLog(log);
        ASSERT_EQ(runs.size(), 2u) << c.word;
        EXPECT_EQ(runs[0].args, (std::vector<std::string>{c.word, tmp / "new.ha", tmp / "src/one.txt"}));
        EXPECT_EQ(runs[1].args, (std::vector<std::string>{c.word, tmp / "new.ha", tmp / "src/two.txt"}));
        EXPECT_FALSE(Exists(tmp / "new.ha"));
    }
}

TEST_F(HaTest, DeleteRunsPerItem) {
    auto o = List(tmp / "a.ha");
    o->archive->Delete(static_cast<unsigned long>(o->IndexOf("top.txt")));
    o->archive->Delete(static_cast<unsigned long>(o->IndexOf("sub/empty")));
    o->Commit();
    auto runs = ReadStandInLog(log);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"d", tmp / "a.ha", "top.txt"}));
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"d", tmp / "a.ha", "sub/empty/"}));
}

TEST_F(HaTest, MissingAndBrokenProgram) {
    TempDir emptyBin;
    ScopedEnv path("PATH", emptyBin.path().c_str());
    WY_WriteProfileString("ST", "Ha", "");
    auto o = List(tmp / "a.ha");
    o->archive->Delete(0UL);
    o->Commit();
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(453)});

    // With no setting the program is found on PATH.
    ScopedEnv path2("PATH", (tmp / "bin").c_str());
    o->archive->Delete(0UL);
    o->Commit();
    EXPECT_TRUE(o->fb.errors.empty());
    EXPECT_EQ(ReadStandInLog(log).size(), 1u);

    // A program that cannot be started: reported once for a change, once
    // per item for an extraction.
    WY_WriteProfileString("ST", "Ha", tmp / "missing-ha");
    o->archive->Delete(0UL);
    o->archive->Delete(1UL);
    o->Commit();
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(445)});
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->Extract(0UL);
    o->archive->Extract(1UL);
    o->Commit();
    // One run for both.
    EXPECT_EQ(o->fb.errors, std::vector<std::string>{WY_LoadString(445)});
}

TEST_F(HaTest, RefusesEscapingNames) {
    WriteFile(tmp / "h.ha", Archive(3, Entry(0x20, "..\xFF..\xFF", "up.txt", "u") +
                                           Entry(0x20, "\xFFroot\xFF", "abs.txt", "a") + Entry(0x20, "", "ok.txt", "o")));
    auto o = List(tmp / "h.ha");
    ASSERT_EQ(o->archive->GetFileCount(), 3u);
    o->archive->SetVariable(WYV_DESTINATION, tmp / "out");
    o->archive->SetVariable(WYV_USE_FOLDERS, 1);
    o->archive->ExtractAll();
    o->Commit();
    // Two refused, and ok.txt, which the stand-in never writes.
    EXPECT_EQ(o->fb.errors.size(), 3u);
    auto runs = ReadStandInLog(log);
    ASSERT_EQ(runs.size(), 1u);
    ExpectCopyRun(runs[0], tmp / "out");
}

}  // namespace

namespace {

// Test runs "ha t": the entries the program's output calls damaged are
// named; a failed run that names none is an error with its last words.
TEST_F(HaTest, TestNamesWhatTheProgramCallsDamaged) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> failed;
        std::size_t errors;
    } cases[] = {
        {"sound", "echo 'testing top.txt ... CRC OK'; exit 0", {}, 0},
        {"one damaged", "echo 'testing top.txt ... CRC OK'; echo 'testing sub/in sub.txt ... CRC ERROR'; exit 1",
         {"sub/in sub.txt"}, 0},
        {"failed without a name", "echo 'archive is damaged'; exit 2", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tmp / "bin/ha-test", "#!/bin/sh\n" + c.script + "\n");
        ASSERT_EQ(::chmod((tmp / "bin/ha-test").c_str(), 0755), 0);
        WY_WriteProfileString("ST", "HA", tmp / "bin/ha-test");
        CVOHaFile a;
        Recorder fb;
        a.Init();
        a.Open(tmp / "a.ha");
        a.SetFeedback(&fb, 0);
        EXPECT_TRUE(a.GetCapabilities() & WY_CAN_TEST);
        a.ListFiles();
        a.Test();
        a.AsyncCommit();
        a.Wait();
        EXPECT_EQ(fb.testErrors, c.failed);
        EXPECT_EQ(fb.errors.size(), c.errors);
    }
}

}  // namespace
