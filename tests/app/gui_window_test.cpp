// The main window driven as a user would: real tar archives made with GNU
// tar and zip archives made with Info-ZIP's zip, the real document, view and
// frame on the offscreen platform.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QStackedWidget>
#include <QUrl>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/small_dlgs.h"
#include "app/gui/view.h"
#include "app/gui_test_support.h"
#include "platform/strings.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/qt_ui.h"
#include "dialogs/status_bar.h"
#include "platform/profile.h"
#include "support/test_support.h"

namespace {

void WriteFile(const QString& path, std::size_t size) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << std::string(size, 'x');
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

QWidget* TopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// Records the addresses the program asks to open instead of starting a
// browser.
class UrlRecorder {
public:
    explicit UrlRecorder(bool succeed = true) {
        CCorvaneApp::SetUrlOpener([this, succeed](const QUrl& url) {
            urls << url;
            return succeed;
        });
    }
    ~UrlRecorder() { CCorvaneApp::SetUrlOpener(nullptr); }
    QList<QUrl> urls;
};

// A folder with:  a.txt (1536)  empty.dat (0)  setup.exe (10)
//                 docs/readme.txt (512)  docs/sub/deep.txt (100)  src/main.c (511)
// packed into fixture.tar and fixture.tgz by GNU tar, in this order.
class Window : public WindowTest {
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
        m_root = root.toStdString();
        StartApp();
    }

    int RowOf(const QString& name) { return static_cast<int>(Names().indexOf(name)); }
    void SelectRow(int row) {
        View()->Selection()->setCurrentIndex(Model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The same files zipped by Info-ZIP with their folder entries ("docs/",
    // "docs/sub/", "src/"); `options` go to zip.
    std::string MakeZip(const std::string& name, const std::string& options = std::string()) {
        std::string zip = m_dir.path().toStdString() + "/" + name;
        std::string cmd = "cd '" + m_root + "' && zip -q -r " + options + " '" + zip +
                          "' a.txt empty.dat setup.exe docs src";
        EXPECT_EQ(Shell(cmd), 0) << cmd;
        return zip;
    }

    std::string m_tar, m_tgz, m_root;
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
    EXPECT_TRUE(Frame()->Action(ID_TEST)->isEnabled());  // tar is tested too
}

// Control characters in stored names are shown escaped in the list.
TEST_F(Window, ControlCharactersInNamesAreShownEscaped) {
    const std::string script = "import tarfile, io\n"
                               "t = tarfile.open('" + m_dir.path().toStdString() + "/ctl.tar', 'w', format=tarfile.GNU_FORMAT)\n"
                               "for n in ['tab\\there', 'new\\nline', 'esc\\x1b']:\n"
                               "    i = tarfile.TarInfo(n); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n"
                               "t.close()\n";
    WriteText(m_dir.path().toStdString() + "/mk.py", script);
    ASSERT_EQ(std::system(("python3 '" + m_dir.path().toStdString() + "/mk.py'").c_str()), 0);
    ASSERT_TRUE(Doc()->OpenArchive(m_dir.path().toStdString() + "/ctl.tar"));
    QStringList names = Names();
    names.sort();
    EXPECT_EQ(names, (QStringList{"esc\\x1b", "new\\nline", "tab\\there"}));
}

TEST_F(Window, OpensACompressedTar) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tgz)) << "the .tgz handler";
    EXPECT_GT(Model()->Count(), 0);
    EXPECT_EQ(Frame()->windowTitle(), "fixture.tgz - Corvane");
}

TEST_F(Window, NotAnArchiveIsRefusedWithAMessage) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    QString text;
    AnswerBox(WY_IDOK, &text);
    std::string bogus = m_dir.path().toStdString() + "/notes.xyz";
    WriteText(bogus, "plain notes\n");
    EXPECT_FALSE(Doc()->OpenArchive(bogus));
    EXPECT_EQ(text, AppFormat(5059, {bogus}));
    // The archive open before stays open, in its folder.
    EXPECT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Doc()->PathName(), m_tar);
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
}

// Files that are not what their name says, or not there at all: each gets a
// message that says so (never one about disks or locks), and the archive
// that was open stays open.
TEST_F(Window, UnopenableFilesKeepTheOpenArchive) {
    const std::string dir = m_dir.path().toStdString();
    const std::string zip = MakeZip("good.zip");
    WriteText(dir + "/text.zip", "just some text, not an archive\n");
    const std::string whole = ReadAll(zip);
    WriteText(dir + "/cut.zip", whole.substr(0, whole.size() / 2));
    const struct {
        std::string path;
        const char* said;  // a part of the message
    } cases[] = {
        {dir + "/missing.zip", "does not exist"},
        {dir + "/in", "is a folder"},
        {dir + "/text.zip", nullptr},
        {dir + "/cut.zip", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(Doc()->OpenArchive(m_tar));
        ModalAnswers answers;
        EXPECT_FALSE(Doc()->OpenArchive(c.path));
        ASSERT_FALSE(answers.messages.isEmpty());
        const QString all = answers.messages.join("\n");
        if (c.said) {
            EXPECT_TRUE(all.contains(c.said)) << all.toStdString();
        }
        for (const char* never : {"disk", "locked", "[Cancel]"})
            EXPECT_FALSE(all.contains(never, Qt::CaseInsensitive)) << all.toStdString();
        EXPECT_TRUE(Doc()->IsOpen());
        EXPECT_EQ(Doc()->PathName(), m_tar);
        EXPECT_EQ(Model()->Count(), 5);
    }
}

// A missing file named on the command line leaves an empty window.
TEST_F(Window, MissingFileAtStartLeavesAnEmptyWindow) {
    m_app.reset();
    ModalAnswers answers;
    m_app = std::make_unique<CCorvaneApp>();
    const std::string missing = m_dir.path().toStdString() + "/gone.zip";
    EXPECT_TRUE(m_app->InitInstance(missing, false));
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].contains("does not exist")) << answers.messages[0].toStdString();
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_FALSE(Doc()->IsOpen());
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
    // The archive's order, folders left out.
    EXPECT_EQ(Names(), QStringList({"a.txt", "empty.dat", "setup.exe", "readme.txt", "deep.txt", "main.c"}));
    EXPECT_EQ(Cell(4, COL_PATH), "docs/sub");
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

// The name column fits its longest name within the window until the user
// sizes it; the last column takes the rest of the width.
TEST_F(Window, NameColumnFitsItsNamesUntilTheUserSizesIt) {
    const std::string dir = m_dir.path().toStdString();
    const std::string longName = "a-rather-long-file-name-that-would-be-cut-in-a-narrow-column.txt";
    WriteText(dir + "/" + longName, "x");
    ASSERT_EQ(Shell("cd '" + dir + "' && tar cf long.tar '" + longName + "'"), 0);
    // A window whose name column was never sized by hand.
    m_app.reset();
    WY_WriteProfileInt("View", "ColumnWidth0", kColumns[COL_NAME].width);
    WY_WriteProfileInt("View", "Style", STYLE_DETAILS);
    m_app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(m_app->InitInstance(std::string(), false));
    Frame()->showNormal();
    Frame()->resize(1000, 600);
    QCoreApplication::processEvents();
    QHeaderView* h = View()->DetailsView()->header();
    EXPECT_TRUE(h->stretchLastSection());
    ASSERT_TRUE(Doc()->OpenArchive(dir + "/long.tar"));
    const int fitted = h->sectionSize(COL_NAME);
    EXPECT_GE(fitted, View()->DetailsView()->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
    EXPECT_LE(fitted, View()->DetailsView()->viewport()->width());
    // A narrow window keeps every column in sight rather than the whole name.
    Frame()->resize(400, 600);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Doc()->OpenArchive(dir + "/long.tar"));
    EXPECT_LT(h->sectionSize(COL_NAME), fitted);
    // The user's width stays through refills.
    h->resizeSection(COL_NAME, 150);
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    EXPECT_EQ(h->sectionSize(COL_NAME), 150);
}

TEST_F(Window, HelpTopicsMapToGuidePages) {
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x10000 + 33004), 20);
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x20000 + 1600), 130);
    EXPECT_EQ(CCorvaneApp::TopicForContext(0x10000 + 12345), 10);
    EXPECT_EQ(CCorvaneApp::PageForTopic(10), "index.html");
    EXPECT_EQ(CCorvaneApp::PageForTopic(100), "quickstart.html");
}

// ---------------------------------------------------------------------------
// Zip archives: listing with folder entries, and the Test command.

TEST_F(Window, OpensAZipWithFolders) {
    std::string zip = MakeZip("fixture.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    EXPECT_EQ(Frame()->windowTitle(), "fixture.zip - Corvane");
    // The folder entries merge with the folders the files imply.
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
    int a = RowOf("a.txt");
    EXPECT_EQ(Cell(a, COL_SIZE), "2K");
    EXPECT_EQ(Cell(a, COL_PACKED), "0K");  // 1536 equal bytes deflate to a few
    EXPECT_EQ(Cell(RowOf("empty.dat"), COL_RATIO), "100%");
    EXPECT_EQ(Cell(RowOf("docs"), COL_TYPE), AppQ(5039));
    Frame()->UpdateActions();
    EXPECT_TRUE(Frame()->Action(ID_TEST)->isEnabled());
    SelectRow(RowOf("docs"));
    View()->Activate();
    EXPECT_EQ(Names(), QStringList({"sub", "readme.txt"}));
    SelectRow(RowOf("sub"));
    View()->Activate();
    EXPECT_EQ(Names(), QStringList({"deep.txt"}));
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs/sub");
    Frame()->Execute(ID_UP);
    Frame()->Execute(ID_UP);
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "empty.dat", "setup.exe"}));
    // Flat mode: the six files, no folder entries.
    Frame()->Execute(ID_FOLDERS);
    EXPECT_EQ(Model()->Count(), 6);
    EXPECT_EQ(Cell(RowOf("deep.txt"), COL_PATH), "docs/sub");
    Frame()->Execute(ID_FOLDERS);
}

TEST_F(Window, TestingASoundZipSaysNoFileIsCorrupt) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("fixture.zip")));
    bool results = false;
    {
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() != "dlg15016") return false;
            results = true;
            Ctl<QPushButton>(w, 1)->click();
            return true;
        });
        Frame()->Execute(ID_TEST);
        EXPECT_EQ(answers.messages, QStringList({AppQ(5047)}));
        if (!answers.icons.isEmpty()) {
            EXPECT_EQ(answers.icons.front(), QMessageBox::Information);
        }
    }
    EXPECT_FALSE(results);
    EXPECT_TRUE(Doc()->TestErrors().empty());
    EXPECT_EQ(TopLevel("dlg15015"), nullptr) << "the progress window is closed";
    EXPECT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Frame()->StatusNormalMode(), 1);
}

TEST_F(Window, TestingAZipWithADamagedEntryListsIt) {
    // Two stored entries; the data of one is changed after zipping, so its
    // checksum no longer fits while the archive's structure stays intact.
    std::string root = m_root;
    WriteText(root + "/docs/good.txt", std::string(300, 'g'));
    WriteText(root + "/docs/bad.txt", "DAMAGE-ME-" + std::string(300, 'b'));
    std::string zip = m_dir.path().toStdString() + "/damaged.zip";
    ASSERT_EQ(Shell("cd '" + root + "' && zip -q -0 '" + zip + "' docs/good.txt docs/bad.txt a.txt"), 0);
    std::string bytes = ReadAll(zip);
    std::size_t at = bytes.find("DAMAGE-ME-");
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = 0; i < 10; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
    { std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes; }

    ASSERT_TRUE(Doc()->OpenArchive(zip));
    QStringList listed;
    QString caption;
    ModalAnswers answers([&](QWidget* w) {
        if (w->objectName() != "dlg15016") return false;
        caption = w->windowTitle();
        auto* list = Ctl<QListWidget>(w, 11205);
        for (int i = 0; list && i < list->count(); ++i) listed << list->item(i)->text();
        Ctl<QPushButton>(w, 1)->click();
        return true;
    });
    Frame()->Execute(ID_TEST);
    EXPECT_EQ(caption, "Test Results");
    ASSERT_EQ(listed.size(), 1) << listed.join(", ").toStdString();
    EXPECT_TRUE(listed.front().endsWith("bad.txt")) << listed.front().toStdString();
    EXPECT_FALSE(answers.messages.contains(AppQ(5047)));
    // A second test starts from an empty list.
    Frame()->Execute(ID_TEST);
    EXPECT_EQ(Doc()->TestErrors().size(), 1u);
}

TEST_F(Window, CancellingATestShowsNoVerdict) {
    // An encrypted zip makes the test ask for the password first, which holds
    // the worker while the progress window is up.
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("locked.zip", "-P secret")));
    QString title, statusBefore, statusAfter, fileAfter;
    bool progressSeen = false, cancelDisabled = false;
    bool results = false;
    {
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() == "dlg15016") {
                results = true;
                Ctl<QPushButton>(w, 1)->click();
                return true;
            }
            if (w->objectName() != "dlg15014") return false;
            if (QWidget* progress = TopLevel("dlg15015")) {
                progressSeen = true;
                title = progress->windowTitle();
                statusBefore = Ctl<QLabel>(progress, 11207)->text();
                Ctl<QPushButton>(progress, 2)->click();
                statusAfter = Ctl<QLabel>(progress, 11207)->text();
                fileAfter = Ctl<QLabel>(progress, 11080)->text();
                cancelDisabled = !Ctl<QPushButton>(progress, 2)->isEnabled();
                EXPECT_TRUE(progress->isVisible()) << "stays until the operation has stopped";
            }
            Ctl<QLineEdit>(w, 11201)->setText("secret");
            Ctl<QPushButton>(w, 1)->click();
            return true;
        });
        Frame()->Execute(ID_TEST);
        EXPECT_TRUE(answers.messages.isEmpty()) << answers.messages.join(" | ").toStdString();
    }
    ASSERT_TRUE(progressSeen);
    EXPECT_EQ(title, AppQ(5017));
    EXPECT_EQ(statusBefore, AppQ(5018));
    EXPECT_EQ(statusAfter, WYQ(WY_LoadString(1575)));
    EXPECT_TRUE(fileAfter.isEmpty());
    EXPECT_TRUE(cancelDisabled);
    EXPECT_FALSE(results);
    EXPECT_EQ(TopLevel("dlg15015"), nullptr);
    EXPECT_TRUE(Doc()->IsOpen()) << "an aborted test leaves the archive open";
    EXPECT_EQ(Model()->Count(), 5);
    Frame()->UpdateActions();
    EXPECT_TRUE(Frame()->Action(ID_TEST)->isEnabled());
}

// ---------------------------------------------------------------------------
// Activation by mouse and keyboard.

TEST_F(Window, DoubleClickEnterAndSingleClickOpenFolders) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("fixture.zip")));
    QTreeView* list = View()->DetailsView();
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
    auto centre = [&](const QString& name) { return list->visualRect(Model()->index(RowOf(name), COL_NAME)).center(); };

    // The events a double click brings, sent to the list itself.
    auto doubleClick = [&](const QPoint& at) {
        QPointF global = list->viewport()->mapToGlobal(QPointF(at));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(at), global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &e);
        }
    };
    doubleClick(centre("docs"));
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");
    QTest::keyClick(list, Qt::Key_Backspace);

    list->setCurrentIndex(Model()->index(RowOf("src"), 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(Doc()->CurrentFolderPath(), "src");
    QTest::keyClick(list, Qt::Key_Backspace);

    // A single click only selects ...
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre("docs"));
    EXPECT_EQ(Doc()->CurrentFolderPath(), "");
    EXPECT_EQ(View()->SelectedCount(), 1);
    // ... unless the settings choose single-click activation.
    WY_WriteProfileInt("View", "ExStyle", WY_LVS_EX_ONECLICKACTIVATE | WY_LVS_EX_TRACKSELECT);
    View()->LoadSettings();
    View()->BuildColumns();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre("docs"));
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");
}

// Point to select: resting on an item selects it after the hover delay,
// only while the settings ask for it.
TEST_F(Window, PointToSelectFollowsTheSetting) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("fixture.zip")));
    QTreeView* list = View()->DetailsView();
    const QModelIndex src = Model()->index(RowOf("src"), COL_NAME);
    const QModelIndex docs = Model()->index(RowOf("docs"), COL_NAME);
    for (int exStyle : {0, WY_LVS_EX_ONECLICKACTIVATE | WY_LVS_EX_TRACKSELECT}) {
        SCOPED_TRACE(exStyle);
        WY_WriteProfileInt("View", "ExStyle", exStyle);
        View()->LoadSettings();
        View()->BuildColumns();
        View()->Selection()->setCurrentIndex(docs, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit list->entered(src);
        auto picked = [&] { return View()->Selection()->isRowSelected(src.row(), QModelIndex()); };
        if (exStyle != 0) {
            // The delay runs on a timer: wait for its effect rather than a
            // fixed time, which a busy machine can overrun.
            EXPECT_TRUE(QTest::qWaitFor(picked, 10000));
        } else {
            QTest::qWait(CCorvaneView::kHoverSelectMs + 200);
            EXPECT_FALSE(picked());
        }
        EXPECT_EQ(View()->SelectedCount(), 1);
    }
}

TEST_F(Window, ActivatingFilesAsksBeforeViewingMany) {
    // Seven files and a folder in one archive.
    QString root = m_dir.path() + "/many";
    QDir().mkpath(root + "/folder");
    for (int i = 1; i <= 7; ++i) WriteFile(root + QStringLiteral("/f%1.txt").arg(i), 10);
    WriteFile(root + "/folder/inner.txt", 10);
    std::string zip = m_dir.path().toStdString() + "/many.zip";
    ASSERT_EQ(Shell("cd '" + root.toStdString() + "' && zip -q -r '" + zip + "' folder f1.txt f2.txt f3.txt f4.txt "
                  "f5.txt f6.txt f7.txt"), 0);
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    ASSERT_EQ(Names().front(), "folder");
    // The desktop's opener is a stand-in that records what it is given.
    const std::string bin = m_dir.path().toStdString() + "/bin", log = bin + "/open.log";
    testsupport::MakeDirs(bin);
    testsupport::WriteStandInProgram(bin, "xdg-open", log);
    testsupport::ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    const struct { int firstRow, lastRow, currentRow; bool asks; const char* folderAfter; } cases[] = {
        {1, 7, 1, true, ""},           // seven files
        {1, 6, 1, true, ""},           // six files
        {1, 5, 1, false, ""},          // five files: viewed without asking
        {0, 7, 0, false, ""},          // files with a focused folder: nothing
        {0, 7, 3, false, ""},          // files with a selected folder: nothing
        {0, 0, 0, false, "folder"},    // the folder alone opens it
    };
    for (const auto& c : cases) {
        Doc()->GoToFolder(std::string());
        Doc()->ShowFolder(Doc()->Root());
        View()->Selection()->setCurrentIndex(Model()->index(c.currentRow, 0), QItemSelectionModel::NoUpdate);
        View()->Selection()->select(QItemSelection(Model()->index(c.firstRow, 0), Model()->index(c.lastRow, 0)),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ModalAnswers answers;  // answers 5054 with No
        View()->Activate();
        EXPECT_EQ(answers.messages.contains(AppQ(5054)), c.asks) << c.firstRow << ".." << c.lastRow;
        EXPECT_EQ(Doc()->CurrentFolderPath(), c.folderAfter) << c.firstRow << ".." << c.lastRow;
    }
    // Only the five files viewed without asking were opened, each on its own
    // (the runs may write their lines interleaved).
    auto count = [&](const std::string& what) {
        std::string text = "\n" + ReadAll(log);
        std::size_t n = 0;
        for (std::size_t at = text.find("\n" + what); at != std::string::npos; at = text.find("\n" + what, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("end") == 5; }, 30000));  // five child programs
    EXPECT_EQ(count("arg="), 5u);
}

// ---------------------------------------------------------------------------
// Extended list styles: grid lines and full-row selection in the details view.

TEST_F(Window, GridLinesAndFullRowSelectionFollowTheSettings) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    QTreeView* list = View()->DetailsView();
    // A pixel on the bottom edge of a cell that holds no text (sizes are
    // right-aligned, so the left end of the Size cell is empty), and one
    // inside that cell.
    auto pixels = [&](int row) {
        QRect cell = list->visualRect(Model()->index(row, COL_SIZE));
        QImage image = list->viewport()->grab().toImage();
        return std::pair<QRgb, QRgb>(image.pixel(cell.left() + 2, cell.bottom()),
                                     image.pixel(cell.left() + 2, cell.center().y()));
    };
    const QRgb base = list->palette().color(QPalette::Base).rgb();
    const QRgb grid = CCorvaneView::GridColor(list->palette()).rgb();
    ASSERT_NE(base, grid);
    const int row = RowOf("a.txt");
    const struct { int exStyle; bool gridLine; bool rowHighlighted; } cases[] = {
        {0, false, false},
        {WY_LVS_EX_GRIDLINES, true, false},
        {WY_LVS_EX_FULLROWSELECT, false, true},
        {WY_LVS_EX_GRIDLINES | WY_LVS_EX_FULLROWSELECT, true, true},
    };
    for (const auto& c : cases) {
        WY_WriteProfileInt("View", "ExStyle", c.exStyle);
        View()->LoadSettings();
        View()->BuildColumns();
        EXPECT_EQ(View()->ExStyle(), c.exStyle);
        View()->Selection()->clearSelection();
        EXPECT_EQ(pixels(row).first == grid, c.gridLine) << c.exStyle;
        EXPECT_EQ(pixels(row).second, base) << c.exStyle;
        SelectRow(row);
        EXPECT_EQ(pixels(row).second != base, c.rowHighlighted) << c.exStyle;
    }
    // The icon styles never draw a grid, and the setting is written back.
    View()->SetListStyle(STYLE_LIST);
    Frame()->close();
    EXPECT_EQ(WY_GetProfileInt("View", "ExStyle", -1), WY_LVS_EX_GRIDLINES | WY_LVS_EX_FULLROWSELECT);
}

// ---------------------------------------------------------------------------
// Help, web pages, welcome screen and about box.

TEST_F(Window, HelpAndWebCommandsOpenTheirPages) {
    const struct { int command; const char* ends; } cases[] = {
        {ID_HELP, "/guide/index.html"},
        {ID_QUICK_START, "/guide/quickstart.html"},
        {ID_WEB_HOME, CCorvaneApp::kHomePage},
        {ID_WEB_BUG, CCorvaneApp::kBugPage},
        {ID_WEB_SUGGEST, CCorvaneApp::kSuggestPage},
        {ID_WEB_FAQ, CCorvaneApp::kFaqPage},
    };
    for (const auto& c : cases) {
        UrlRecorder opener;
        Frame()->Execute(c.command);
        ASSERT_EQ(opener.urls.size(), 1) << c.command;
        QUrl url = opener.urls.front();
        EXPECT_TRUE(url.toString().endsWith(QString::fromLatin1(c.ends))) << url.toString().toStdString();
        if (url.isLocalFile()) {
            EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toString().toStdString();
        }
    }
    // Every topic has its page in the guide.
    for (int topic : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130}) {
        UrlRecorder opener;
        m_app->Help(topic);
        ASSERT_EQ(opener.urls.size(), 1);
        EXPECT_TRUE(opener.urls.front().toLocalFile().endsWith("/" + WYQ(CCorvaneApp::PageForTopic(topic))));
        EXPECT_TRUE(QFileInfo::exists(opener.urls.front().toLocalFile())) << topic;
    }
    // A guide that cannot be shown is explained.
    UrlRecorder failing(false);
    ModalAnswers answers;
    Frame()->Execute(ID_HELP);
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_EQ(answers.messages.front(), AppQ(61457));
}

TEST_F(Window, WelcomeScreenPagesTasksAndStartupSetting) {
    WY_WriteProfileInt("Welcome", "ShowStartup", 1);
    std::vector<std::string> recent = {"/tmp/one.zip", "/tmp/two.tar"};
    {
        CWelcomeDlg dlg(recent, Frame());
        EXPECT_EQ(dlg.windowTitle(), "Welcome to Corvane 6.5");
        EXPECT_TRUE(Ctl<QCheckBox>(&dlg, 4024)->isChecked());
        // The buttons on the left switch the pages and show which one is up.
        const struct { int button; int page; } tabs[] = {{4114, 1}, {4115, 2}, {4112, 0}};
        for (const auto& t : tabs) {
            Ctl<QPushButton>(&dlg, t.button)->click();
            EXPECT_EQ(dlg.Page(), t.page);
            for (int id : {4112, 4114, 4115})
                EXPECT_EQ(Ctl<QPushButton>(&dlg, id)->isChecked(), id == t.button) << id;
        }
        // The recent-file list appears for the third task only.
        auto* task = Ctl<QComboBox>(&dlg, 4126);
        auto* list = Ctl<QListWidget>(&dlg, 4125);
        ASSERT_EQ(task->count(), 3);
        EXPECT_TRUE(list->isHidden());
        task->setCurrentIndex(2);
        EXPECT_FALSE(list->isHidden());
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), AppQ(61456));
        EXPECT_EQ(list->item(1)->text(), "one.zip");
        EXPECT_EQ(list->currentRow(), 0);
        // The help page's links go to the guide and its quick start.
        UrlRecorder opener;
        dlg.findChild<QPushButton*>("guideLink")->click();
        dlg.findChild<QPushButton*>("quickStartLink")->click();
        ASSERT_EQ(opener.urls.size(), 2);
        EXPECT_TRUE(opener.urls[0].toLocalFile().endsWith("/index.html"));
        EXPECT_TRUE(opener.urls[1].toLocalFile().endsWith("/quickstart.html"));
        // Closed with the box cleared: written back.
        Ctl<QCheckBox>(&dlg, 4024)->setChecked(false);
        Ctl<QPushButton>(&dlg, 2)->click();
        EXPECT_EQ(dlg.Command(), 0);
        EXPECT_EQ(WY_GetProfileInt("Welcome", "ShowStartup", -1), 0);
    }
    CWelcomeDlg again(recent, Frame());
    EXPECT_FALSE(Ctl<QCheckBox>(&again, 4024)->isChecked());

    // "Do Task" ends the dialog with the task's command.
    const struct { int task, row, command; } tasks[] = {
        {0, 0, ID_EXT_WIZARD}, {1, 0, ID_COMP_WIZARD}, {2, 0, ID_OPEN}, {2, 1, ID_MRU_FIRST}, {2, 2, ID_MRU_FIRST + 1},
    };
    for (const auto& t : tasks) {
        CWelcomeDlg dlg(recent, Frame());
        Ctl<QComboBox>(&dlg, 4126)->setCurrentIndex(t.task);
        Ctl<QListWidget>(&dlg, 4125)->setCurrentRow(t.row);
        Ctl<QPushButton>(&dlg, 4128)->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Command(), t.command) << t.task << "/" << t.row;
    }
}

TEST_F(Window, WelcomeScreenAtStartOpensARecentArchive) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tgz));
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));  // recent: fixture.tar, fixture.tgz
    m_app.reset();
    WY_WriteProfileInt("Welcome", "ShowStartup", 1);
    int shown = 0;
    ModalAnswers answers([&](QWidget* w) {
        if (w->objectName() != "dlg16007") return false;
        ++shown;
        Ctl<QComboBox>(w, 4126)->setCurrentIndex(2);
        Ctl<QListWidget>(w, 4125)->setCurrentRow(2);
        Ctl<QPushButton>(w, 4128)->click();
        return true;
    });
    m_app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(m_app->InitInstance(std::string(), true));
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Doc()->PathName(), m_tgz);
    // Switched off, or started with an archive: no welcome screen.
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
    m_app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(m_app->InitInstance(std::string(), true));
    WY_WriteProfileInt("Welcome", "ShowStartup", 1);
    m_app = std::make_unique<CCorvaneApp>();
    ASSERT_TRUE(m_app->InitInstance(m_tar, true));
    EXPECT_EQ(shown, 1);
    WY_WriteProfileInt("Welcome", "ShowStartup", 0);
}

TEST_F(Window, AboutBoxShowsTheBuildAndOpensItsLinks) {
    QString version, headingFamily;
    QList<QUrl> urls;
    {
        UrlRecorder opener;
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() != "dlg16001") return false;
            version = w->findChild<QLabel*>("version")->text();
            // The heading is in the desktop's font, not a fixed family.
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text() == "Thank you for choosing Corvane!") headingFamily = l->font().family();
            Ctl<QPushButton>(w, 4053)->click();
            EXPECT_EQ(w->findChild<QPushButton*>("homePage"), nullptr);
            Ctl<QPushButton>(w, 1)->click();
            return true;
        });
        Frame()->Execute(ID_ABOUT);
        urls = opener.urls;
    }
    EXPECT_EQ(version, AppFormat(5025, {WY_BuildNumber()}));
    EXPECT_EQ(headingFamily, QApplication::font().family());
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].toLocalFile().endsWith("/guide/acknowledgements.html"));
}

// Without a browser the web commands say what failed.
TEST_F(Window, WebCommandWithoutABrowserSaysSo) {
    UrlRecorder failing(false);
    ModalAnswers answers;
    Frame()->Execute(ID_WEB_FAQ);
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].contains(CCorvaneApp::kFaqPage)) << answers.messages[0].toStdString();
    EXPECT_TRUE(answers.messages[0].contains("browser")) << answers.messages[0].toStdString();
}

TEST_F(Window, RecentFilesKeepNineNewestFirst) {
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) paths.push_back(m_dir.path().toStdString() + "/r" + std::to_string(i) + ".zip");
    for (const std::string& p : paths) m_app->AddToRecentFileList(p);
    std::vector<std::string> recent = m_app->RecentFiles();
    ASSERT_EQ(recent.size(), 9u);
    EXPECT_EQ(recent.front(), paths[10]);
    EXPECT_EQ(recent.back(), paths[2]);
    // Opening one again moves it to the top without a second entry.
    m_app->AddToRecentFileList(paths[5]);
    recent = m_app->RecentFiles();
    ASSERT_EQ(recent.size(), 9u);
    EXPECT_EQ(recent.front(), paths[5]);
    EXPECT_EQ(std::count(recent.begin(), recent.end(), paths[5]), 1);
    EXPECT_EQ(recent[1], paths[10]);
    EXPECT_EQ(recent.back(), paths[2]);
    // The File menu and the Open button's menu list them.
    EXPECT_TRUE(Frame()->Action(ID_MRU_FIRST + 8)->isVisible());
    EXPECT_EQ(Frame()->Action(ID_MRU_FIRST)->text(), "&1 r5.zip");
    EXPECT_EQ(Frame()->DropDownButton(ID_OPEN)->menu()->actions().size(), 9);
    // A recent file that has gone cannot be listed: the window stays empty.
    ModalAnswers answers;
    Frame()->Execute(ID_MRU_FIRST);
    EXPECT_FALSE(answers.messages.isEmpty());
    EXPECT_FALSE(Doc()->IsOpen());
    EXPECT_EQ(Frame()->windowTitle(), "Corvane");
}

TEST_F(Window, WildcardDialogNeedsAMask) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    SelectRow(RowOf("a.txt"));
    bool okAtStart = true, okWithText = false, okCleared = true;
    ModalAnswers answers([&](QWidget* w) {
        if (w->objectName() != "dlg16037") return false;
        auto* ok = Ctl<QPushButton>(w, 1);
        okAtStart = ok->isEnabled();
        Ctl<QLineEdit>(w, 11084)->setText("*.c");
        okWithText = ok->isEnabled();
        Ctl<QLineEdit>(w, 11084)->clear();
        okCleared = ok->isEnabled();
        Ctl<QLineEdit>(w, 11084)->setText("*.dat");
        Ctl<QPushButton>(w, 2)->click();  // Cancel: the selection stays
        return true;
    });
    Frame()->Execute(ID_SELECT_MASK);
    EXPECT_FALSE(okAtStart);
    EXPECT_TRUE(okWithText);
    EXPECT_FALSE(okCleared);
    ASSERT_EQ(View()->SelectedCount(), 1);
    EXPECT_EQ(View()->SelectedFiles().front()->name, "a.txt");
}

TEST_F(Window, ViewMenuReadsLegacyNamesInAnotherCodePage) {
    // A name written by a DOS tool in code page 866, without the UTF-8 flag.
    const std::string zip = m_dir.path().toStdString() + "/legacy.zip";
    const std::string name = "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82.txt";
    const std::string other = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";
    std::string craft = "python3 '" + std::string(CORVANE_SOURCE_DIR) + "/tests/support/zip_craft.py' legacy '" +
                        zip + "' cp866 '" + name + "' '" + other + "'";
    ASSERT_EQ(std::system(craft.c_str()), 0);
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    EXPECT_FALSE(Names().contains(QString::fromStdString(name)));
    auto* menu = Frame()->findChild<QMenu*>(QStringLiteral("menuCodePage"));
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    auto* guess = menu->findChild<QAction*>(QStringLiteral("codePageGuess"));
    ASSERT_NE(guess, nullptr);
    EXPECT_TRUE(guess->isEnabled());
    EXPECT_TRUE(guess->text().contains(QStringLiteral("CP866"))) << guess->text().toStdString();
    auto* cp866 = menu->findChild<QAction*>(QStringLiteral("codePage_CP866"));
    ASSERT_NE(cp866, nullptr);
    cp866->trigger();
    EXPECT_TRUE(Names().contains(QString::fromStdString(name))) << Names().join(',').toStdString();
    EXPECT_EQ(Doc()->Archive()->GetNameCodePage(), "CP866");
    // Back to the settings' default.
    emit menu->aboutToShow();
    menu->findChild<QAction*>(QStringLiteral("codePageDefault"))->trigger();
    EXPECT_FALSE(Names().contains(QString::fromStdString(name)));
}

// The filter field narrows what is shown by name, in folder and flat mode;
// the totals and the count beside the field follow it.
TEST_F(Window, FilterNarrowsTheListAndItsTotals) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    const struct {
        const char* filter;
        bool flat;
        QStringList shown;
    } cases[] = {
        {"", false, {"docs", "src", "a.txt", "empty.dat", "setup.exe"}},
        {"A.TX", false, {"a.txt"}},                       // plain text, case ignored
        {"*.c", false, {"src"}},                          // a folder stays for what it holds
        {"deep", false, {"docs"}},                        // ...however deep that is
        {"*.txt", true, {"a.txt", "readme.txt", "deep.txt"}},  // archive order
        {"?.txt", true, {"a.txt"}},
        {"  main  ", true, {"main.c"}},                   // spaces around are dropped
        {"*.t", true, {}},                                // a wildcard matches the whole name
        {"nothing-like-it", false, {}},
    };
    for (const auto& c : cases) {
        if (View()->IsFolderMode() == c.flat) Frame()->Execute(ID_FOLDERS);
        View()->SetFilterText(QString::fromLatin1(c.filter));
        EXPECT_EQ(Names(), c.shown) << c.filter;
        EXPECT_EQ(View()->ItemCount(), c.flat ? 6 : 5) << c.filter;
    }
    if (!View()->IsFolderMode()) Frame()->Execute(ID_FOLDERS);
    View()->SetFilterText("A.TX");
    EXPECT_EQ(Frame()->StatusBar()->Pane1Text(), "Total 1 item(s): 2K, 2K comp.");
    EXPECT_EQ(View()->FilterCountLabel()->text(), "1 of 5 shown");
    View()->SetFilterText(QString());
    EXPECT_EQ(Frame()->StatusBar()->Pane1Text(), "Total 5 item(s): 3K, 3K comp.");
    EXPECT_TRUE(View()->FilterCountLabel()->text().isEmpty());
}

TEST_F(Window, FilterKeepsTheSortTheSelectionAndFollowsTheFolder) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    Frame()->Execute(ID_FOLDERS);  // flat
    View()->OnColumnClick(COL_NAME);
    View()->OnColumnClick(COL_NAME);  // descending
    View()->SetFilterText("*.txt");
    EXPECT_EQ(Names(), QStringList({"readme.txt", "deep.txt", "a.txt"}));
    SelectRow(RowOf("deep.txt"));
    View()->SetFilterText("*e*");
    EXPECT_EQ(Names(), QStringList({"setup.exe", "readme.txt", "empty.dat", "deep.txt"}));
    ASSERT_EQ(View()->SelectedFiles().size(), 1u);
    EXPECT_EQ(View()->SelectedFiles()[0]->name, "deep.txt");
    View()->SelectAll();
    EXPECT_EQ(View()->SelectedFiles().size(), 4u);  // what is shown, not what is hidden
    View()->SetFilterText(QString());
    EXPECT_EQ(View()->SelectedFiles().size(), 4u);
    EXPECT_EQ(Model()->Count(), 6);
    // Every item back, still in the order picked; and again after a filter
    // that was set before the click.
    QStringList descending = Names();
    std::stable_sort(descending.begin(), descending.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) > 0; });
    EXPECT_EQ(Names(), descending);
    View()->SetFilterText("*.txt");
    View()->OnColumnClick(COL_NAME);  // ascending, on the three shown
    EXPECT_EQ(Names(), QStringList({"a.txt", "deep.txt", "readme.txt"}));
    View()->SetFilterText(QString());
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(Names(), descending);

    // Folder mode: the filter stays while the user goes down and up.
    Frame()->Execute(ID_FOLDERS);
    View()->SetFilterText("deep");
    EXPECT_EQ(Names(), QStringList({"docs"}));
    SelectRow(RowOf("docs"));
    View()->Activate();
    EXPECT_EQ(Names(), QStringList({"sub"}));
    Frame()->Execute(ID_UP);
    EXPECT_EQ(Names(), QStringList({"docs"}));
}

TEST_F(Window, CtrlFOpensTheFilterAndEscapeClosesIt) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    Frame()->show();
    QApplication::setActiveWindow(Frame());
    QLineEdit* edit = View()->FilterEdit();
    EXPECT_FALSE(edit->isVisible());
    Frame()->UpdateActions();
    EXPECT_EQ(View()->FindAction()->shortcut(), QKeySequence(QKeySequence::Find));
    View()->FindAction()->trigger();
    EXPECT_TRUE(edit->isVisible());
    QTest::keyClicks(edit, "main");
    EXPECT_EQ(Names(), QStringList({"src"}));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(edit->isVisible());
    EXPECT_TRUE(View()->FilterText().isEmpty());
    EXPECT_EQ(Model()->Count(), 5);
    // Without an archive there is nothing to filter.
    Frame()->Execute(ID_CLOSE);
    Frame()->UpdateActions();
    EXPECT_FALSE(View()->FindAction()->isEnabled());
}

// The first start opens at a size fitted to the screen; later starts
// bring the window back as it was left, maximised or not.
TEST_F(Window, WindowSizeAndPlaceComeBackAtTheNextStart) {
    auto restart = [this] {
        m_app = std::make_unique<CCorvaneApp>();
        ASSERT_TRUE(m_app->InitInstance(std::string(), false));
        QCoreApplication::processEvents();
    };
    m_app.reset();
    for (const char* key : {"Geometry", "left", "top", "width", "height", "fMaximized"})
        WY_DeleteProfileValue("Window", key);
    restart();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_FALSE(Frame()->isMaximized());
    EXPECT_EQ(Frame()->geometry().size(), CMainFrame::FirstGeometry(screen).size());
    EXPECT_GE(Frame()->width(), std::min(760, screen.width()));
    EXPECT_TRUE(screen.contains(Frame()->geometry().center()));

    Frame()->setGeometry(60, 70, 720, 480);
    Frame()->close();
    restart();
    EXPECT_FALSE(Frame()->isMaximized());
    EXPECT_EQ(Frame()->geometry(), QRect(60, 70, 720, 480));

    Frame()->showMaximized();
    QCoreApplication::processEvents();
    Frame()->close();
    EXPECT_EQ(WY_GetProfileInt("Window", "fMaximized", -1), 1);
    restart();
    EXPECT_TRUE(Frame()->isMaximized());
    Frame()->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame()->geometry().size(), QSize(720, 480));  // the size it had before
    Frame()->close();

    // Only the plain rectangle, left on a screen that is gone.
    m_app.reset();
    WY_DeleteProfileValue("Window", "Geometry");
    WY_WriteProfileInt("Window", "fMaximized", 0);
    WY_WriteProfileInt("Window", "left", screen.right() + 4000);
    WY_WriteProfileInt("Window", "top", 30);
    WY_WriteProfileInt("Window", "width", 640);
    WY_WriteProfileInt("Window", "height", 420);
    restart();
    EXPECT_EQ(Frame()->geometry().size(), QSize(640, 420));
    EXPECT_TRUE(screen.intersects(Frame()->geometry()));
}

// Names stored with back slashes (as some zip programs write them) are
// shown with '/' in the list, the title and the properties.
TEST_F(Window, BackSlashesInStoredNamesAreShownAsSlashes) {
    const std::string zip = m_dir.path().toStdString() + "/back.zip";
    const std::string script = "import zipfile\n"
                               "with zipfile.ZipFile('" + zip + "', 'w') as z:\n"
                               "    z.writestr('top\\\\inner\\\\note.txt', 'x')\n";
    WriteText(m_dir.path().toStdString() + "/mk.py", script);
    ASSERT_EQ(std::system(("python3 '" + m_dir.path().toStdString() + "/mk.py'").c_str()), 0);
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    Frame()->Execute(ID_FOLDERS);  // flat
    ASSERT_EQ(Names(), QStringList({"note.txt"}));
    EXPECT_EQ(Cell(0, COL_PATH), "top/inner");
    Frame()->Execute(ID_FOLDERS);
    SelectRow(RowOf("top"));
    View()->Activate();
    SelectRow(RowOf("inner"));
    View()->Activate();
    EXPECT_EQ(Names(), QStringList({"note.txt"}));
    EXPECT_FALSE(Frame()->windowTitle().contains('\\')) << Frame()->windowTitle().toStdString();
    EXPECT_TRUE(Frame()->windowTitle().contains("top/inner")) << Frame()->windowTitle().toStdString();
}

// A cab compresses runs of files as one block: a file's packed size is not
// known, and the list says so with a dash and a tool tip rather than "???".
TEST_F(Window, CabPackedSizesShowADashWithTheReason) {
    if (!testsupport::HaveTool("gcab")) GTEST_SKIP() << "gcab is needed";
    const std::string cab = m_dir.path().toStdString() + "/fixture.cab";
    ASSERT_EQ(Shell("cd '" + m_root + "' && gcab -c -z '" + cab + "' a.txt setup.exe >/dev/null"), 0);
    ASSERT_TRUE(Doc()->OpenArchive(cab));
    const int a = RowOf("a.txt");
    ASSERT_GE(a, 0);
    EXPECT_EQ(Cell(a, COL_SIZE), "2K");
    EXPECT_EQ(Cell(a, COL_PACKED), QString(QChar(0x2014)));
    EXPECT_EQ(Cell(a, COL_RATIO), QString(QChar(0x2014)));
    const QString tip = Model()->data(Model()->index(a, COL_PACKED), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("folders, not single files")) << tip.toStdString();
    // Sizes that are known have no such tip.
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    EXPECT_TRUE(Model()->data(Model()->index(RowOf("a.txt"), COL_PACKED), Qt::ToolTipRole).isNull());
}

// Large icons: long names wrap under the icon instead of being cut to a few
// letters, and the whole name is in the tool tip.
TEST_F(Window, LargeIconsWrapLongNames) {
    ASSERT_TRUE(Doc()->OpenArchive(m_tar));
    View()->SetListStyle(STYLE_LARGE);
    QListView* icons = View()->IconView();
    EXPECT_TRUE(icons->wordWrap());
    EXPECT_GE(icons->gridSize().height(), 32 + 2 * icons->fontMetrics().lineSpacing());
    EXPECT_EQ(Model()->data(Model()->index(RowOf("empty.dat"), COL_NAME), Qt::ToolTipRole).toString(), "empty.dat");
    View()->SetListStyle(STYLE_LIST);
    EXPECT_FALSE(icons->wordWrap());
}

// Every tool-bar button has one size, whether it is a drop-down or not and
// whether it is enabled or not.
TEST_F(Window, ToolBarButtonsShareOneSize) {
    Frame()->show();
    QCoreApplication::processEvents();
    QSize first;
    int seen = 0;
    for (QToolButton* b : Frame()->findChildren<QToolButton*>()) {
        if (!b->isVisible() || !qobject_cast<QToolBar*>(b->parentWidget())) continue;
        if (!first.isValid()) first = b->size();
        EXPECT_EQ(b->height(), first.height()) << b->text().toStdString();
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        ++seen;
    }
    EXPECT_GE(seen, 6);
    QSize icon(24, 24);
    // Drawn at the tool bar's size, even from a theme or style with only smaller pictures.
    for (int id : {ID_OPEN, ID_ZIP_BUTTON, ID_UNZIP_BUTTON, ID_VIEWS, ID_UP, ID_TEST}) {
        const QSize actual = Frame()->Action(id)->icon().actualSize(icon);
        EXPECT_EQ(std::max(actual.width(), actual.height()), 24) << id;
    }
}
