// The Settings dialog driven through its controls on the offscreen
// platform, checked through the settings store it writes.
#include <cstdio>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/settings_sheet.h"
#include "app/gui/view.h"
#include "dialogs/qt_test_support.h"
#include "platform/file_util.h"
#include "platform/profile.h"

namespace {

// Controls are found by the object name "ctl" plus their id on the given page; when one is missing
// a failure naming the id and page is recorded and null is returned.
template <typename T>
T* Control(CSettingsSheet& sheet, int page, int id) {
    T* w = sheet.PageWidget(page)->findChild<T*>(QStringLiteral("ctl%1").arg(id));
    EXPECT_NE(w, nullptr) << "control " << id << " on page " << page;
    return w;
}

// Each case builds sheets against the settings store and inspects the store after accept or
// reject.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("CORVANE_NO_ASSOCIATE", "1");
        // Every case starts from an empty store.
        std::remove(WY_ProfilePath().c_str());
        // The program chooser is replaced by a recorder: each call logs "dir|name" in asked and
        // answers with next, so a case sets next before clicking and checks asked afterwards.
        CSettingsSheet::ProgramChooser() = [this](const std::string& dir, const std::string& name) {
            asked.push_back(dir + "|" + name);
            return next;
        };
        // The folder chooser logs "folder|" plus the folder it starts from and answers with the
        // same next.
        CSettingsSheet::FolderChooser() = [this](const std::string& current) {
            asked.push_back("folder|" + current);
            return next;
        };
    }
    // Shows the sheet on `page`, as a user switching tabs would.
    std::unique_ptr<CSettingsSheet> Open(int page) {
        // The sheet is shown before its tab is switched, so the chosen page is set up as it is on
        // a real tab change.
        auto sheet = std::make_unique<CSettingsSheet>();
        sheet->show();
        sheet->Tabs()->setCurrentIndex(page);
        return sheet;
    }
    // The chooser calls in order, and the answer each chooser gives; next is empty until a case
    // sets it.
    std::vector<std::string> asked;
    std::string next;
};

TEST_F(Settings, ClickStyleAndUnderlineRebuildExStyle) {
    // The start has five values set; unchecking 4041 and 4043 and choosing 4017 leaves only 0x48,
    // so the stored value is rebuilt from the controls rather than patched.
    WY_WriteProfileInt("View", "ExStyle", 0x20 | 0x1 | 0x48 | 0x800 | 0x1000);
    {
        auto sheet = Open(CSettingsSheet::APPEARANCE);
        SaveShot(sheet.get(), "settings-appearance");
        EXPECT_TRUE(Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4014)->isChecked());
        EXPECT_TRUE(Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4016)->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4041)->isChecked());
        Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4041)->setChecked(false);
        Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4043)->setChecked(false);
        Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4017)->setChecked(true);
        sheet->accept();
    }
    EXPECT_EQ(WY_GetProfileInt("View", "ExStyle", -1), 0x48);
    {
        auto sheet = Open(CSettingsSheet::APPEARANCE);
        EXPECT_TRUE(Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4017)->isChecked());
        // Choosing 4020 drops the 0x48 of the first round.
        Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4020)->setChecked(true);
        // Underlining means nothing with double click.
        EXPECT_FALSE(Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4015)->isEnabled());
        Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4043)->setChecked(true);
        sheet->accept();
    }
    // With 4020 and 4043 the stored value is exactly 0x1.
    EXPECT_EQ(WY_GetProfileInt("View", "ExStyle", -1), 0x1);
    // Pointing underlines: 0x800 alone.
    {
        auto sheet = Open(CSettingsSheet::APPEARANCE);
        // 4014 brings 0x48 back and 4015 adds 0x800, while 0x1 stays because 4043 is still checked
        // from the round before.
        Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4014)->setChecked(true);
        Control<QRadioButton>(*sheet, CSettingsSheet::APPEARANCE, 4015)->setChecked(true);
        sheet->accept();
    }
    EXPECT_EQ(WY_GetProfileInt("View", "ExStyle", -1), 0x1 | 0x48 | 0x800);
}

// The name column cannot be unchecked, and on an empty store 4030 starts off while 4029 starts on.
TEST_F(Settings, ColumnsKeepTheNameAndDefaultRatioOff) {
    auto sheet = Open(CSettingsSheet::APPEARANCE);
    auto* name = Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4021);
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4030)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4029)->isChecked());
    // Only the date box changes; the ratio and path values show that untouched boxes are written
    // on accept too.
    Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4023)->setChecked(false);
    sheet->accept();
    EXPECT_EQ(WY_GetProfileInt("View", "ShowColumn1", -1), 0);  // Date
    EXPECT_EQ(WY_GetProfileInt("View", "ShowColumn4", -1), 0);  // Ratio
    EXPECT_EQ(WY_GetProfileInt("View", "ShowColumn7", -1), 1);  // Path
    // -1 is the default passed in, so it shows that no value was stored.
    EXPECT_EQ(WY_GetProfileInt("View", "ShowColumn0", -1), -1);  // the name's value is never written
}

// The list keeps its entries in sorted order and stores them in that order: "/opt/zed" sorts
// before "/usr/bin/alpha", which is why alpha shows second although it was stored last.
TEST_F(Settings, ViewerListIsStoredInListOrder) {
    WY_WriteProfileInt("ST", "nViewers", 4);
    WY_WriteProfileString("ST", "Viewer0", "/opt/zed");
    WY_WriteProfileString("ST", "Viewer1", "");
    WY_WriteProfileString("ST", "Viewer2", "/usr/bin/beta");
    WY_WriteProfileString("ST", "Viewer3", "/usr/bin/alpha");
    auto sheet = Open(CSettingsSheet::LOCATIONS);
    auto* list = Control<QListWidget>(*sheet, CSettingsSheet::LOCATIONS, 4055);
    ASSERT_EQ(list->count(), 3);  // the empty value is skipped
    EXPECT_EQ(list->item(0)->text(), "/opt/zed");
    EXPECT_EQ(list->item(1)->text(), "/usr/bin/alpha");
    auto* remove = Control<QPushButton>(*sheet, CSettingsSheet::LOCATIONS, 4058);
    auto* edit = Control<QPushButton>(*sheet, CSettingsSheet::LOCATIONS, 4059);
    auto* makeDefault = Control<QPushButton>(*sheet, CSettingsSheet::LOCATIONS, 4060);
    // With no current row, Remove is disabled.
    EXPECT_FALSE(remove->isEnabled());

    // Edit the first entry: starts at it, replaces it.
    list->setCurrentRow(0);
    EXPECT_TRUE(edit->isEnabled());
    next = "/usr/bin/gamma";
    edit->click();
    // The chooser gets the current entry split into folder and name: "/opt/zed" arrives as
    // "/opt|zed".
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "/opt|zed");
    // gamma replaces zed and the list re-sorts to alpha, beta, gamma, putting it at row 2.
    EXPECT_EQ(list->item(2)->text(), "/usr/bin/gamma");
    // Remove "alpha", make "beta" the default, add one.
    list->setCurrentRow(0);
    // Removing row 0 drops alpha, so beta becomes row 0 and is then made the default.
    remove->click();
    list->setCurrentRow(0);
    makeDefault->click();
    EXPECT_EQ(Control<QLineEdit>(*sheet, CSettingsSheet::LOCATIONS, 4049)->text(), "/usr/bin/beta");
    next = "/usr/bin/delta";
    // The added delta sorts between beta and gamma, which gives the stored order checked below.
    Control<QPushButton>(*sheet, CSettingsSheet::LOCATIONS, 4057)->click();
    // The archiver's button starts in the folder of its current value.
    Control<QLineEdit>(*sheet, CSettingsSheet::LOCATIONS, 4006)->setText("/usr/local/bin/arj");
    next = "/usr/bin/arj";
    // The archiver's browse button splits the edit's current text the same way as the viewer
    // entries.
    Control<QPushButton>(*sheet, CSettingsSheet::LOCATIONS, 4044)->click();
    EXPECT_EQ(asked.back(), "/usr/local/bin|arj");
    sheet->accept();

    // Only three entries are written, so with a count of 3 Viewer3 is never read.
    EXPECT_EQ(WY_GetProfileInt("ST", "nViewers", -1), 3);
    EXPECT_EQ(WY_GetProfileString("ST", "Viewer0", "?"), "/usr/bin/beta");
    EXPECT_EQ(WY_GetProfileString("ST", "Viewer1", "?"), "/usr/bin/delta");
    EXPECT_EQ(WY_GetProfileString("ST", "Viewer2", "?"), "/usr/bin/gamma");
    EXPECT_EQ(WY_GetProfileString("ST", "Viewer3", "?"), "/usr/bin/alpha");  // stale, no longer read
    EXPECT_EQ(WY_GetProfileString("ST", "DefV", "?"), "/usr/bin/beta");
    EXPECT_EQ(WY_GetProfileString("ST", "Arj", "?"), "/usr/bin/arj");
}

// Only the general page is shown; ExStyle 0x1234 survives even though the appearance page would
// rebuild it from its controls if it were shown.
TEST_F(Settings, PagesNeverShownKeepTheStoredValues) {
    WY_WriteProfileString("ST", "Arj", "/keep/arj");
    WY_WriteProfileInt("View", "ExStyle", 0x1234);
    WY_WriteProfileString("ST", "TempDir", "/keep/tmp");
    auto sheet = Open(CSettingsSheet::GENERAL);
    Control<QCheckBox>(*sheet, CSettingsSheet::GENERAL, 4062)->setChecked(true);
    sheet->accept();
    EXPECT_EQ(WY_GetProfileInt("ST", "Sound", -1), 1);
    EXPECT_EQ(WY_GetProfileString("ST", "Arj", ""), "/keep/arj");
    EXPECT_EQ(WY_GetProfileInt("View", "ExStyle", 0), 0x1234);
    EXPECT_EQ(WY_GetProfileString("ST", "TempDir", ""), "/keep/tmp");
}

// On an empty store the box is off; once accepted as on, it is written as 1 and a new sheet reads
// it back.
TEST_F(Settings, AesForZipPasswordsIsAChoiceOffByDefault) {
    auto sheet = Open(CSettingsSheet::GENERAL);
    auto* aes = Control<QCheckBox>(*sheet, CSettingsSheet::GENERAL, 4095);
    EXPECT_FALSE(aes->isChecked());
    aes->setChecked(true);
    sheet->accept();
    EXPECT_EQ(WY_GetProfileInt("ST", "ZipEncryption", -1), 1);
    auto again = Open(CSettingsSheet::GENERAL);
    EXPECT_TRUE(Control<QCheckBox>(*again, CSettingsSheet::GENERAL, 4095)->isChecked());
}

// Reject writes nothing, not even values the user left alone, so the store still has no PromptDel.
TEST_F(Settings, CancelWritesNothing) {
    auto sheet = Open(CSettingsSheet::GENERAL);
    Control<QCheckBox>(*sheet, CSettingsSheet::GENERAL, 4063)->setChecked(false);
    sheet->reject();
    EXPECT_EQ(WY_GetProfileInt("ST", "PromptDel", -1), -1);
}

// The folder edit and its browse button are disabled for the default choice 4065 and enabled for
// 4068 and 4069.
TEST_F(Settings, ExtractDestinationFollowsTheChoice) {
    auto sheet = Open(CSettingsSheet::GENERAL);
    auto* folder = Control<QLineEdit>(*sheet, CSettingsSheet::GENERAL, 4066);
    auto* browse = Control<QPushButton>(*sheet, CSettingsSheet::GENERAL, 4019);
    EXPECT_TRUE(Control<QRadioButton>(*sheet, CSettingsSheet::GENERAL, 4065)->isChecked());
    EXPECT_FALSE(folder->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(*sheet, CSettingsSheet::GENERAL, 4063)->isChecked());  // default on
    Control<QRadioButton>(*sheet, CSettingsSheet::GENERAL, 4068)->setChecked(true);
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    folder->setText("/old");
    next = "/data/out";
    // Browse starts the folder chooser at the edit's current text and puts the answer into the
    // edit.
    browse->click();
    EXPECT_EQ(asked.back(), "folder|/old");
    EXPECT_EQ(folder->text(), "/data/out");
    Control<QRadioButton>(*sheet, CSettingsSheet::GENERAL, 4069)->setChecked(true);
    EXPECT_TRUE(folder->isEnabled());
    sheet->accept();
    // With 4069 chosen, ExtTo is stored as 3 and the folder typed for it is stored too.
    EXPECT_EQ(WY_GetProfileInt("ST", "ExtTo", -1), 3);
    EXPECT_EQ(WY_GetProfileString("ST", "ExtFolder", ""), "/data/out");
}

// Rar starts as 0 in the store and keeps it; Tar, never touched, is written as 1 on accept.
TEST_F(Settings, SystemPageIntegrationAssociationsAndTempFolder) {
    WY_WriteProfileString("ST", "TempDir", "/srv/scratch");
    WY_WriteProfileInt("Associations", "Rar", 0);
    auto sheet = Open(CSettingsSheet::SYSTEM);
    auto* integration = Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4103);
    auto* cascaded = Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4107);
    auto* temp = Control<QLineEdit>(*sheet, CSettingsSheet::SYSTEM, 4141);
    auto* standard = Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4142);
    EXPECT_TRUE(integration->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4104)->isChecked());
    EXPECT_FALSE(cascaded->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4027)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4022)->isChecked());
    EXPECT_FALSE(standard->isChecked());
    EXPECT_EQ(temp->text(), "/srv/scratch");
    EXPECT_TRUE(temp->isEnabled());

    // Unchecking integration disables the cascaded-menu box.
    integration->setChecked(false);
    EXPECT_FALSE(cascaded->isEnabled());
    // Checking the standard folder disables the edit and shows the system temporary folder in it.
    standard->setChecked(true);
    EXPECT_FALSE(temp->isEnabled());
    EXPECT_EQ(temp->text().toStdString(), WY_SystemTempDir());
    Control<QCheckBox>(*sheet, CSettingsSheet::SYSTEM, 4033)->setChecked(false);
    sheet->accept();

    EXPECT_EQ(WY_GetProfileInt("ShellExt", "Integration", -1), 0);
    EXPECT_EQ(WY_GetProfileInt("ShellExt", "CascadedMenus", -1), 0);
    EXPECT_EQ(WY_GetProfileInt("ShellExt", "ZipAndEmail", -1), 1);
    EXPECT_EQ(WY_GetProfileInt("Associations", "Gz", -1), 0);
    EXPECT_EQ(WY_GetProfileInt("Associations", "Rar", -1), 0);
    EXPECT_EQ(WY_GetProfileInt("Associations", "Tar", -1), 1);
    // The standard folder is stored as an empty TempDir, and the next sheet reads that back as the
    // box checked.
    EXPECT_EQ(WY_GetProfileString("ST", "TempDir", "?"), "");

    // Unchecking the standard folder brings the typed one back.
    auto again = Open(CSettingsSheet::SYSTEM);
    auto* standard2 = Control<QCheckBox>(*again, CSettingsSheet::SYSTEM, 4142);
    EXPECT_TRUE(standard2->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(*again, CSettingsSheet::SYSTEM, 4103)->isChecked());
    standard2->setChecked(false);
    Control<QLineEdit>(*again, CSettingsSheet::SYSTEM, 4141)->setText("/srv/own");
    again->accept();
    EXPECT_EQ(WY_GetProfileString("ST", "TempDir", "?"), "/srv/own");
}

// The window's Settings command: the view shows the new columns at once.
TEST_F(Settings, WindowCommandAppliesTheNewLayout) {
    // The welcome screen is switched off so InitInstance does not stop on a dialog of its own.
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
    auto app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(app->InitInstance(std::string(), false));
    CMainFrame* frame = app->Frame();
    CCorvaneView* view = frame->View();
    // UpdateActions sets the actions' enabled states before the Settings action is checked.
    frame->UpdateActions();
    ASSERT_TRUE(frame->Action(ID_SETTINGS)->isEnabled());
    ASSERT_TRUE(view->ColumnShown(COL_DATE));
    bool seen = false;
    // Execute shows the sheet modally and waits inside its own event loop; this zero-delay timer
    // runs inside that loop, finds the sheet as the active modal widget and accepts it, and seen
    // shows that it ran.
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<CSettingsSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        seen = true;
        sheet->Tabs()->setCurrentIndex(CSettingsSheet::APPEARANCE);
        Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4023)->setChecked(false);
        Control<QCheckBox>(*sheet, CSettingsSheet::APPEARANCE, 4043)->setChecked(true);
        sheet->accept();
    });
    frame->Execute(ID_SETTINGS);
    EXPECT_TRUE(seen);
    // The view shows the new column set and ExStyle as soon as Execute returns, without a restart.
    EXPECT_FALSE(view->ColumnShown(COL_DATE));
    EXPECT_EQ(view->ExStyle() & 0x1, 0x1);
}

}  // namespace
