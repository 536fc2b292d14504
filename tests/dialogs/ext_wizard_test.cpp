// The extraction wizard: which pages appear, the Finish rules, the recent
// destinations, and real extractions driven through the wizard's buttons.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "dialogs/check_file_list.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/folder_tree.h"
#include "core/new_folders.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/wizard_test_support.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "support/test_support.h"

#ifdef CORVANE_HAVE_WINDOW
#include <QItemSelectionModel>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#endif

using namespace testsupport;

namespace {

// Every parameter name the wizard may store under "Extraction Wizard"; ResetSettings deletes all
// of them.
const char* const kParamNames[] = {"No1stPage", "ArcLocation", "ExtFolder", "Items", "Mask",
                                   "ExtractFolders", "Wizard", "SkipArchivePage", "ArchiveName",
                                   "ExistingArchive"};

// Every value a run of the wizard may leave in the settings store.
void ResetSettings() {
    for (const char* name : kParamNames) WY_DeleteProfileValue("Extraction Wizard", name);
    // Ten recent destinations, ExtDir0 to ExtDir9, the same length the recent-list cases below
    // keep.
    for (int i = 0; i < 10; ++i) WY_DeleteProfileValue("VOEW", "ExtDir" + std::to_string(i));
    // "ExtTo" and "ExtFolder" under "ST" steer InitialDestination and are set by some tests.
    WY_DeleteProfileValue("ST", "ExtTo");
    WY_DeleteProfileValue("ST", "ExtFolder");
}

class ExtWizard : public ::testing::Test {
protected:
    // Settings are cleared before and after each test so that no test sees values another run left
    // behind; the archive types are registered so the registry can open real archives.
    void SetUp() override {
        ResetSettings();
        WY_RegisterAllTypes(registry);
    }
    void TearDown() override { ResetSettings(); }

    QAbstractButton* Button(CVOExtWizSheet& s, QWizard::WizardButton b) { return s.button(b); }
    CWYArchiveManager registry;
    // An archive object that only carries this path; tests add it as the already-open archive, and
    // its path becomes "ArchiveName".
    CIdleArchive open{"/data/incoming/a.tar.gz"};
};

TEST_F(ExtWizard, PagesAndStartPageFollowTheParameters) {
    using S = CVOExtWizSheet;
    // Each case sets four parameters and whether an archive is open, then names the page ids built
    // and the page the sheet starts on.
    const struct {
        const char* what;
        bool wizard, addArchive, extFolder, skipArchivePage, no1stPage;
        std::vector<int> pages;
        int start;
    } cases[] = {
        {"full wizard, nothing open", true, false, false, false, false,
         {S::kIntro, S::kArchive, S::kExisting, S::kDestination, S::kItems, S::kFinish}, S::kIntro},
        {"full wizard, open archive, archive page skipped", true, true, false, true, false,
         {S::kIntro, S::kArchive, S::kExisting, S::kDestination, S::kItems, S::kFinish}, S::kDestination},
        {"full wizard, ticking, archive page skipped", true, false, false, true, false,
         {S::kIntro, S::kArchive, S::kExisting, S::kDestination, S::kItems, S::kFinish}, S::kExisting},
        {"full wizard, folder given, archive page skipped: fourth page", true, true, true, true, false,
         {S::kIntro, S::kArchive, S::kExisting, S::kItems, S::kFinish}, S::kItems},
        {"open archive only, folder given", false, true, true, false, false,
         {S::kIntro, S::kItems, S::kFinish}, S::kIntro},
        {"open archive only, welcome skipped", false, true, false, false, true,
         {S::kIntro, S::kDestination, S::kItems, S::kFinish}, S::kDestination},
        {"ticking only", false, false, false, false, false,
         {S::kIntro, S::kExisting, S::kDestination, S::kItems, S::kFinish}, S::kIntro},
        {"skip archive page means nothing without the full wizard", false, true, false, true, false,
         {S::kIntro, S::kDestination, S::kItems, S::kFinish}, S::kIntro},
    };
    for (const auto& c : cases) {
        // A new sheet per case, since BuildPages builds from the parameters set just before it.
        CVOExtWizSheet sheet;
        sheet.SetArchiveManager(&registry);
        if (c.addArchive) sheet.AddArchive(&open);
        CVOParameters& p = sheet.GetParams();
        p.SetParameter("Wizard", c.wizard ? 1 : 0);
        if (c.extFolder) p.SetParameter("ExtFolder", "/data/out/");
        p.SetParameter("SkipArchivePage", c.skipArchivePage ? 1 : 0);
        p.SetParameter("No1stPage", c.no1stPage ? 1 : 0);
        // The table shows the rules: Wizard=1 adds the Archive page; a given ExtFolder drops
        // Destination; an open archive without Wizard drops Existing; SkipArchivePage with Wizard
        // starts just past the Archive page, and No1stPage just past Intro.
        sheet.BuildPages();
        const QList<int> list = sheet.pageIds();
        std::vector<int> ids(list.begin(), list.end());
        EXPECT_EQ(ids, c.pages) << c.what;
        EXPECT_EQ(sheet.currentId(), c.start) << c.what;
        if (c.addArchive) {
            // Adding an archive stores its path as "ArchiveName".
            EXPECT_EQ(p.GetStringParameter("ArchiveName"), "/data/incoming/a.tar.gz");
        }
    }
}

TEST_F(ExtWizard, OpenArchiveSkipsTheTickingPageBothWays) {
    CVOExtWizSheet sheet;
    sheet.AddArchive(&open);
    sheet.GetParams().SetParameter("Wizard", 1);
    sheet.GetParams().SetParameter("SkipArchivePage", 1);
    Show(sheet);
    // With an open archive and the archive page skipped, the sheet opens on Destination.
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kDestination);
    // Back from a start page past the archive page leads to that page.
    sheet.back();
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kArchive);
    // With the open archive chosen, Next from Archive passes over the Existing page.
    sheet.next();
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kDestination);
    // Without a destination, Next would stay disabled on this page.
    Ctl<QComboBox>(&sheet, 11050)->setEditText("/data/out/");
    sheet.next();
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kItems);
    // Two Backs go Items to Destination to Archive, passing over Existing in this direction too.
    sheet.back();
    sheet.back();
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kArchive);
    // Choosing to tick archives brings the ticking page back into the order.
    Ctl<QRadioButton>(&sheet, 11451)->setChecked(true);
    sheet.next();
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kExisting);
}

TEST_F(ExtWizard, FinishNeedsADestinationAndSomethingToExtract) {
    {  // Folder and archive known: Finish from the very first page.
        CVOExtWizSheet sheet;
        sheet.AddArchive(&open);
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.GetParams().SetParameter("ExtFolder", "/data/out/");
        Show(sheet);
        // Nothing is left to ask, so Finish is already open on the Intro page.
        EXPECT_TRUE(sheet.CanFinish());
        EXPECT_TRUE(FinishEnabled(sheet));
    }
    {  // Archive known, no folder yet: not before the destination page.
        CVOExtWizSheet sheet;
        sheet.AddArchive(&open);
        sheet.GetParams().SetParameter("Wizard", 0);
        Show(sheet);
        // Without a folder Finish stays off on Intro; on Destination CanFinish is true, but the
        // button follows the combo's text.
        EXPECT_FALSE(FinishEnabled(sheet));
        sheet.next();
        ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kDestination);
        EXPECT_TRUE(sheet.CanFinish());
        Ctl<QComboBox>(&sheet, 11050)->setEditText("");
        EXPECT_FALSE(FinishEnabled(sheet));
        // An empty destination also disables Next, and typing one enables both buttons again.
        EXPECT_FALSE(Button(sheet, QWizard::NextButton)->isEnabled());
        Ctl<QComboBox>(&sheet, 11050)->setEditText("/data/out/");
        EXPECT_TRUE(FinishEnabled(sheet));
        EXPECT_TRUE(Button(sheet, QWizard::NextButton)->isEnabled());
    }
    {  // Folder known, archives still to be ticked.
        CVOExtWizSheet sheet;
        sheet.SetArchiveManager(&registry);
        sheet.GetParams().SetParameter("ExtFolder", "/data/out/");
        // No archive is open, so the archives must be ticked on the Existing page, reached after
        // two Nexts.
        Show(sheet);
        EXPECT_FALSE(FinishEnabled(sheet));
        sheet.next();
        sheet.next();
        ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kExisting);
        EXPECT_TRUE(sheet.CanFinish());
        // ...but Finish and Next wait for a ticked file.
        EXPECT_FALSE(FinishEnabled(sheet));
        EXPECT_FALSE(Button(sheet, QWizard::NextButton)->isEnabled());
    }
}

TEST_F(ExtWizard, RecentDestinationsShiftDownToTheChosenOne) {
    const std::vector<std::string> ten = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"};
    // Each case fills ExtDirN from `before`, remembers `chosen`, and reads the list back.
    const struct {
        const char* what;
        std::vector<std::string> before;
        std::string chosen;
        std::vector<std::string> after;
    } cases[] = {
        {"entry 3 chosen", ten, "d3", {"d3", "d0", "d1", "d2", "d4", "d5", "d6", "d7", "d8", "d9"}},
        {"entry 0 chosen", ten, "d0", ten},
        {"new folder: the oldest drops out", ten, "new", {"new", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}},
        {"the last entry chosen", ten, "d9", {"d9", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}},
        {"short list grows by one", {"a", "b"}, "c", {"c", "a", "b"}},
        {"empty list", {}, "a", {"a"}},
        {"comparison is exact", {"/x/", "/X"}, "/x", {"/x", "/x/", "/X"}},
    };
    for (const auto& c : cases) {
        // The recent list lives in the shared settings store, so each case starts empty.
        ResetSettings();
        for (std::size_t i = 0; i < c.before.size(); ++i)
            WY_WriteProfileString("VOEW", "ExtDir" + std::to_string(i), c.before[i]);
        CVOExtWizSheet::RememberDestination(c.chosen, CVOExtWizSheet::ReadRecentDestinations());
        EXPECT_EQ(CVOExtWizSheet::ReadRecentDestinations(), c.after) << c.what;
    }
}

TEST_F(ExtWizard, DestinationPageFillsTheComboAndRemembersTheChoice) {
    TempDir dir;
    // Five recent destinations under the temporary folder, r0 first.
    for (int i = 0; i < 5; ++i) WY_WriteProfileString("VOEW", "ExtDir" + std::to_string(i), dir / ("r" + std::to_string(i)));
    CVOExtWizSheet sheet;
    sheet.AddArchive(&open);
    sheet.GetParams().SetParameter("Wizard", 0);
    Show(sheet);
    sheet.next();
    auto* combo = Ctl<QComboBox>(&sheet, 11050);
    ASSERT_EQ(combo->count(), 5);
    // Without "ExtTo" the combo starts on the first recent entry, shown with a trailing slash.
    EXPECT_EQ(combo->currentText().toStdString(), dir / "r0/");  // "ExtTo" unset: the last one used
    combo->setEditText(QString::fromStdString(dir / "r3"));
    // Next stores the folder as typed, without a slash, and moves it to the front of the recent
    // list: r3, r0, r1, r2, r4.
    sheet.next();
    EXPECT_EQ(sheet.GetParams().GetStringParameter("ExtFolder"), dir / "r3");
    EXPECT_EQ(CVOExtWizSheet::ReadRecentDestinations(),
              (std::vector<std::string>{dir / "r3", dir / "r0", dir / "r1", dir / "r2", dir / "r4"}));
}

TEST_F(ExtWizard, NewFolderGoesUnderTheSelectedFolder) {
    TempDir dir;
    MakeDirs(dir / "target");
    CVOExtWizSheet sheet;
    sheet.AddArchive(&open);
    sheet.GetParams().SetParameter("Wizard", 0);
    Show(sheet);
    sheet.next();
    auto* tree = sheet.findChild<CWYFolderTree*>();
    auto* newFolder = Ctl<QPushButton>(&sheet, 11056);
    auto* combo = Ctl<QComboBox>(&sheet, 11050);
    combo->setEditText(QString::fromStdString(dir / "target"));
    // Button 11405 opens the typed folder in the tree, so the tree's selection matches the combo.
    Ctl<QPushButton>(&sheet, 11405)->click();  // show the typed folder in the tree
    EXPECT_EQ(tree->SelectedPath().toStdString(), dir / "target");
    ASSERT_TRUE(newFolder->isEnabled());
    // The new folder is made under the tree's selection, and the combo then names it.
    newFolder->click();
    EXPECT_TRUE(Exists(dir / "target/New Folder"));
    EXPECT_EQ(combo->currentText().toStdString(), dir / "target/New Folder");
    // A second click nests another "New Folder", so the folder just made became the selection.
    newFolder->click();
    EXPECT_TRUE(Exists(dir / "target/New Folder/New Folder"));

    // The selected folder vanished: the folder cannot be made, and the user is told.
    ASSERT_TRUE(tree->OpenPath(QString::fromStdString(dir / "target")));
    std::filesystem::remove_all(dir / "target");
    QString shown;
    // The message box is answered OK and its text kept in `shown`, which must be string 1592.
    AnswerBox(WY_IDOK, &shown);
    newFolder->click();
    EXPECT_EQ(shown.toStdString(), WY_LoadString(1592));
}

TEST_F(ExtWizard, InitialDestinationByExtTo) {
    // The folder that ExtTo 2 and 3 build on.
    WY_WriteProfileString("ST", "ExtFolder", "/data/unpacked");
    const struct {
        int extTo;
        const char* archive;
        const char* expected;
    } cases[] = {
        {0, "/in/a.zip", "/recent/"},
        {1, "/in/sub/a.tar.gz", "/in/sub/"},
        {2, "/in/a.zip", "/data/unpacked/"},
        {3, "/in/a.tar.gz", "/data/unpacked/a/"},
        {3, "/in/a.zip", "/data/unpacked/a/"},
        {3, "/in/noext", "/data/unpacked/noext/"},
        {3, "/in/v1.2.release.tar", "/data/unpacked/v1.2/"},
        {7, "/in/a.zip", "/recent/"},
    };
    for (const auto& c : cases) {
        WY_WriteProfileInt("ST", "ExtTo", c.extTo);
        EXPECT_EQ(CVOExtWizSheet::InitialDestination(c.archive, "/recent"), c.expected)
            << "ExtTo " << c.extTo << " " << c.archive;
    }
    // Nothing known: nothing offered (the tree's selection is used instead),
    // and never the file system's root for a folder that was never set.
    WY_WriteProfileInt("ST", "ExtTo", 0);
    // With ExtTo 0 and no recent folder the result is empty, not a slash alone.
    EXPECT_EQ(CVOExtWizSheet::InitialDestination("/in/a.zip", ""), "");
    WY_DeleteProfileValue("ST", "ExtFolder");
    WY_WriteProfileInt("ST", "ExtTo", 3);
    // With ExtTo 3 and no stored folder the result is empty too, rather than "/a/".
    EXPECT_EQ(CVOExtWizSheet::InitialDestination("/in/a.zip", ""), "");
}

TEST_F(ExtWizard, ItemsPageRules) {
    {  // A mask must hold a wildcard before Finish is possible.
        CVOExtWizSheet sheet;
        sheet.AddArchive(&open);
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.GetParams().SetParameter("ExtFolder", "/data/out/");
        Show(sheet);
        sheet.next();
        ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kItems);
        // Radio 11057 (selected items) is disabled when the caller gave no selection, and 11058 is
        // the choice.
        EXPECT_FALSE(Ctl<QRadioButton>(&sheet, 11057)->isEnabled());  // no selection given
        EXPECT_TRUE(Ctl<QRadioButton>(&sheet, 11058)->isChecked());
        EXPECT_TRUE(FinishEnabled(sheet));
        auto* mask = Ctl<QLineEdit>(&sheet, 11060);
        EXPECT_FALSE(mask->isEnabled());
        // Radio 11059 chooses a mask and enables the mask edit 11060.
        Ctl<QRadioButton>(&sheet, 11059)->setChecked(true);
        EXPECT_TRUE(mask->isEnabled());
        const struct { const char* text; bool finish; } masks[] = {
            {"", false}, {"readme.txt", false}, {"*.txt", true}, {"doc?.md", true}};
        for (const auto& m : masks) {
            mask->setText(m.text);
            EXPECT_EQ(FinishEnabled(sheet), m.finish) << "mask '" << m.text << "'";
        }
    }
    {  // A selection from the caller makes "Selected files" the choice.
        CVOExtWizSheet sheet;
        sheet.AddArchive(&open);
        // Two folders given make "ExtractFolders" 2, and the selection radio becomes both enabled
        // and chosen.
        sheet.SetFolderList({"docs", "src/lib"});
        sheet.SetFileList({4, 7});
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.GetParams().SetParameter("ExtFolder", "/data/out/");
        Show(sheet);
        EXPECT_EQ(sheet.GetParams().GetDWordParameter("ExtractFolders"), 2u);
        sheet.next();
        EXPECT_TRUE(Ctl<QRadioButton>(&sheet, 11057)->isEnabled());
        EXPECT_TRUE(Ctl<QRadioButton>(&sheet, 11057)->isChecked());
    }
    {  // Ticked archives have no selection.
        CVOExtWizSheet sheet;
        // Files given with no open archive are not taken as a selection: "Items" reads 1 after
        // BuildPages.
        sheet.SetFileList({4});
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.BuildPages();
        EXPECT_EQ(sheet.GetParams().GetDWordParameter("Items"), 1u);
    }
}

TEST_F(ExtWizard, ProgressSpreadsOverTheArchives) {
    const struct { std::size_t index, count; float fraction; int expected; } cases[] = {
        {0, 1, 0.0f, 0}, {0, 1, 0.5f, 250}, {0, 1, 1.0f, 500}, {0, 2, 0.5f, 125},
        {1, 2, 0.5f, 375}, {2, 4, 0.0f, 250}, {0, 0, 0.5f, 0}, {0, 1, 1.5f, 500}};
    for (const auto& c : cases)
        EXPECT_EQ(CVOExtWizSheet::PositionFor(c.index, c.count, c.fraction), c.expected)
            << c.index << "/" << c.count << " at " << c.fraction;
}

TEST_F(ExtWizard, FileListTicksFilesOnlyAndKeepsTicksAcrossFolders) {
    TempDir dir;
    WriteFile(dir / "one.zip", "x");
    WriteFile(dir / "Two.ZIP", "x");
    WriteFile(dir / "notes.txt", "x");
    MakeDirs(dir / "sub");
    WriteFile(dir / "sub/three.zip", "x");
    CWYCheckFileList list;
    // The filter matches names whatever their case, and folders are listed whatever the filter.
    list.SetFileFilter({"*.zip"});
    list.SetFolder(QString::fromStdString(dir.path()));
    QListWidget* w = list.List();
    // "notes.txt" is left out; the folder comes first, then files in an order that ignores case.
    ASSERT_EQ(w->count(), 3);  // sub, one.zip, Two.ZIP: the filter ignores case
    EXPECT_EQ(w->item(0)->text(), "sub");
    // Folders cannot be ticked; only files can.
    EXPECT_FALSE(w->item(0)->flags() & Qt::ItemIsUserCheckable);
    w->item(1)->setCheckState(Qt::Checked);
    ASSERT_EQ(list.Ticked().size(), 1);
    EXPECT_EQ(list.Ticked().front().toStdString(), dir / "one.zip");
    // Into the folder and back: the tick is still shown.
    emit w->itemActivated(w->item(0));
    EXPECT_EQ(list.Folder().toStdString(), dir / "sub");
    EXPECT_TRUE(list.CanGoUp());
    ASSERT_TRUE(list.UpOneLevel());
    // Ticks are kept by path, not by list row, so coming back shows one.zip ticked again.
    EXPECT_EQ(list.List()->item(1)->checkState(), Qt::Checked);
    // Unticking drops the path whatever its case.
    list.SetTicked(QString::fromStdString(dir / "ONE.zip"), false);
    EXPECT_TRUE(list.Ticked().isEmpty());
    EXPECT_EQ(list.List()->item(1)->checkState(), Qt::Unchecked);

    int style = 0;
    std::vector<int> seen;
    // The view style cycles 0, 2, 3, 1 and back to 0.
    for (int i = 0; i < 4; ++i) seen.push_back(style = CWYCheckFileList::NextViewStyle(style));
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 1, 0}));
    // The file system's root has no parent, so CanGoUp is false there.
    list.SetFolder("/");
    EXPECT_FALSE(list.CanGoUp());
}

// ---------------------------------------------------------------- real runs

class ExtWizardRun : public ExtWizard {
protected:
    void SetUp() override {
        ExtWizard::SetUp();
        // GTEST_SKIP in SetUp skips the test body when either tool is missing.
        if (!HaveTool("zip") || !HaveTool("tar")) GTEST_SKIP() << "zip and tar are needed";
        MakeDirs(src / "docs/deep");
        MakeDirs(work / "in");
        WriteFile(src / "readme.txt", "top level\n");
        // Fixed seeds give content that is the same on every run, with different data per file.
        WriteFile(src / "docs/guide.md", RandomBytes(70000, 1));
        WriteFile(src / "docs/deep/data.bin", RandomBytes(5000, 2));
        // Run from inside `src`, so the zip holds readme.txt and docs/... without the temporary
        // folder's path.
        ASSERT_EQ(testsupport::Run({"zip", "-r", "-q", work / "in/tree.zip", "."}, src.path()).exitCode, 0) << "zip";
        // The tar holds other names, so both can go into one folder unasked.
        MakeDirs(tarSrc / "tarred/inner");
        WriteFile(tarSrc / "tarred/inner/log.txt", RandomBytes(20000, 3));
        WriteFile(tarSrc / "tarred/top.txt", "from the tar\n");
        // Run from inside `tarSrc`, so every tar entry sits under "tarred".
        ASSERT_EQ(testsupport::Run({"tar", "-cf", work / "in/tree.tar", "."}, tarSrc.path()).exitCode, 0) << "tar";
    }
    // Shows `sheet` over the archives in work/in, the archive page skipped,
    // with `ticked` (names in work/in) ticked on the Existing page and, with
    // `toOut`, work/out as the destination.  False when the sheet does not
    // open on that page.
    bool ShowTicked(CVOExtWizSheet& sheet, const std::vector<std::string>& ticked, bool toOut = true) {
        sheet.SetArchiveManager(&registry);
        sheet.GetParams().SetParameter("ArcLocation", work / "in");
        if (toOut) sheet.GetParams().SetParameter("ExtFolder", work / "out");
        sheet.GetParams().SetParameter("SkipArchivePage", 1);
        Show(sheet);
        auto* list = sheet.findChild<CWYCheckFileList*>();
        if (sheet.currentId() != CVOExtWizSheet::kExisting || !list) return false;
        // Files are ticked by full path under work/in, the folder the sheet lists.
        for (const std::string& name : ticked) list->SetTicked(QString::fromStdString(work / ("in/" + name)), true);
        return true;
    }
    // Answers every message box of the run: Cancel where there is one, else OK.
    void AnswerMessages(QTimer& timer, int& count) {
        // Every 10 ms the active modal widget is checked; buttons are found by the object name
        // "ctl" followed by their answer id, and `count` counts the boxes answered.
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&count] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++count;
            // Cancel is preferred, so an error box stops what it can, and OK closes boxes that
            // have no Cancel.
            auto* b = box->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(WY_IDCANCEL));
            if (!b) b = box->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(WY_IDOK));
            if (b) b->click();
        });
        timer.start();
    }
    TempDir src;
    TempDir tarSrc;
    TempDir work;
};

TEST_F(ExtWizardRun, TickedZipAndTarAreExtractedThroughTheButtons) {
    CVOExtWizSheet sheet;
    sheet.SetArchiveManager(&registry);
    sheet.GetParams().SetParameter("ArcLocation", work / "in");
    Show(sheet);
    QAbstractButton* next = Button(sheet, QWizard::NextButton);
    // Nothing is open and ArchiveName is not set, so the sheet starts on Intro.
    next->click();  // Intro -> Archive
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kArchive);
    // Radio 11450, the open archive, is disabled because no archive is open.
    EXPECT_FALSE(Ctl<QRadioButton>(&sheet, 11450)->isEnabled());  // nothing open
    next->click();
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kExisting);
    auto* files = Ctl<QListWidget>(&sheet, 11443);
    // Both tree.zip and tree.tar are listed under All Archives.
    ASSERT_EQ(files->count(), 2);
    // The types: all archives first, then each type's own entries.
    auto* types = Ctl<QComboBox>(&sheet, 11448);
    EXPECT_EQ(types->itemText(0), "All Archives");
    int tarEntry = types->findText("Tar Archives (*.Tar)");
    ASSERT_GT(tarEntry, 0);
    types->setCurrentIndex(tarEntry);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // that refilters the list is emitted by hand.
    emit types->activated(tarEntry);
    ASSERT_EQ(files->count(), 1);
    EXPECT_EQ(files->item(0)->text(), "tree.tar");
    types->setCurrentIndex(0);
    emit types->activated(0);
    ASSERT_EQ(files->count(), 2);
    // Both archives are ticked, which is what enables Next on this page.
    for (int i = 0; i < files->count(); ++i) files->item(i)->setCheckState(Qt::Checked);
    ASSERT_TRUE(next->isEnabled());
    next->click();
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kDestination);
    EXPECT_EQ(sheet.GetParams().GetStringParameter("ArcLocation"), work / "in");
    // A folder that does not exist yet: the extraction makes it.
    Ctl<QComboBox>(&sheet, 11050)->setEditText(QString::fromStdString(work / "out/new"));
    next->click();
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kItems);
    ASSERT_TRUE(FinishEnabled(sheet));
    Button(sheet, QWizard::FinishButton)->click();
    // Result 1 means every archive extracted.
    ASSERT_TRUE(WaitClosed(sheet));
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_GT(sheet.FinishPage()->Position(), CVOExtWizSheet::kRange / 2);
    // Both archives went into one folder, so the expected digest is the two source trees together,
    // sorted.
    auto expected = TreeDigest(src.path());
    auto fromTar = TreeDigest(tarSrc.path());
    expected.insert(expected.end(), fromTar.begin(), fromTar.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(TreeDigest(work / "out/new"), expected);
    std::vector<CWYArchive*> done;
    sheet.GetArchives(done);
    ASSERT_EQ(done.size(), 2u);
    // The destination just used is now the first recent one.
    EXPECT_EQ(CVOExtWizSheet::ReadRecentDestinations().front(), work / "out/new");
}

TEST_F(ExtWizardRun, OpenArchiveWithAMaskThroughDoModal) {
    std::unique_ptr<CWYArchive> archive(registry.Create(work / "in/tree.zip"));
    ASSERT_TRUE(archive);
    // Lists the contents and waits for the worker, so the sheet gets an archive that has been
    // read.
    archive->ListFiles();
    archive->AsyncCommit();
    archive->Wait();
    // The caller's own feedback, owned by its own window.
    QWidget callerWindow;
    CWYCompFeedback callerFeedback;
    // The caller's own feedback and owner window, which the sheet must give back when it is done.
    archive->SetFeedback(&callerFeedback, 0);
    archive->SetOwnerWindow(&callerWindow);
    CVOExtWizSheet sheet;
    sheet.SetArchiveManager(&registry);
    sheet.AddArchive(archive.get());
    sheet.GetParams().SetParameter("Wizard", 0);
    sheet.GetParams().SetParameter("ExtFolder", work / "out");
    // The 500 and the check make the handler act only on the sheet and not on some other modal
    // widget.
    WhenModal([](QWidget* w) {
        auto* s = static_cast<CVOExtWizSheet*>(w);
        s->button(QWizard::NextButton)->click();  // Intro -> Items
        // The mask "*.md" keeps only docs/guide.md, in its folder, and leaves readme.txt out.
        Ctl<QRadioButton>(s, 11059)->click();
        QTest::keyClicks(Ctl<QLineEdit>(s, 11060), "*.md");
        s->button(QWizard::FinishButton)->click();
    }, 500, [](QWidget* w) { return qobject_cast<CVOExtWizSheet*>(w) != nullptr; });
    EXPECT_EQ(sheet.DoModal(), 1);
    EXPECT_TRUE(Exists(work / "out/docs/guide.md"));
    EXPECT_FALSE(Exists(work / "out/readme.txt"));
    // The sheet's feedback left the chain, and the chain's owner is the caller's again.
    EXPECT_EQ(archive->GetFeedback(), &callerFeedback);
    EXPECT_EQ(callerFeedback.ownerWindow, &callerWindow);
}

TEST_F(ExtWizardRun, ATickedFileThatIsNoArchiveKeepsThePage) {
    // A plain text file placed among the archives.
    WriteFile(work / "in/notes.txt", "plain text");
    CVOExtWizSheet sheet;
    ASSERT_TRUE(ShowTicked(sheet, {"tree.zip", "notes.txt"}, false));
    QString shown;
    AnswerBox(WY_IDOK, &shown);
    Button(sheet, QWizard::NextButton)->click();
    // String 1600 names the file and its extension "txt"; Next does not leave the Existing page.
    EXPECT_EQ(shown.toStdString(), WY_FormatString(1600, {work / "in/notes.txt", "txt"}));
    EXPECT_EQ(sheet.currentId(), CVOExtWizSheet::kExisting);
    std::vector<CWYArchive*> archives;
    sheet.GetArchives(archives);
    // None of the ticked files is kept as an archive, not even tree.zip.
    EXPECT_TRUE(archives.empty());
}

TEST_F(ExtWizardRun, AnArchiveThatFailsEndsTheRunWithResultTwo) {
    // Looks like a zip by its name, but is not one.
    WriteFile(work / "in/broken.zip", RandomBytes(3000, 9));
    CVOExtWizSheet sheet;
    // The broken archive is ticked before the tar, so the tar runs after the failure.
    ASSERT_TRUE(ShowTicked(sheet, {"broken.zip", "tree.tar"}));
    int messages = 0;
    QTimer answer;
    AnswerMessages(answer, messages);
    ASSERT_TRUE(FinishEnabled(sheet));
    Button(sheet, QWizard::FinishButton)->click();
    ASSERT_TRUE(WaitClosed(sheet));
    // Result 2 marks a run with a failure, and the failure does not stop the next archive.
    EXPECT_GE(messages, 1);  // the error reached the user
    EXPECT_EQ(sheet.result(), 2);
    // The next archive still ran.
    EXPECT_TRUE(Exists(work / "out/tarred/inner/log.txt"));
}

// Entries in a method nobody can decode: the question comes once for the
// whole run, whatever the number of such entries.
TEST_F(ExtWizardRun, AnUnknownMethodIsAskedOncePerRun) {
    const std::string odd = work / "in/odd.zip";
    // Writes three stored entries, then sets the two-byte method field, at offset 8 of each local
    // header and offset 10 of each central header, to 200, a value this reader does not decode.
    const char* craft =
        "import sys, zipfile, struct\n"
        "p = sys.argv[1]\n"
        "with zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in range(3): z.writestr('odd%d.txt' % i, 'data %d' % i)\n"
        "d = bytearray(open(p, 'rb').read())\n"
        "for sig, off in ((b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)):\n"
        "    i = d.find(sig)\n"
        "    while i >= 0:\n"
        "        struct.pack_into('<H', d, i + off, 200)\n"
        "        i = d.find(sig, i + 4)\n"
        "open(p, 'wb').write(d)\n";
    ASSERT_EQ(testsupport::Run({"python3", "-c", craft, odd}).exitCode, 0);
    CVOExtWizSheet sheet;
    ASSERT_TRUE(ShowTicked(sheet, {"odd.zip"}));
    QStringList said;
    QTimer answer;
    answer.setInterval(10);
    // Records every box's text and answers Yes where there is one, else OK, so the run goes on
    // through the odd entries.
    QObject::connect(&answer, &QTimer::timeout, [&said] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        said << box->text();
        for (int id : {WY_IDYES, WY_IDOK})
            if (auto* b = box->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(id))) {
                b->click();
                break;
            }
    });
    answer.start();
    Button(sheet, QWizard::FinishButton)->click();
    ASSERT_TRUE(WaitClosed(sheet));
    // String 416 appears once, though three entries use the method.
    EXPECT_EQ(said.count(QString::fromStdString(WY_LoadString(416))), 1) << said.join("\n").toStdString();
}

// Entries nobody can decode are passed over: the result page names them,
// and folders made only for them are taken away again, while folders that
// were there before or hold other files stay.
TEST_F(ExtWizardRun, SkippedEntriesAreListedAndTheirEmptyFoldersRemoved) {
    const std::string odd = work / "in/mixed.zip";
    // Five entries; only those with "odd" in their name get the method 200, found through each
    // entry's header offset and, in the central directory, through its name (length at 28, name at
    // 46).
    const char* craft =
        "import sys, zipfile, struct\n"
        "p = sys.argv[1]\n"
        "with zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED) as z:\n"
        "    for n in ('deep/er/odd0.txt', 'keep/odd1.txt', 'good/ok.txt', 'mixed/odd2.txt', 'mixed/fine.txt'):\n"
        "        z.writestr(n, 'data ' + n)\n"
        "    infos = z.infolist()\n"
        "d = bytearray(open(p, 'rb').read())\n"
        "for i in infos:\n"
        "    if 'odd' in i.filename: struct.pack_into('<H', d, i.header_offset + 8, 200)\n"
        "i = d.find(b'PK\\x01\\x02')\n"
        "while i >= 0:\n"
        "    n = struct.unpack_from('<H', d, i + 28)[0]\n"
        "    if b'odd' in d[i + 46:i + 46 + n]: struct.pack_into('<H', d, i + 10, 200)\n"
        "    i = d.find(b'PK\\x01\\x02', i + 4)\n"
        "open(p, 'wb').write(d)\n";
    ASSERT_EQ(testsupport::Run({"python3", "-c", craft, odd}).exitCode, 0);
    // An empty folder made before the run; it must survive although its only entry is skipped.
    MakeDirs(work / "out/keep");  // there before the run, and empty
    CVOExtWizSheet sheet;
    sheet.SetArchiveManager(&registry);
    // The sheet then stays on a result page after the run, instead of closing.
    sheet.SetShowResult(true);
    sheet.GetParams().SetParameter("ArcLocation", work / "in");
    sheet.GetParams().SetParameter("ExtFolder", work / "out");
    sheet.GetParams().SetParameter("SkipArchivePage", 1);
    Show(sheet);
    ASSERT_EQ(sheet.currentId(), CVOExtWizSheet::kExisting);
    sheet.findChild<CWYCheckFileList*>()->SetTicked(QString::fromStdString(odd), true);
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        for (int id : {WY_IDYES, WY_IDOK})
            if (auto* b = box->findChild<QAbstractButton*>(QStringLiteral("ctl%1").arg(id))) {
                b->click();
                break;
            }
    });
    answer.start();
    Button(sheet, QWizard::FinishButton)->click();
    // Waits for the result page rather than for the sheet to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.FinishPage()->HasResult(); }, 30000));
    answer.stop();
    const std::vector<std::string> skipped = sheet.SkippedEntries();
    // Skipped entries are listed in the archive's order.
    EXPECT_EQ(skipped, (std::vector<std::string>{"deep/er/odd0.txt", "keep/odd1.txt", "mixed/odd2.txt"}));
    const QString text = sheet.FinishPage()->ResultText();
    for (const std::string& name : skipped) EXPECT_TRUE(text.contains(QString::fromStdString(name))) << name;
    EXPECT_TRUE(text.contains("3 file(s) could not be extracted")) << text.toStdString();
    // deep and deep/er were made only for odd0.txt and are removed; keep was there before; mixed
    // holds fine.txt.
    EXPECT_FALSE(Exists(work / "out/deep"));
    EXPECT_TRUE(Exists(work / "out/keep"));
    EXPECT_FALSE(Exists(work / "out/keep/odd1.txt"));
    EXPECT_TRUE(Exists(work / "out/mixed/fine.txt"));
    EXPECT_FALSE(Exists(work / "out/mixed/odd2.txt"));
    EXPECT_TRUE(Exists(work / "out/good/ok.txt"));
    SaveShot(&sheet, "ext-wizard-skipped");
    // Finish on the result page closes the sheet.
    sheet.button(QWizard::FinishButton)->click();
}

TEST(NewFolders, OnlyFoldersMadeForSkippedEntriesAndLeftEmptyGo) {
    TempDir dest;
    MakeDirs(dest / "old/inner");
    CWYNewFolders made;
    // Note is called before any folder exists, as before an entry is written; old/inner exists
    // already at that point.
    for (const char* entry : {"a/b/c/skipped.bin", "a/kept.txt", "old/inner/skipped.txt", "x/y/skipped.txt",
                              "../outside/skipped.txt", "dir\\sub\\skipped.txt"})
        made.Note(dest.path(), entry, false);
    // An entry that is the folder "x/y/" itself, so x/y belongs to the archive.
    made.Note(dest.path(), "x/y/", true);  // an entry of its own
    for (const char* folder : {"a/b/c", "x/y", "dir/sub"}) MakeDirs(dest / folder);
    WriteFile(dest / "a/kept.txt", "kept");
    const struct {
        const char* skipped;
        int removed;
    } cases[] = {
        {"a/b/c/skipped.bin", 2},      // c and b; a holds kept.txt
        {"old/inner/skipped.txt", 0},  // there before
        {"x/y/skipped.txt", 0},        // the archive has the folder itself
        {"../outside/skipped.txt", 0},
        {"dir\\sub\\skipped.txt", 2},
    };
    // RemoveEmpty returns the number of folders removed for that skipped entry; backslashes count
    // as separators.
    for (const auto& c : cases) EXPECT_EQ(made.RemoveEmpty(dest.path(), c.skipped), c.removed) << c.skipped;
    EXPECT_TRUE(Exists(dest / "a/kept.txt"));
    EXPECT_FALSE(Exists(dest / "a/b"));
    EXPECT_TRUE(Exists(dest / "old/inner"));
    EXPECT_TRUE(Exists(dest / "x/y"));
    EXPECT_FALSE(Exists(dest / "dir"));
    // Parts gives nothing for a path holding "..", and splits on both slashes, dropping empty
    // parts and ".".
    EXPECT_TRUE(CWYNewFolders::Parts("a/../b").empty());
    EXPECT_EQ(CWYNewFolders::Parts("/a//./b\\c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ExtWizardRun, CancelDuringALongExtractionAbortsTheWholeRun) {
    TempDir big;
    // 600 files of 100000 bytes each, about 60 MB, so the extraction lasts long enough to cancel
    // mid-run.
    const int kFiles = 600;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(big / ("f" + std::to_string(i) + ".bin"), RandomBytes(100000, static_cast<std::uint32_t>(i)));
    // Stored, so that the run is long for its size.
    ASSERT_EQ(testsupport::Run({"zip", "-0", "-r", "-q", work / "in/big.zip", "."}, big.path()).exitCode, 0);

    CVOExtWizSheet sheet;
    ASSERT_TRUE(ShowTicked(sheet, {"big.zip", "tree.tar"}));
    ASSERT_TRUE(FinishEnabled(sheet));
    // Cancel as soon as the first file is being written.
    QTimer poll;
    // Polls every 2 ms for the first moment the run shows status 1576, and cancels then, once
    // only.
    poll.setInterval(2);
    bool cancelled = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!cancelled && sheet.IsRunning() &&
            sheet.FinishPage()->Status() == WY_LoadString(1576)) {
            cancelled = true;
            // While running, Back is hidden and Finish disabled.
            EXPECT_FALSE(sheet.button(QWizard::BackButton)->isVisible());
            EXPECT_FALSE(sheet.button(QWizard::FinishButton)->isEnabled());
            sheet.button(QWizard::CancelButton)->click();
            // Cancel asks the worker to stop; the sheet closes only after it has.
            EXPECT_TRUE(sheet.isVisible());  // stays open until the worker has stopped
        }
    });
    poll.start();
    Button(sheet, QWizard::FinishButton)->click();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitClosed(sheet, 120000));
    poll.stop();
    ASSERT_TRUE(cancelled);
    // A cancelled run ends with result 2, like a failed one.
    EXPECT_EQ(sheet.result(), 2);
    std::vector<CWYArchive*> archives;
    sheet.GetArchives(archives);
    ASSERT_EQ(archives.size(), 2u);
    // Both archives are kept, and only the first was running when Cancel came.
    EXPECT_TRUE(archives[0]->IsAbort());
    std::size_t written = 0;
    // Counts the files written at the top of out; stopping early leaves fewer than all 600.
    for (const auto& e : std::filesystem::directory_iterator(work / "out")) written += e.is_regular_file();
    EXPECT_LT(written, static_cast<std::size_t>(kFiles));
    // The archive after the cancelled one is not started.
    EXPECT_FALSE(Exists(work / "out/tarred"));
    // The run stops well before a full extraction would have to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

#ifdef CORVANE_HAVE_WINDOW
// The window's "Unzip (start Extraction Wizard)": the open archive and the
// folder selected in the view go to the wizard.
TEST_F(ExtWizardRun, WindowCommandExtractsTheSelectionOfTheOpenArchive) {
    // Turned off so no startup window comes before the wizard.
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
    CCorvaneApp app;
    ASSERT_TRUE(app.InitInstance(std::string(), false));
    CMainFrame* frame = app.Frame();
    frame->UpdateActions();
    EXPECT_TRUE(frame->Action(ID_EXT_WIZARD)->isEnabled());  // also with nothing open
    ASSERT_TRUE(app.Doc()->OpenArchive(work / "in/tree.zip"));
    CCorvaneView* view = frame->View();
    CArchiveListModel* model = view->Model();
    int docsRow = -1;
    // Finds the row whose name column reads "docs".
    for (int r = 0; r < model->Count(); ++r)
        if (model->data(model->index(r, COL_NAME), Qt::DisplayRole).toString() == "docs") docsRow = r;
    ASSERT_GE(docsRow, 0);
    // Selects the docs folder, the selection the window passes on to the wizard.
    view->Selection()->setCurrentIndex(model->index(docsRow, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const std::string out = work / "out";
    std::string seenPages;
    QString result;
    WhenModal([&](QWidget* w) {
        auto* s = static_cast<CVOExtWizSheet*>(w);
        QAbstractButton* next = s->button(QWizard::NextButton);
        next->click();  // Intro -> Archive: the open archive is the choice
        // Page ids are recorded after each Next: Archive is 1, Destination 3, Items 4, so "134".
        seenPages += std::to_string(s->currentId());
        EXPECT_TRUE(Ctl<QRadioButton>(s, 11450)->isChecked());
        next->click();  // -> Destination
        seenPages += std::to_string(s->currentId());
        Ctl<QComboBox>(s, 11050)->setEditText(QString::fromStdString(out));
        next->click();  // -> Items: the selection is the choice
        seenPages += std::to_string(s->currentId());
        EXPECT_TRUE(Ctl<QRadioButton>(s, 11057)->isChecked());
        s->button(QWizard::FinishButton)->click();
    }, 500, [](QWidget* w) { return qobject_cast<CVOExtWizSheet*>(w) != nullptr; });
    // The sheet stays on a page that says what went where, until closed.
    QTimer closer;
    closer.setInterval(10);
    // Polls for the result page, records its text and whether the open-result button shows, then
    // closes the sheet with Finish.
    QObject::connect(&closer, &QTimer::timeout, [&result] {
        auto* s = qobject_cast<CVOExtWizSheet*>(QApplication::activeModalWidget());
        if (!s || !s->FinishPage()->HasResult()) return;
        SaveShot(s, "ext-wizard-result");
        result = s->FinishPage()->ResultText();
        auto* open = s->findChild<QPushButton*>("wizardOpenResult");
        if (open && open->isVisible()) result += " [open]";
        s->button(QWizard::FinishButton)->click();
    });
    closer.start();
    // Blocks until the wizard closes; both handlers run inside it.
    frame->Execute(ID_EXT_WIZARD);
    EXPECT_EQ(seenPages, "134");
    EXPECT_TRUE(result.contains("tree.zip")) << result.toStdString();
    EXPECT_TRUE(result.contains(QString::fromStdString(out))) << result.toStdString();
    EXPECT_TRUE(result.endsWith(" [open]")) << result.toStdString();
    // Only the selected docs folder is extracted, with its subfolder, and readme.txt is not.
    EXPECT_TRUE(Exists(out + "/docs/guide.md"));
    EXPECT_TRUE(Exists(out + "/docs/deep/data.bin"));
    EXPECT_FALSE(Exists(out + "/readme.txt"));
    // The document keeps its archive and listing as they were.
    EXPECT_TRUE(app.Doc()->IsOpen());
    EXPECT_GT(model->Count(), 0);
}
#endif

}  // namespace
