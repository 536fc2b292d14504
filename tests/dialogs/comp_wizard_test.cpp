// The compression wizard: which pages appear, the Finish rule, the New and
// Options pages' rules, the archive variables of a run, and real archives
// made through the wizard's buttons and checked by peer tools.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "dialogs/check_file_list.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/wizard_test_support.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "support/test_support.h"

#ifdef CORVANE_HAVE_WINDOW
#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#endif

using namespace testsupport;

namespace {

// These are the Compression Wizard profile values a test may leave behind. Clearing them before
// and after each test keeps one test's saved choices, such as Action, from changing the next
// test's pages and defaults.
const char* const kParamNames[] = {"No1stPage", "IncSubDirs", "CompLevel", "Recurse", "FolderInfo",
                                   "Action", "BaseDir", "TypeOfArchive", "CompFolder", "NewArchiveLocation",
                                   "Spanning", "PartSize", "SkipArchivePage"};

void ResetSettings() {
    for (const char* name : kParamNames) WY_DeleteProfileValue("Compression Wizard", name);
}

class CompWizard : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        // SetArchManager hands this registry to the sheet in the tests that create or open
        // archives.
        WY_RegisterAllTypes(registry);
    }
    void TearDown() override { ResetSettings(); }

    CWYArchiveManager registry;
    // Handed to SetArchive wherever a test needs an archive that is already open.
    CIdleArchive open{"/data/incoming/a.zip", 0x3FF};
};

TEST_F(CompWizard, PagesAndStartPageFollowTheParameters) {
    using S = CWYCompWizSheet;
    // Each row gives the parameters, the page ids BuildPages must produce and the page the sheet
    // starts on.
    const struct {
        const char* what;
        bool wizard, giveArchive, items, skipArchivePage, no1stPage;
        std::vector<int> pages;
        int start;
    } cases[] = {
        {"full wizard, nothing open", true, false, false, false, false,
         {S::kIntro, S::kArchive, S::kNew, S::kItems, S::kOptions, S::kFinish}, S::kIntro},
        {"full wizard, new archive, archive page skipped: third page", true, false, false, true, false,
         {S::kIntro, S::kArchive, S::kNew, S::kItems, S::kOptions, S::kFinish}, S::kNew},
        {"full wizard, open archive, archive page skipped: fourth page", true, true, false, true, false,
         {S::kIntro, S::kArchive, S::kNew, S::kItems, S::kOptions, S::kFinish}, S::kItems},
        {"full wizard, items given, open archive, skipped: fourth page is Options", true, true, true, true, false,
         {S::kIntro, S::kArchive, S::kNew, S::kOptions, S::kFinish}, S::kOptions},
        {"open archive only, items given", false, true, true, false, false,
         {S::kIntro, S::kOptions, S::kFinish}, S::kIntro},
        {"open archive only, welcome skipped", false, true, false, false, true,
         {S::kIntro, S::kItems, S::kOptions, S::kFinish}, S::kItems},
        {"new archive only, welcome skipped", false, false, true, false, true,
         {S::kIntro, S::kNew, S::kOptions, S::kFinish}, S::kNew},
        {"skip archive page means nothing without the full wizard", false, true, false, true, false,
         {S::kIntro, S::kItems, S::kOptions, S::kFinish}, S::kIntro},
    };
    // With Wizard set, Archive and New always appear, and only ItemsToCompress removes Items.
    // Without it, an open archive drops New and given items drop Items. SkipArchivePage matters
    // only with Wizard and starts past Archive, on New, Items or Options. No1stPage starts on the
    // page after Intro.
    for (const auto& c : cases) {
        CWYCompWizSheet sheet;
        sheet.SetArchManager(&registry);
        if (c.giveArchive) sheet.SetArchive(&open);
        CVOParameters& p = sheet.GetParams();
        p.SetParameter("Wizard", c.wizard ? 1 : 0);
        if (c.items) p.SetParameter("ItemsToCompress", std::vector<std::string>{"/data/x.txt"});
        p.SetParameter("SkipArchivePage", c.skipArchivePage ? 1 : 0);
        p.SetParameter("No1stPage", c.no1stPage ? 1 : 0);
        // Pages are built from the parameters, so every SetParameter must come before this call.
        sheet.BuildPages();
        const QList<int> list = sheet.pageIds();
        EXPECT_EQ(std::vector<int>(list.begin(), list.end()), c.pages) << c.what;
        EXPECT_EQ(sheet.currentId(), c.start) << c.what;
    }
}

TEST_F(CompWizard, OpenArchiveSkipsTheNewPageBothWays) {
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetArchive(&open);
    Show(sheet);
    // Next goes from Intro to Archive, then jumps over New because an archive is open; Back from
    // Items returns to Archive, not New.
    sheet.button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kArchive);
    sheet.button(QWizard::NextButton)->click();
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kItems);
    sheet.button(QWizard::BackButton)->click();
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kArchive);
}

// CanFinish needs items to add and an archive to put them in. An archive not yet created counts
// only while the New page is current, since Finish there makes it.
TEST_F(CompWizard, FinishNeedsItemsAndAnArchive) {
    const std::vector<std::string> items{"/data/x.txt"};
    {
        SCOPED_TRACE("nothing to add");
        CWYCompWizSheet sheet;
        sheet.SetArchive(&open);
        sheet.BuildPages();
        EXPECT_FALSE(sheet.CanFinish());
    }
    {
        SCOPED_TRACE("items and the open archive");
        CWYCompWizSheet sheet;
        sheet.SetArchive(&open);
        sheet.GetParams().SetParameter("ItemsToCompress", items);
        sheet.BuildPages();
        EXPECT_TRUE(sheet.CanFinish());
    }
    {
        SCOPED_TRACE("items, a new archive not made yet, away from the New page");
        CWYCompWizSheet sheet;
        sheet.GetParams().SetParameter("ItemsToCompress", items);
        sheet.BuildPages();
        EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kIntro);
        EXPECT_FALSE(sheet.CanFinish());
    }
    {
        SCOPED_TRACE("items, on the New page: Finish makes the archive there");
        CWYCompWizSheet sheet;
        sheet.GetParams().SetParameter("ItemsToCompress", items);
        sheet.GetParams().SetParameter("SkipArchivePage", 1);
        sheet.BuildPages();
        ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
        EXPECT_TRUE(sheet.CanFinish());
    }
}

TEST_F(CompWizard, ParametersBecomeArchiveVariables) {
    const unsigned kAll = 0x7FF;
    const struct {
        const char* what;
        const char* name;
        std::uint32_t caps;
        bool isNew, floppy;
        unsigned long level, folderInfo, spanning, multiPart, action;
        // expected
        unsigned long v11, v6, v10, v13, v15, v2;
        const char* v9;
    } cases[] = {
        {"maximum level", "/d/a.zip", kAll, true, false, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, ""},
        {"no compression", "/d/a.zip", kAll, true, false, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
        {"a stored level out of range counts as none", "/d/a.zip", kAll, true, false, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
        {"complete folder names", "/d/a.zip", kAll, true, false, 1, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0, ""},
        {"relative names with a virtual root", "/d/a.zip", kAll, true, false, 1, 2, 0, 0, 0, 2, 1, 0, 0, 0, 0, "/src/"},
        {"relative names without the capability", "/d/a.ha", 0x063, true, false, 1, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, ""},
        {"folder names without the capability", "/d/a.x", 0x001, true, false, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, ""},
        {"floppy, span", "/d/a.zip", kAll, false, true, 1, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, ""},
        {"floppy, span and erase", "/d/a.zip", kAll, false, true, 1, 0, 1, 0, 0, 2, 0, 3, 0, 0, 0, ""},
        {"floppy, no spanning", "/d/a.zip", kAll, false, true, 1, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, ""},
        {"fixed disk never spans", "/d/a.zip", kAll, false, false, 1, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, ""},
        {"self-extractor never spans, is made", "/d/a.EXE", kAll, true, true, 1, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, ""},
        {"existing self-extractor is not made again", "/d/a.exe", kAll, false, false, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, ""},
        {"multi-part where the type can", "/d/a.cab", 0x4C3, true, false, 1, 0, 0, 1, 0, 2, 0, 0, 1, 0, 0, ""},
        {"multi-part where it cannot", "/d/a.zip", 0x3FF, true, false, 1, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, ""},
        {"update on an existing archive", "/d/a.zip", kAll, false, false, 1, 0, 0, 0, 2, 2, 0, 0, 0, 0, 2, ""},
        {"update makes no sense for a new archive", "/d/a.zip", kAll, true, false, 1, 0, 0, 0, 3, 2, 0, 0, 0, 0, 0, ""},
    };
    // Expected columns: v11 level, v6 folder storing, v9 base folder, v10 spanning, v13
    // multi-part, v15 self-extractor, v2 action. Level maps wizard 0..3 to 3..0 (0 gives 3, 1
    // gives 2), and anything above 3 gives 0. FolderInfo 1 stores folders, and 2 also passes
    // BaseDir; both fall back to 0 and an empty base when the capability mask lacks them.
    for (const auto& c : cases) {
        CIdleArchive a(c.name, c.caps);
        CVOParameters p("Compression Wizard test");
        p.SetupParameter("CompLevel", c.level, 0);
        p.SetupParameter("IncSubDirs", 1, 0);
        p.SetupParameter("Action", c.action, 0);
        p.SetupParameter("Password", "pw", 0);
        p.SetupParameter("FolderInfo", c.folderInfo, 0);
        p.SetupParameter("BaseDir", "/src/", 0);
        p.SetupParameter("Recurse", 0, 0);
        p.SetupParameter("Spanning", c.spanning, 0);
        p.SetupParameter("MultiPart", c.multiPart, 0);
        p.SetupParameter("PartSize", 77, 0);
        // In these rows spanning is set only on a floppy and never for a self-extractor: choice 0
        // gives 1, 1 gives 3, 2 gives 0. A new archive named .exe, in any letter case, gets
        // MakeSfx 1, and an existing one gets 0. MultiPart follows the parameter only where the
        // mask allows it. Action 3 on a new archive comes out as 0, while 2 on an existing one
        // passes through.
        CWYCompWizSheet::ApplyVariables(&a, p, c.isNew, c.floppy);
        EXPECT_EQ(a.GetNumber(WYV_LEVEL), c.v11) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_STORE_FOLDERS), c.v6) << c.what;
        EXPECT_EQ(std::string(a.GetText(WYV_BASE_DIR)), c.v9) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_SPANNING), c.v10) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_MULTIPART), c.v13) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_MAKE_SFX), c.v15) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_ACTION), c.v2) << c.what;
        // Subfolders, recursion, password and part size pass through unchanged in every row.
        EXPECT_EQ(a.GetNumber(WYV_INC_SUBDIRS), 1u) << c.what;
        EXPECT_EQ(a.GetNumber(WYV_RECURSE), 0u) << c.what;
        EXPECT_EQ(std::string(a.GetText(WYV_PASSWORD)), "pw") << c.what;
        EXPECT_EQ(a.GetNumber(WYV_PART_SIZE), 77u) << c.what;
    }
}

// How a password encrypts: the General setting is the wizard's default, and
// the choice reaches the archive's variable.
TEST_F(CompWizard, EncryptionChoiceFollowsTheSettingAndReachesTheArchive) {
    // The ST ZipEncryption profile value becomes the sheet's Encryption default, and
    // ApplyVariables copies it to WYV_ENCRYPTION; both 0 and 1 are checked.
    for (int setting : {0, 1}) {
        WY_WriteProfileInt("ST", "ZipEncryption", setting);
        CWYCompWizSheet sheet;
        EXPECT_EQ(sheet.GetParams().GetDWordParameter("Encryption"), static_cast<unsigned long>(setting));
        CIdleArchive a("/d/a.zip", 0x7FF);
        CWYCompWizSheet::ApplyVariables(&a, sheet.GetParams(), true, false);
        EXPECT_EQ(a.GetNumber(WYV_ENCRYPTION), static_cast<unsigned long>(setting));
    }
}

TEST_F(CompWizard, NameAndTypeFollowEachOther) {
    using N = CWYCompWizPage_New;
    // NameForType swaps a known extension, appends one when there is none, and keeps the name if
    // it already ends in the type's extension ignoring case. It gives an empty name when nothing
    // stands before the extension.
    EXPECT_EQ(N::NameForType("backup.zip", N::kCab), "backup.cab");
    EXPECT_EQ(N::NameForType("backup", N::kTgz), "backup.tgz");
    EXPECT_EQ(N::NameForType("BACKUP.CAB", N::kCab), "BACKUP.CAB");
    // The dot in the folder name dir.d is not taken as an extension.
    EXPECT_EQ(N::NameForType("dir.d/backup", N::kZip), "dir.d/backup.zip");
    EXPECT_EQ(N::NameForType(".zip", N::kCab), "");
    EXPECT_EQ(N::TypeOfName("x.ArJ"), N::kArj);
    EXPECT_EQ(N::TypeOfName("x.txt"), -1);
    // Two-part extensions go as a whole, both ways.
    EXPECT_EQ(N::NameForType("backup.zip", N::kTarXz), "backup.tar.xz");
    EXPECT_EQ(N::NameForType("backup.tar.xz", N::kTarZst), "backup.tar.zst");
    EXPECT_EQ(N::NameForType("backup.tar.bz2", N::k7z), "backup.7z");
    EXPECT_EQ(N::NameForType("backup.TAR.XZ", N::kTarXz), "backup.TAR.XZ");
    EXPECT_EQ(N::NameForType("my.tar", N::kTarBz2), "my.tar.bz2");
    EXPECT_EQ(N::TypeOfName("x.tar.zst"), N::kTarZst);
    EXPECT_EQ(N::TypeOfName("a/x.7Z"), N::k7z);
    // TypeOfName refuses a name that is only an extension, and a bare .xz that no type claims.
    EXPECT_EQ(N::TypeOfName(".tar.xz"), -1);
    EXPECT_EQ(N::TypeOfName("x.xz"), -1);

    TempDir dir;
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.GetParams().SetParameter("SkipArchivePage", 1);
    sheet.GetParams().SetParameter("NewArchiveLocation", dir.path());
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    // Controls are fetched by their numeric ids on the shown sheet.
    auto* name = Ctl<QLineEdit>(&sheet, 11408);
    auto* type = Ctl<QComboBox>(&sheet, 11409);
    auto* spanning = Ctl<QComboBox>(&sheet, 11438);
    QAbstractButton* next = sheet.button(QWizard::NextButton);
    // A name that is only an extension counts as no name, so Next is disabled.
    name->setText(".zip");
    EXPECT_FALSE(next->isEnabled());
    name->setText("backup.zip");
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(spanning->isEnabled());
    // Picking Cab rewrites the name's extension, sets spanning to the entry given by string 1570
    // and disables that box.
    type->setCurrentIndex(N::kCab);
    EXPECT_EQ(name->text(), "backup.cab");
    EXPECT_FALSE(spanning->isEnabled());
    EXPECT_EQ(spanning->currentText().toStdString(), WY_LoadString(1570));
    // Typing a known extension picks its type; back to zip the spanning
    // choice returns.
    name->setText("backup.arj");
    EXPECT_EQ(type->currentIndex(), N::kArj);
    EXPECT_TRUE(spanning->isEnabled());
    EXPECT_EQ(spanning->count(), 3);
}

TEST_F(CompWizard, NewPageResolvesFoldersAndMakesTheArchive) {
    TempDir dir;
    MakeDirs(dir / "sub");
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.GetParams().SetParameter("SkipArchivePage", 1);
    sheet.GetParams().SetParameter("NewArchiveLocation", dir.path());
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    auto* name = Ctl<QLineEdit>(&sheet, 11408);
    auto* list = Ctl<CWYCheckFileList>(&sheet, 11433);
    QAbstractButton* next = sheet.button(QWizard::NextButton);

    // A folder name opens the folder.
    name->setText("sub");
    // Next on a folder name does not leave the page: it opens the folder in the list and clears
    // the name.
    next->click();
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    EXPECT_EQ(list->Folder().toStdString(), dir / "sub");
    EXPECT_TRUE(name->text().isEmpty());

    // A path whose folder is missing opens the deepest existing one and
    // keeps the rest as the name.
    name->setText(QString::fromStdString(dir / "sub/missing/deeper/a.zip"));
    next->click();
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    // The list stays on sub, the deepest folder that exists, and the missing part stays in the
    // name field.
    EXPECT_EQ(list->Folder().toStdString(), dir / "sub");
    EXPECT_EQ(name->text(), "missing/deeper/a.zip");

    // An existing file asks; No stays and keeps the file.
    WriteFile(dir / "sub/old.zip", "old");
    name->setText("old.zip");
    QString asked;
    // The next message box is answered No and its text kept in asked; No leaves the page current
    // and the file untouched.
    AnswerBox(WY_IDNO, &asked);
    next->click();
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    EXPECT_TRUE(asked.contains("old.zip"));
    EXPECT_EQ(ReadFile(dir / "sub/old.zip"), "old");

    // A new plain name goes into the folder shown and leaves no file behind.
    name->setText("fresh");
    // The plain name gets .zip from the selected type. The archive object exists after Next, but
    // no file is written before the run. The shown folder, with a trailing slash, is saved as
    // NewArchiveLocation.
    next->click();
    EXPECT_NE(sheet.currentId(), CWYCompWizSheet::kNew);
    ASSERT_NE(sheet.GetArchive(), nullptr);
    EXPECT_EQ(std::string(sheet.GetArchive()->GetFileName()), dir / "sub/fresh.zip");
    EXPECT_FALSE(Exists(dir / "sub/fresh.zip"));
    EXPECT_EQ(sheet.GetParams().GetStringParameter("NewArchiveLocation"), dir / "sub/");
}

TEST_F(CompWizard, OptionsPageRules) {
    CIdleArchive noMulti("/data/a.zip", 0x3FF);
    // A saved Action of 1 must not be offered first, so the combo opens on index 0.
    WY_WriteProfileInt("Compression Wizard", "Action", 1);  // move, saved by an earlier run
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetArchive(&noMulti);
    sheet.GetParams().SetParameter("ItemsToCompress", std::vector<std::string>{"/data/x"});
    sheet.GetParams().SetParameter("No1stPage", 1);
    sheet.GetParams().SetParameter("Wizard", 0);
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    auto* action = Ctl<QComboBox>(&sheet, 11108);
    EXPECT_EQ(action->currentIndex(), 0);  // move is never the first offer
    EXPECT_EQ(action->count(), 4);         // update choices for an existing archive
    auto* multi = Ctl<QCheckBox>(&sheet, 11452);
    QString said;
    // Ticking multi-part on a type that cannot do it shows string 20002, answered OK, and the box
    // is unticked again; the short wait lets that handling run.
    AnswerBox(WY_IDOK, &said);
    multi->setChecked(true);
    QTest::qWait(50);
    EXPECT_FALSE(multi->isChecked());
    EXPECT_EQ(said.toStdString(), WY_LoadString(20002));
    auto* info = Ctl<QComboBox>(&sheet, 11421);
    auto* root = Ctl<QLineEdit>(&sheet, 11061);
    // FolderInfo 2 enables the root folder field, and switching to 1 disables and empties it.
    info->setCurrentIndex(2);
    EXPECT_TRUE(root->isEnabled());
    info->setCurrentIndex(1);
    EXPECT_FALSE(root->isEnabled());
    EXPECT_TRUE(root->text().isEmpty());
}

// Wizard 0 with an archive and items yields only Intro, Options and Finish, so id 11408 is found
// on the Options page here rather than on a New page.
TEST_F(CompWizard, PartSizeBelowFortyKeepsTheOptionsPage) {
    CIdleArchive cab("/data/a.cab", 0x4C3);
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetArchive(&cab);
    sheet.GetParams().SetParameter("ItemsToCompress", std::vector<std::string>{"/data/x"});
    sheet.GetParams().SetParameter("No1stPage", 1);
    sheet.GetParams().SetParameter("Wizard", 0);
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    Ctl<QCheckBox>(&sheet, 11452)->setChecked(true);
    Ctl<QLineEdit>(&sheet, 11408)->setText("39");
    QString said;
    AnswerBox(WY_IDOK, &said);
    // Finish with 39 shows string 1626 and keeps the Options page without starting a run; reject
    // then closes the sheet.
    sheet.button(QWizard::FinishButton)->click();
    QTest::qWait(100);
    EXPECT_EQ(said.toStdString(), WY_LoadString(1626));
    EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    EXPECT_FALSE(sheet.IsRunning());
    sheet.reject();
}

// ---------------------------------------------------------------- real runs

class CompWizardRun : public CompWizard {
protected:
    // Builds a small source tree three folders deep: a 10-byte text file, 5000 bytes of one letter
    // and 70000 random bytes from seed 7.
    void SetUp() override {
        CompWizard::SetUp();
        MakeDirs(src / "tree/docs/deep");
        WriteFile(src / "tree/readme.txt", "top level\n");
        WriteFile(src / "tree/docs/guide.md", std::string(5000, 'g'));
        WriteFile(src / "tree/docs/deep/data.bin", RandomBytes(70000, 7));
    }
    // A sheet for a new archive in `work` holding `item`; its parameters,
    // for more.
    CVOParameters& Prepare(CWYCompWizSheet& sheet, const std::string& item) {
        sheet.SetArchManager(&registry);
        CVOParameters& p = sheet.GetParams();
        p.SetParameter("ItemsToCompress", std::vector<std::string>{item});
        p.SetParameter("SkipArchivePage", 1);
        p.SetParameter("NewArchiveLocation", work.path());
        return p;
    }
    // A new archive named `name` in `work`, from the tree, folder names
    // relative to the source folder; returns the sheet's result.
    int MakeNew(const std::string& name, unsigned long level) {
        CWYCompWizSheet sheet;
        CVOParameters& p = Prepare(sheet, src / "tree");
        // FolderInfo 2 with BaseDir at src makes entry names relative to src, so they start with
        // tree/.
        p.SetParameter("FolderInfo", 2);
        p.SetParameter("BaseDir", src.path() + "/");
        p.SetParameter("CompLevel", level);
        Show(sheet);
        EXPECT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
        // NameNewArchive must land on Options, because items are already given and no Items page
        // follows New.
        EXPECT_EQ(NameNewArchive(sheet, QString::fromStdString(name)), CWYCompWizSheet::kOptions);
        sheet.button(QWizard::FinishButton)->click();
        EXPECT_TRUE(WaitClosed(sheet));
        if (sheet.result() == 1) delete sheet.GetArchive();  // the caller owns it after a good run
        return sheet.result();
    }
    TempDir src;
    TempDir work;
};

TEST_F(CompWizardRun, NewZipAtTwoLevelsHoldsTheTree) {
    // Wizard levels 0 and 3 become archive levels 3 and 0 by the ApplyVariables table, so both
    // ends of the range are checked.
    for (unsigned long level : {0ul, 3ul}) {
        SCOPED_TRACE(level);
        const std::string zip = work / ("tree" + std::to_string(level) + ".zip");
        ASSERT_EQ(MakeNew("tree" + std::to_string(level), level), 1);
        ASSERT_TRUE(Exists(zip));
        // unzip -t checks every entry's data; the extracted files are then compared one by one.
        EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", zip}).exitCode, 0);
        TempDir out;
        ASSERT_EQ(testsupport::Run({"unzip", "-q", zip, "-d", out.path()}).exitCode, 0);
        auto got = TreeDigest(out / "tree");
        auto want = TreeDigest(src / "tree");
        // Folder entries are optional in a zip; the files must match exactly.
        auto files = [](auto v) {
            // Keeps only the names that do not end in '/', dropping the folder entries.
            v.erase(std::remove_if(v.begin(), v.end(), [](auto& e) { return e.first.back() == '/'; }), v.end());
            return v;
        };
        EXPECT_EQ(files(got), files(want));
    }
}

TEST_F(CompWizardRun, NewTarGzHoldsTheTree) {
    // Level 1 becomes archive level 2, and tar's listing must name both the deepest file and the
    // top one.
    ASSERT_EQ(MakeNew("tree.tgz", 1), 1);
    RunResult r = testsupport::Run({"tar", "tzf", work / "tree.tgz"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("tree/docs/deep/data.bin"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("tree/readme.txt"), std::string::npos) << r.out;
}

// Folders on the Items page take ticks like files (by hand, Tick Selected
// and Tick All) and go into the archive with their whole contents; the run
// ends on a page that says what was made and where.
TEST_F(CompWizardRun, TickedFolderIsCompressedAndTheResultIsShown) {
    WriteFile(src / "loose.txt", "loose\n");
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetShowResult(true);
    CVOParameters& p = sheet.GetParams();
    p.SetParameter("SkipArchivePage", 1);
    p.SetParameter("NewArchiveLocation", work.path());
    // CompFolder opens the Items page's list on src, where both tree and loose.txt show.
    p.SetParameter("CompFolder", src.path());
    p.SetParameter("FolderInfo", 2);
    p.SetParameter("BaseDir", src.path() + "/");
    Show(sheet);
    // No ItemsToCompress is set, so the Items page follows once the archive is named.
    ASSERT_EQ(NameNewArchive(sheet, QStringLiteral("folders")), CWYCompWizSheet::kItems);
    SaveShot(&sheet, "comp-wizard-items");
    QWizardPage* items = sheet.page(CWYCompWizSheet::kItems);
    auto* list = Ctl<CWYCheckFileList>(items, 11433);
    ASSERT_EQ(list->Folder().toStdString(), src.path());
    QListWidget* view = list->List();
    QListWidgetItem* tree = nullptr;
    for (int i = 0; i < view->count(); ++i)
        if (view->item(i)->text() == "tree") tree = view->item(i);
    ASSERT_NE(tree, nullptr);
    // Folder rows must be checkable like files.
    ASSERT_TRUE(tree->flags() & Qt::ItemIsUserCheckable);

    const QString treePath = QString::fromStdString(src / "tree");
    const QString loosePath = QString::fromStdString(src / "loose.txt");
    tree->setCheckState(Qt::Checked);
    // Ticked reports full paths, not the row text.
    EXPECT_EQ(list->Ticked(), QStringList{treePath});
    Ctl<QPushButton>(items, 11407)->click();  // Untick All
    EXPECT_TRUE(list->Ticked().isEmpty());
    view->clearSelection();
    tree->setSelected(true);
    Ctl<QPushButton>(items, 11408)->click();  // Tick Selected
    EXPECT_EQ(list->Ticked(), QStringList{treePath});
    Ctl<QPushButton>(items, 11405)->click();  // Tick All
    QStringList all = list->Ticked();
    all.sort();
    EXPECT_EQ(all, (QStringList{loosePath, treePath}));
    // The count label must mention the two ticked entries.
    EXPECT_TRUE(Ctl<QLabel>(items, 11428)->text().contains("2")) << Ctl<QLabel>(items, 11428)->text().toStdString();

    sheet.button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    sheet.button(QWizard::FinishButton)->click();
    // With SetShowResult the run ends on a result page instead of closing; this waits up to 60 s
    // for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.FinishPage()->HasResult(); }, 60000));
    EXPECT_TRUE(sheet.isVisible());
    SaveShot(&sheet, "comp-wizard-result");
    const QString said = sheet.FinishPage()->ResultText();
    EXPECT_TRUE(said.contains("folders.zip")) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString(work.path()))) << said.toStdString();
    // The result page adds an Open button found by its object name, leaves Finish enabled as the
    // closing button and hides Cancel.
    auto* open = sheet.findChild<QPushButton*>("wizardOpenResult");
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->isVisible());
    QAbstractButton* close = sheet.button(QWizard::FinishButton);
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(sheet.button(QWizard::CancelButton)->isVisible(), false);
    close->click();
    ASSERT_TRUE(WaitClosed(sheet));
    // A finished run gives 1 and hands the archive object to the caller, which deletes it.
    EXPECT_EQ(sheet.result(), 1);
    delete sheet.GetArchive();

    const std::string zip = work / "folders.zip";
    RunResult r = testsupport::Run({"unzip", "-Z1", zip});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The listing must hold the loose file and every file inside the ticked folder.
    for (const char* name : {"loose.txt", "tree/readme.txt", "tree/docs/guide.md", "tree/docs/deep/data.bin"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", zip}).exitCode, 0);
}

TEST_F(CompWizardRun, AddsToAnOpenZip) {
    const std::string zip = work / "old.zip";
    WriteFile(work / "first.txt", "first\n");
    ASSERT_EQ(testsupport::Run({"zip", "-q", "-j", zip, work / "first.txt"}).exitCode, 0);
    // The zip exists before the sheet opens; the registry makes the archive object, and the
    // unique_ptr owns it.
    std::unique_ptr<CWYArchive> archive(registry.Create(CWYPath(zip)));
    ASSERT_TRUE(archive);
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetArchive(archive.get());
    sheet.GetParams().SetParameter("ItemsToCompress", std::vector<std::string>{src / "tree/readme.txt"});
    sheet.GetParams().SetParameter("Wizard", 0);
    sheet.GetParams().SetParameter("No1stPage", 1);
    Show(sheet);
    // Wizard 0 with an archive and items, plus No1stPage, starts straight on Options.
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    ASSERT_TRUE(FinishEnabled(sheet));
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_TRUE(WaitClosed(sheet));
    EXPECT_EQ(sheet.result(), 1);
    // Adding to an open archive keeps the same object rather than making a new one.
    EXPECT_EQ(sheet.GetArchive(), archive.get());
    RunResult r = testsupport::Run({"unzip", "-l", zip});
    EXPECT_NE(r.out.find("first.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", zip}).exitCode, 0);
}

// Replacing a file that has other names (hard links): the name chosen gets
// the new archive, the other names keep the old content, and the user is
// told so, as when the window or the batch replaces one.
TEST_F(CompWizardRun, ReplacingAHardLinkedFileSaysTheOtherNamesKeepTheOldContent) {
    WriteFile(work / "keep.zip", "the user's old file");
    // other.zip becomes a second name for the same file, so the file has exactly one other name.
    ASSERT_EQ(::link((work / "keep.zip").c_str(), (work / "other.zip").c_str()), 0);
    CWYCompWizSheet sheet;
    Prepare(sheet, src / "tree/readme.txt");
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
    Ctl<QLineEdit>(&sheet, 11408)->setText("keep.zip");
    // Yes answers the overwrite question; ModalAnswers then records each box shown during the run.
    AnswerBox(WY_IDYES, nullptr);
    sheet.button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    ModalAnswers boxes;
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_TRUE(WaitClosed(sheet));
    EXPECT_EQ(sheet.result(), 1);
    delete sheet.GetArchive();
    EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", work / "keep.zip"}).exitCode, 0);
    EXPECT_EQ(ReadFile(work / "other.zip"), "the user's old file");
    // The message is string 16740, filled with the path and the count of other names, here 1.
    EXPECT_TRUE(boxes.messages.contains(QString::fromStdString(WY_FormatString(16740, {work / "keep.zip", 1ul}))))
        << boxes.messages.join(QStringLiteral(" | ")).toStdString();
}

// Cancel while a long add runs: the sheet stays until the worker stops,
// ends with 2, and nothing is left half-written.
class CompWizardCancel : public CompWizardRun {
protected:
    // 300 files of 200000 random bytes each, about 60 MB in all, keep the run going long enough to
    // cancel it partway.
    void SetUp() override {
        CompWizardRun::SetUp();
        for (int i = 0; i < 300; ++i)
            WriteFile(big / ("f" + std::to_string(i) + ".bin"), RandomBytes(200000, static_cast<std::uint32_t>(i)));
    }
    // Runs the sheet, cancelling once compression is under way.
    void RunAndCancel(CWYCompWizSheet& sheet) {
        QTimer poll;
        // Polls every 2 ms; the run pumps events, so the timer fires while compression goes on.
        poll.setInterval(2);
        bool cancelled = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Cancels once, and only when the status shows string 1562. During the run Finish must
            // be disabled, and after Cancel the sheet must still be shown.
            if (!cancelled && sheet.IsRunning() && sheet.FinishPage()->Status() == WY_LoadString(1562)) {
                cancelled = true;
                EXPECT_FALSE(sheet.button(QWizard::FinishButton)->isEnabled());
                sheet.button(QWizard::CancelButton)->click();
                EXPECT_TRUE(sheet.isVisible());
            }
        });
        poll.start();
        auto started = std::chrono::steady_clock::now();
        sheet.button(QWizard::FinishButton)->click();
        // Closing may take up to 120 s, but the whole cancelled run must end within 60 s, and a
        // cancelled run gives 2.
        ASSERT_TRUE(WaitClosed(sheet, 120000));
        poll.stop();
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(sheet.result(), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
    TempDir big;
};

TEST_F(CompWizardCancel, NewArchiveLeavesNothing) {
    for (const char* name : {"big.zip", "big.tgz", "big.cab"}) {
        SCOPED_TRACE(name);
        CWYCompWizSheet sheet;
        // CompLevel 0 maps to the maximum archive level, which keeps the run long.
        Prepare(sheet, big.path()).SetParameter("CompLevel", 0);
        Show(sheet);
        ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
        ASSERT_EQ(NameNewArchive(sheet, name), CWYCompWizSheet::kOptions);
        RunAndCancel(sheet);
        std::vector<std::string> left;
        // After the cancel nothing may remain in work, not even a temporary file.
        for (const auto& e : std::filesystem::directory_iterator(work.path()))
            left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Replacing an existing file: a cancelled run gives the old file back; a
// finished one leaves only the new archive.
TEST_F(CompWizardCancel, ReplacedFileComesBackWhenTheRunIsCancelled) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        WriteFile(work / "keep.zip", "the user's old file");
        CWYCompWizSheet sheet;
        // The large source is used only when cancelling; the small one lets the finished run end
        // quickly.
        Prepare(sheet, cancel ? big.path() : src.path()).SetParameter("CompLevel", 0);
        Show(sheet);
        ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kNew);
        Ctl<QLineEdit>(&sheet, 11408)->setText("keep.zip");
        AnswerBox(WY_IDYES, nullptr);
        sheet.button(QWizard::NextButton)->click();
        ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
        if (cancel) {
            RunAndCancel(sheet);
            EXPECT_EQ(ReadFile(work / "keep.zip"), "the user's old file");
        } else {
            sheet.button(QWizard::FinishButton)->click();
            ASSERT_TRUE(WaitClosed(sheet));
            EXPECT_EQ(sheet.result(), 1);
            EXPECT_EQ(testsupport::Run({"unzip", "-t", "-q", work / "keep.zip"}).exitCode, 0);
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(work.path()))
            left.push_back(e.path().filename().string());
        // Either way only keep.zip remains, with no backup or temporary file beside it.
        EXPECT_EQ(left, std::vector<std::string>{"keep.zip"});
    }
}

TEST_F(CompWizardCancel, OpenZipStaysByteForByte) {
    const std::string zip = work / "old.zip";
    // zip runs inside src, so the archive holds names relative to src.
    ASSERT_EQ(testsupport::Run({"zip", "-q", "-r", zip, "."}, src.path()).exitCode, 0);
    const std::string before = ReadFile(zip);
    std::unique_ptr<CWYArchive> archive(registry.Create(CWYPath(zip)));
    ASSERT_TRUE(archive);
    CWYCompWizSheet sheet;
    sheet.SetArchManager(&registry);
    sheet.SetArchive(archive.get());
    sheet.GetParams().SetParameter("ItemsToCompress", std::vector<std::string>{big.path()});
    sheet.GetParams().SetParameter("Wizard", 0);
    sheet.GetParams().SetParameter("No1stPage", 1);
    sheet.GetParams().SetParameter("CompLevel", 0);
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CWYCompWizSheet::kOptions);
    RunAndCancel(sheet);
    // Cancelling an add must leave the zip's bytes exactly as they were.
    EXPECT_EQ(ReadFile(zip), before);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(work.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file left beside it
}

TEST_F(CompWizardCancel, ClosingTheSheetDuringARunAbortsIt) {
    auto sheet = std::make_unique<CWYCompWizSheet>();
    Prepare(*sheet, big.path());
    Show(*sheet);
    ASSERT_EQ(NameNewArchive(*sheet, QStringLiteral("closed.zip")), CWYCompWizSheet::kOptions);
    // The run pumps events itself: close from a timer inside that loop.
    QTimer poll;
    poll.setInterval(2);
    bool closed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Uses the same trigger as RunAndCancel, but closes the window instead of pressing Cancel.
        if (!closed && sheet->IsRunning() && sheet->FinishPage()->Status() == WY_LoadString(1562)) {
            closed = true;
            sheet->close();
        }
    });
    poll.start();
    sheet->button(QWizard::FinishButton)->click();
    ASSERT_TRUE(WaitClosed(*sheet, 60000));
    poll.stop();
    EXPECT_TRUE(closed);
    EXPECT_EQ(sheet->result(), 2);
    // The sheet is destroyed before the check that closed.zip does not exist.
    sheet.reset();
    EXPECT_FALSE(Exists(work / "closed.zip"));
}

#ifdef CORVANE_HAVE_WINDOW
// The window's "Zip (start Compression Wizard)" adds to the open zip and
// the document lists it again.
TEST_F(CompWizardRun, WindowCommandAddsToTheOpenArchive) {
    // Clears Welcome/ShowStartup so that no welcome dialog comes up before the wizard.
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
    const std::string zip = work / "open.zip";
    WriteFile(work / "first.txt", "first\n");
    ASSERT_EQ(testsupport::Run({"zip", "-q", "-j", zip, work / "first.txt"}).exitCode, 0);
    CCorvaneApp app;
    ASSERT_TRUE(app.InitInstance(std::string(), false));
    CMainFrame* frame = app.Frame();
    ASSERT_TRUE(app.Doc()->OpenArchive(zip));
    frame->UpdateActions();
    // The command must be enabled while a zip is open.
    EXPECT_TRUE(frame->Action(ID_COMP_WIZARD)->isEnabled());
    const std::size_t before = app.Doc()->FlatList().size();
    const std::string add = src / "tree/readme.txt";
    // Once the wizard is the modal widget, the item is set and UpdateButtons re-evaluates Finish
    // with it. Finish is then clicked.
    WhenModal([&](QWidget* w) {
        auto* s = static_cast<CWYCompWizSheet*>(w);
        s->GetParams().SetParameter("ItemsToCompress", std::vector<std::string>{add});
        s->UpdateButtons();
        s->button(QWizard::FinishButton)->click();
    }, 500, [](QWidget* w) { return qobject_cast<CWYCompWizSheet*>(w) != nullptr; });
    // The window's wizard stays on its result page until closed.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [] {
        auto* s = qobject_cast<CWYCompWizSheet*>(QApplication::activeModalWidget());
        if (s && s->FinishPage()->HasResult()) s->button(QWizard::FinishButton)->click();
    });
    closer.start();
    // Execute returns after the modal wizard closes. The document must still be open and list one
    // entry more, readme.txt.
    frame->Execute(ID_COMP_WIZARD);
    ASSERT_TRUE(app.Doc()->IsOpen());
    EXPECT_EQ(app.Doc()->FlatList().size(), before + 1);
}
#endif

}  // namespace
