// The main window driven as a user would: real tar archives made with GNU
// tar, the real document, view and frame on the offscreen platform.
#include <cstdlib>
#include <fstream>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/status_bar.h"
#include "platform/profile.h"

namespace {

void WriteFile(const QString& path, std::size_t size) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << std::string(size, 'x');
}

// A folder with:  a.txt (1536)  empty.dat (0)  setup.exe (10)
//                 docs/readme.txt (512)  docs/sub/deep.txt (100)  src/main.c (511)
// packed into fixture.tar and fixture.tgz by GNU tar, in this order.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QString root = m_dir.path() + "/in";
        QDir().mkpath(root + "/docs/sub");
        QDir().mkpath(root + "/src");
        WriteFile(root + "/a.txt", 1536);
        WriteFile(root + "/empty.dat", 0);
        WriteFile(root + "/setup.exe", 10);
        WriteFile(root + "/docs/readme.txt", 512);
        WriteFile(root + "/docs/sub/deep.txt", 100);
        WriteFile(root + "/src/main.c", 511);
        const char* list = "a.txt empty.dat setup.exe docs/readme.txt docs/sub/deep.txt src/main.c";
        std::string cmd = "cd '" + root.toStdString() + "' && tar cf ../fixture.tar " + list +
                          " && tar czf ../fixture.tgz " + list;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        m_tar = (m_dir.path() + "/fixture.tar").toStdString();
        m_tgz = (m_dir.path() + "/fixture.tgz").toStdString();
        WY_WriteProfileInt("Welcome", "ShowStartup", 0);
        qputenv("CORVANE_NO_ASSOCIATE", "1");
        m_app = std::make_unique<CCorvaneApp>();
        ASSERT_TRUE(m_app->InitInstance(std::string(), false));
    }
    void TearDown() override { m_app.reset(); }

    CCorvaneDoc* Doc() { return m_app->Doc(); }
    CMainFrame* Frame() { return m_app->Frame(); }
    CCorvaneView* View() { return Frame()->View(); }
    CArchiveListModel* Model() { return View()->Model(); }
    QString Cell(int row, int col) { return Model()->data(Model()->index(row, col), Qt::DisplayRole).toString(); }
    QStringList Names() {
        QStringList out;
        for (int r = 0; r < Model()->Count(); ++r) out << Cell(r, COL_NAME);
        return out;
    }
    int RowOf(const QString& name) { return static_cast<int>(Names().indexOf(name)); }
    void SelectRow(int row) {
        View()->Selection()->setCurrentIndex(Model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QTemporaryDir m_dir;
    std::string m_tar, m_tgz;
    std::unique_ptr<CCorvaneApp> m_app;
};

}  // namespace

TEST(ListTexts, SizesRatiosAndUnknowns) {
    const struct { std::uint64_t size, packed; const char* sizeText; const char* ratio; } cases[] = {
        {0, 0, "0K", "100%"},
        {511, 511, "0K", "00%"},
        {512, 100, "1K", "80%"},
        {1536, 1536, "2K", "00%"},
        {1000, 930, "1K", "07%"},
        {1000, 925, "1K", "08%"},  // 7.5 is raised to 8
        {100, 150, "0K", "-50%"},
        {WY_SIZE_UNKNOWN, 10, "???", "???"},
        {10, WY_SIZE_UNKNOWN, "0K", "???"},
        {5ull << 32, 1ull << 32, "20971520K", "80%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSizeK(c.size), c.sizeText) << c.size;
        EXPECT_EQ(FormatRatio(c.size, c.packed), c.ratio) << c.size << "/" << c.packed;
    }
}

TEST_F(Window, OpensATarAndListsFoldersFirst) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    EXPECT_EQ(Frame()->windowTitle(), "fixture.tar - Corvane");
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
    int a = RowOf("a.txt");
    EXPECT_EQ(Cell(a, COL_SIZE), "2K");
    EXPECT_EQ(Cell(RowOf("empty.dat"), COL_SIZE), "0K");
    EXPECT_EQ(Cell(RowOf("empty.dat"), COL_RATIO), "100%");
    EXPECT_EQ(Cell(RowOf("docs"), COL_TYPE), AppQ(5039));
    EXPECT_EQ(Cell(RowOf("setup.exe"), COL_TYPE), AppQ(5040));
    EXPECT_FALSE(View()->ColumnShown(COL_PATH));
    EXPECT_FALSE(View()->ColumnShown(COL_RATIO));
    EXPECT_TRUE(View()->DetailsView()->header()->isSectionHidden(COL_PATH));
    EXPECT_EQ(Frame()->StatusNormalMode(), 1);
    // 1536+0+10+512+100+511 bytes = 2669 => 3K; tar stores them unpacked.
    EXPECT_EQ(Frame()->StatusBar()->Pane1Text(), "Total 5 item(s): 3K, 3K comp.");
    EXPECT_EQ(Frame()->StatusBar()->Pane2Text(), "Selected 0 item(s): 0K, 0K comp.");
    EXPECT_EQ(m_app->RecentFiles().front(), m_tar);
    EXPECT_TRUE(Frame()->Action(ID_CLOSE)->isEnabled());
    EXPECT_FALSE(Frame()->Action(ID_DELETE_FILES)->isEnabled());
    EXPECT_FALSE(Frame()->Action(ID_TEST)->isEnabled());  // tar cannot test
}

TEST_F(Window, OpensACompressedTar) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tgz)) << "the .tgz handler";
    EXPECT_GT(Model()->Count(), 0);
    EXPECT_EQ(Frame()->windowTitle(), "fixture.tgz - Corvane");
}

TEST_F(Window, NotAnArchiveIsRefusedWithTheDesignedMessage) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    QString text;
    WhenModal([&](QWidget* w) {
        text = static_cast<QMessageBox*>(w)->text();
        Ctl<QPushButton>(w, WY_IDOK)->click();
    }, 500, [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
    std::string bogus = m_dir.path().toStdString() + "/notes.xyz";
    EXPECT_FALSE(Doc()->OpenArchive(bogus));
    EXPECT_EQ(text, AppFormat(5059, {bogus}));
    EXPECT_FALSE(Doc()->IsOpen());
    EXPECT_EQ(Model()->Count(), 0);
    EXPECT_EQ(Frame()->windowTitle(), "Corvane");
}

TEST_F(Window, FolderNavigationAndGoUp) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    EXPECT_FALSE(Frame()->Action(ID_UP)->isEnabled());
    SelectRow(RowOf("docs"));
    View()->Activate();
    EXPECT_EQ(Names(), QStringList({"sub", "readme.txt"}));
    EXPECT_EQ(Frame()->windowTitle(), "fixture.tar - docs - Corvane");
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");
    Frame()->UpdateActions();
    EXPECT_TRUE(Frame()->Action(ID_UP)->isEnabled());
    View()->OnColumnClick(COL_NAME);  // sorted ...
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    QTest::keyClick(View()->DetailsView(), Qt::Key_Backspace);
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
    EXPECT_EQ(View()->SortColumn(), -1);  // ... and forgotten by the refill
    EXPECT_FALSE(View()->DetailsView()->header()->isSortIndicatorShown());
    // A path deeper than the tree shows the deepest folder found.
    Doc()->GoToFolder("/docs/sub/missing/more");
    EXPECT_EQ(Names(), QStringList({"deep.txt"}));
    Doc()->GoToFolder("nothing/here");
    EXPECT_EQ(Names(), QStringList({"deep.txt"}));
}

TEST_F(Window, SortingKeepsFoldersFirstAndDescendingFlipsThem) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    View()->OnColumnClick(COL_NAME);
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
    EXPECT_TRUE(View()->SortAscending());
    View()->OnColumnClick(COL_NAME);
    EXPECT_FALSE(View()->SortAscending());
    EXPECT_EQ(Names(), QStringList({"setup.exe", "empty.dat", "a.txt", "src", "docs"}));
    EXPECT_EQ(View()->DetailsView()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    View()->OnColumnClick(COL_SIZE);  // another column starts ascending
    EXPECT_TRUE(View()->SortAscending());
    EXPECT_EQ(Names(), QStringList({"src", "docs", "empty.dat", "setup.exe", "a.txt"}));
}

TEST_F(Window, FlatModeListsEveryFileWithItsPath) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    View()->SetListStyle(STYLE_LARGE);
    Frame()->Execute(ID_FOLDERS);
    EXPECT_FALSE(View()->IsFolderMode());
    EXPECT_EQ(View()->ListStyleValue(), STYLE_DETAILS);
    // Last listed first, folders left out.
    EXPECT_EQ(Names(), QStringList({"main.c", "deep.txt", "readme.txt", "setup.exe", "empty.dat", "a.txt"}));
    EXPECT_EQ(Cell(1, COL_PATH), "docs/sub");
    EXPECT_TRUE(View()->ColumnShown(COL_PATH));
    Frame()->UpdateActions();
    EXPECT_FALSE(Frame()->Action(ID_LARGE_ICONS)->isEnabled());
    EXPECT_TRUE(Frame()->Action(ID_DETAILS)->isEnabled());
    Frame()->Execute(ID_FOLDERS);
    EXPECT_TRUE(View()->IsFolderMode());
    EXPECT_FALSE(View()->ColumnShown(COL_PATH));
}

TEST_F(Window, SelectByMaskSelectAllAndInvert) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    View()->SelectByMask("*.TXT");
    ASSERT_EQ(View()->SelectedCount(), 1);
    EXPECT_EQ(View()->SelectedFiles().front()->name, "a.txt");
    WhenModal([](QWidget* w) {
        Ctl<QLineEdit>(w, 11084)->setText("*e*");
        Ctl<QPushButton>(w, 1)->click();
    }, 500, [](QWidget* w) { return Ctl<QLineEdit>(w, 11084) != nullptr; });
    View()->OnSelectByMask();
    EXPECT_EQ(View()->SelectedCount(), 2);  // empty.dat, setup.exe
    View()->UpdateTotals();
    EXPECT_EQ(Frame()->StatusBar()->Pane2Text(), "Selected 2 item(s): 0K, 0K comp.");
    View()->InvertSelection();
    EXPECT_EQ(View()->SelectedCount(), 3);
    EXPECT_EQ(View()->SelectedFolders().size(), 2u);
    Frame()->Execute(ID_SELECT_ALL);
    EXPECT_EQ(View()->SelectedCount(), 5);
    EXPECT_TRUE(View()->FileSelected());
}

TEST_F(Window, TotalsNameUnknownSizes) {
    CWYItem known, noPacked, noSize;
    known.name = "k";  known.size = 2048; known.packedSize = 1024;
    noPacked.name = "p"; noPacked.size = 1024; noPacked.packedSize = WY_SIZE_UNKNOWN;
    noSize.name = "s"; noSize.size = WY_SIZE_UNKNOWN; noSize.packedSize = 3072;
    const struct { std::vector<CWYItem*> items; const char* text; } cases[] = {
        {{&known}, "Total 1 item(s): 2K, 1K comp."},
        {{&known, &noPacked}, "Total 2 item(s): 3K"},
        {{&known, &noSize}, "Total 2 item(s): 4K comp."},
        {{&noSize, &noPacked}, "Total 2 item(s): 1K"},
    };
    for (const auto& c : cases) {
        std::vector<CArchiveListModel::Row> rows;
        for (CWYItem* i : c.items) rows.push_back({i, nullptr});
        View()->SetItems(rows);
        View()->UpdateTotals();
        EXPECT_EQ(Frame()->StatusBar()->Pane1Text(), c.text);
    }
    View()->Clear();
}

TEST_F(Window, MenusSwitchTheStatusBarToPrompts) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    QMenu* menu = Frame()->ContextMenu();
    emit menu->aboutToShow();
    EXPECT_EQ(Frame()->StatusBar()->NormalMode(), 0);
    emit menu->aboutToHide();
    EXPECT_EQ(Frame()->StatusBar()->NormalMode(), 1);
    // The four drop-down buttons.
    for (int id : {ID_OPEN, ID_ZIP_BUTTON, ID_UNZIP_BUTTON, ID_VIEWS})
        ASSERT_NE(Frame()->DropDownButton(id), nullptr) << id;
    EXPECT_EQ(Frame()->DropDownButton(ID_ZIP_BUTTON)->text(), "Zip");
    EXPECT_EQ(Frame()->DropDownButton(ID_VIEWS)->popupMode(), QToolButton::InstantPopup);
}

TEST_F(Window, CloseArchiveResetsTheWindow) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    Frame()->Execute(ID_CLOSE);
    EXPECT_FALSE(Doc()->IsOpen());
    EXPECT_EQ(Model()->Count(), 0);
    EXPECT_EQ(Frame()->windowTitle(), "Corvane");
    EXPECT_EQ(Frame()->StatusNormalMode(), 0);
    EXPECT_EQ(Frame()->StatusBar()->SingleText(), AppQ(5062));
}

TEST_F(Window, SettingsAreWrittenBackOnExit) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    Frame()->showNormal();
    Frame()->setGeometry(40, 50, 700, 500);
    View()->DetailsView()->header()->resizeSection(COL_NAME, 211);
    View()->SetListStyle(STYLE_LIST);
    Frame()->close();
    EXPECT_EQ(WY_GetProfileInt("View", "Style", -1), STYLE_LIST);
    EXPECT_EQ(WY_GetProfileInt("View", "Tree", -1), 1);
    EXPECT_EQ(WY_GetProfileInt("View", "ColumnWidth0", -1), 211);
    EXPECT_EQ(WY_GetProfileInt("View", "ColumnOrder3", -1), 3);
    EXPECT_EQ(WY_GetProfileInt("Window", "fMaximized", -1), 0);
    EXPECT_EQ(WY_GetProfileInt("Window", "width", -1), 700);
    EXPECT_EQ(WY_GetProfileInt("Frame", "WinXPLook", -1), 1);
    EXPECT_FALSE(WY_GetProfileString("BCG", "MainWindowState", "").empty());
    // A new window reads them back.
    m_app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(m_app->InitInstance(std::string(), false));
    EXPECT_EQ(View()->ListStyleValue(), STYLE_LIST);
    EXPECT_EQ(View()->DetailsView()->header()->sectionSize(COL_NAME), 211);
}

TEST_F(Window, HelpTopicsMapToGuidePages) {
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x10000 + 33004), 20);
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x20000 + 1600), 130);
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x10000 + 12345), 10);
    EXPECT_EQ(CCorvaneApp::PageForTopic(10), "index.html");
    EXPECT_EQ(CCorvaneApp::PageForTopic(100), "quickstart.html");
}
