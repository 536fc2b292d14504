// The window's archive commands driven as a user would: the real document
// and frame on real archives made by zip and tar, real child processes as
// viewers, mail and terminal programs (stand-ins that record what they get).
#include <algorithm>
#include <functional>

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <QWizard>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/properties_sheet.h"
#include "app/gui/record_macro_dlg.h"
#include "app/gui/sel_viewer_dlg.h"
#include "app/gui/settings_sheet.h"
#include "app/gui/update_dlg.h"
#include "app/gui/view.h"
#include "app/gui_test_support.h"
#include "core/parameters.h"
#include "dialogs/check_file_list.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/qt_test_support.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// A message box answered with `id` when its text is `text`.
ModalAnswers::Handler Reply(const QString& text, int id, int* seen = nullptr) {
    // The handler takes only a QMessageBox whose text equals `text` exactly and returns false for
    // any other widget, so that widget is not answered here. When `seen` is given it counts how
    // many matching boxes were answered.
    return [text, id, seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || box->text() != text) return false;
        if (seen) ++*seen;
        // Clicks the box's button with the numeric id `id`, such as WY_IDYES, found through Ctl.
        Ctl<QAbstractButton>(box, id)->click();
        return true;
    };
}

// Chooses `path` in the next file dialog.
ModalAnswers::Handler ChooseFile(const std::string& path, int* seen = nullptr) {
    // The handler takes any QFileDialog, whatever its title or mode, so it answers the first file
    // dialog shown while it is installed.
    return [path, seen](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        if (!dlg) return false;
        if (seen) ++*seen;
        // Without this option, picking a path that already exists, as the copy-onto-itself case
        // does, would make the dialog ask its own overwrite question first.
        dlg->setOption(QFileDialog::DontConfirmOverwrite);
        dlg->selectFile(QString::fromStdString(path));
        // The name field, when the dialog has one, is also filled so that accepting reads this
        // path and not an older entry.
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(QString::fromStdString(path));
        // Calls the accept slot by name, as the Open or Save button would.
        QMetaObject::invokeMethod(dlg, "accept");
        return true;
    };
}

// Runs the compression wizard to its end with `items` to compress.
ModalAnswers::Handler FinishCompWizard(std::vector<std::string> items, CVOParameters* seenParams = nullptr,
                                       std::string* baseDir = nullptr, unsigned long* folderInfo = nullptr) {
    // BaseDir and FolderInfo are read before any item is set, so they show what the wizard was
    // opened with, for example from dropped files.
    return [items, seenParams, baseDir, folderInfo](QWidget* w) {
        auto* s = qobject_cast<CWYCompWizSheet*>(w);
        if (!s) return false;
        (void)seenParams;
        if (baseDir) *baseDir = s->GetParams().GetStringParameter("BaseDir");
        if (folderInfo) *folderInfo = s->GetParams().GetDWordParameter("FolderInfo");
        // An empty `items` keeps the items the wizard already holds. The drop test relies on this
        // for the dropped paths.
        if (!items.empty()) s->GetParams().SetParameter("ItemsToCompress", items);
        // Buttons are refreshed after the items change so that Finish reflects the new list before
        // it is clicked.
        s->UpdateButtons();
        s->button(QWizard::FinishButton)->click();
        return true;
    };
}

// Lists the zip's entry names with `unzip -Z1`, one per line. It skips empty lines and sorts the
// names so that comparisons do not depend on the order stored in the archive.
std::vector<std::string> ZipNames(const std::string& zip) {
    RunResult r = testsupport::Run({"unzip", "-Z1", zip});
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        if (end > start) out.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Source tree (all files dated 2020):
//   a.txt  setup.exe  docs/readme.txt  docs/sub/deep.txt  src/main.c
class Commands : public WindowTest {
protected:
    // Each test gets a fresh tree in its own temporary folder. The sizes are 1536, 8, 8, 300 and
    // 25 bytes, which total 1877, the size the properties test expects.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_work = m_dir.path().toStdString();
        m_root = m_work + "/in";
        WriteFile(m_root + "/a.txt", std::string(1536, 'a'));
        WriteFile(m_root + "/setup.exe", "MZ setup");
        WriteFile(m_root + "/docs/readme.txt", "read me\n");
        WriteFile(m_root + "/docs/sub/deep.txt", std::string(300, 'd'));
        WriteFile(m_root + "/src/main.c", "int main() { return 0; }\n");
        // Gives every file and folder under the tree the same fixed time, so archives made from it
        // carry known dates.
        ASSERT_EQ(Shell("find '" + m_root + "' -exec touch -d '2020-01-02 03:04:05' {} +"), 0);
        m_temp = m_work + "/temp";
        MakeDirs(m_temp);
        // The profile values are written before the app is started. TempDir is the folder the
        // viewed and installed copies go to. PromptDel 1 makes deleting ask first, and View/Tree 1
        // picks the tree view.
        WY_WriteProfileString("ST", "TempDir", m_temp);
        WY_WriteProfileInt("ST", "PromptDel", 1);
        WY_WriteProfileInt("View", "Tree", 1);
        StartApp();
    }
    void TearDown() override {
        // The app goes first, then the profile keys the tests may have written, so the next test
        // does not inherit a viewer or macro folder.
        m_app.reset();
        for (const char* key : {"TempDir", "DefV", "Viewer0", "Viewer1", "Viewer2", "nViewers"})
            WY_DeleteProfileValue("ST", key);
        WY_DeleteProfileValue("Viewers", "ViewerType");
        WY_DeleteProfileValue("Viewers", "SelViewer");
        WY_DeleteProfileValue("Macro", "MacroFolder");
    }

    // Selects whole rows whose name column matches any of `names`, after clearing the old
    // selection. Names not in the current listing are ignored.
    void Select(const QStringList& names) {
        View()->Selection()->clearSelection();
        for (int r = 0; r < Model()->Count(); ++r)
            if (names.contains(Model()->data(Model()->index(r, COL_NAME), Qt::DisplayRole).toString())) {
                View()->Selection()->setCurrentIndex(Model()->index(r, 0), QItemSelectionModel::Select |
                                                                               QItemSelectionModel::Rows);
            }
        // Lets the selection signals be delivered before UpdateActions reads the selection.
        QCoreApplication::processEvents();
        Frame()->UpdateActions();
    }
    bool Enabled(int id) {
        // Refreshes the action states first, so the result follows the current document and
        // selection rather than the last refresh.
        Frame()->UpdateActions();
        return Frame()->Action(id)->isEnabled();
    }
    // zip -r of the source tree; "-D" leaves the folder entries out.
    std::string MakeZip(const std::string& name, const std::string& options = "-D") {
        // Runs from the source folder so that entry names are relative, such as `docs/readme.txt`.
        // Passing other `options` replaces the default "-D".
        std::string zip = m_work + "/" + name;
        EXPECT_EQ(Shell("cd '" + m_root + "' && zip -q -r " + options + " '" + zip + "' a.txt setup.exe docs src"), 0);
        return zip;
    }
    std::string MakeTar(const std::string& name, const std::string& flags = "cf") {
        // `flags` is given straight to tar. "cf" makes a plain tar and "czf" a gzipped one.
        std::string tar = m_work + "/" + name;
        EXPECT_EQ(Shell("cd '" + m_root + "' && tar " + flags + " '" + tar + "' a.txt setup.exe docs src"), 0);
        return tar;
    }
    std::string m_work, m_root, m_temp;
};

}  // namespace

// ---------------------------------------------------------------------------
// Enabling.

TEST_F(Commands, EveryCommandIsEnabledByTheArchiveAndTheSelection) {
    const std::string zip = MakeZip("e.zip"), tar = MakeTar("e.tar");
    const std::string rar = m_work + "/e.rar";
    // The rar archive is copied from a fixture into the work folder.
    WriteFile(rar, ReadFile(Fixture("rar/rarfile/rar3-subdirs.rar")));
    // Always available, with or without an archive.
    for (int id : {ID_NEW_ARCHIVE, ID_COMP_WIZARD, ID_ZIP_BUTTON, ID_EXT_WIZARD, ID_UNZIP_BUTTON, ID_EXT_SEVERAL,
                   ID_RECORD_MACRO, ID_OPEN})
        EXPECT_TRUE(Enabled(id)) << id;
    // These commands all need an open archive, so they are disabled before one is opened.
    for (int id : {ID_ADD, ID_EXTRACT, ID_DELETE_FILES, ID_PROPERTIES, ID_VIEW_EDIT, ID_INSTALL, ID_UPDATE,
                   ID_COPY_ARCHIVE, ID_MOVE_ARCHIVE, ID_DELETE_ARCHIVE, ID_SEND_MAIL, ID_CONVERT})
        EXPECT_FALSE(Enabled(id)) << id;

    // What each type allows. A zip permits add, delete, test and install. A tar permits test and
    // install but not add or delete. A rar permits only test.
    const struct {
        std::string path;
        bool add, del, test, install;
    } cases[] = {
        {zip, true, true, true, true},
        {tar, false, false, true, true},
        {rar, false, false, true, false},
    };
    // Each archive is opened in turn in the same window, replacing the previous one.
    for (const auto& c : cases) {
        ASSERT_TRUE(Doc()->OpenArchive(c.path)) << c.path;
        View()->Selection()->clearSelection();
        Frame()->UpdateActions();
        EXPECT_EQ(Enabled(ID_ADD), c.add) << c.path;
        EXPECT_EQ(Enabled(ID_TEST), c.test) << c.path;
        EXPECT_EQ(Enabled(ID_INSTALL), c.install) << c.path;
        EXPECT_FALSE(Enabled(ID_DELETE_FILES)) << "nothing selected " << c.path;
        EXPECT_FALSE(Enabled(ID_VIEW_EDIT)) << c.path;
        EXPECT_FALSE(Enabled(ID_UPDATE)) << "nothing viewed " << c.path;
        for (int id : {ID_EXTRACT, ID_PROPERTIES, ID_COPY_ARCHIVE, ID_MOVE_ARCHIVE, ID_DELETE_ARCHIVE, ID_SEND_MAIL})
            EXPECT_TRUE(Enabled(id)) << id << " " << c.path;
        // A file selected.
        Frame()->Execute(ID_FOLDERS);  // flat: every row is a file
        // Selects the first row, which in the flat listing is a file, so the Delete and View
        // commands can be checked against a file.
        View()->Selection()->setCurrentIndex(Model()->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        EXPECT_EQ(Enabled(ID_DELETE_FILES), c.del) << c.path;
        EXPECT_TRUE(Enabled(ID_VIEW_EDIT)) << c.path;
        // Switches back to the tree listing so the next archive starts in the same view.
        Frame()->Execute(ID_FOLDERS);
    }
}

// ---------------------------------------------------------------------------
// Extracting and adding.

TEST_F(Commands, ExtractTakesTheSelectedFilesAndFolders) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("x.zip")));
    Select({"docs", "a.txt"});
    const std::string out = m_work + "/out";
    bool ran = false;
    // Only the first extraction wizard is handled, because `ran` guards against a second one.
    ModalAnswers answers([&](QWidget* w) {
        auto* s = qobject_cast<CVOExtWizSheet*>(w);
        if (!s || ran) return false;
        ran = true;
        EXPECT_EQ(s->GetParams().GetDWordParameter("Wizard"), 0u);
        EXPECT_EQ(s->page(CVOExtWizSheet::kArchive), nullptr) << "the open archive is the one";
        // Clicks Next at most four times, so a destination page that never comes cannot loop
        // forever.
        for (int i = 0; i < 4 && s->currentId() != CVOExtWizSheet::kDestination; ++i)
            s->button(QWizard::NextButton)->click();
        // Sets the destination folder in the wizard's combo box with id 11050, then moves on to
        // the items page.
        Ctl<QComboBox>(s, 11050)->setEditText(QString::fromStdString(out));
        s->button(QWizard::NextButton)->click();
        EXPECT_EQ(s->currentId(), CVOExtWizSheet::kItems);
        EXPECT_TRUE(Ctl<QRadioButton>(s, 11057)->isChecked()) << "the selection is what is extracted";
        s->button(QWizard::FinishButton)->click();
        return true;
    });
    Frame()->Execute(ID_EXTRACT);
    EXPECT_TRUE(ran);
    // The selected file and the whole selected folder, down to docs/sub, are extracted. The other
    // top-level items are not.
    EXPECT_EQ(ReadFile(out + "/a.txt"), std::string(1536, 'a'));
    EXPECT_TRUE(Exists(out + "/docs/sub/deep.txt"));
    EXPECT_FALSE(Exists(out + "/src/main.c"));
    EXPECT_FALSE(Exists(out + "/setup.exe"));
    // The document's feedback is expected to head the chain again, with nothing linked after it,
    // once extraction ends.
    EXPECT_EQ(Doc()->Archive()->GetFeedback()->next, nullptr) << "the document's feedback heads the chain again";
}

TEST_F(Commands, AddingToAZipListsItAgainInTheSameFolder) {
    const std::string zip = MakeZip("add.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    // Adding is started from a subfolder to check that the window comes back to it afterwards.
    Doc()->GoToFolder("docs/sub");
    WriteFile(m_work + "/new/extra.txt", "extra\n");
    {
        // The scope ends the answers before the checks, so no later modal is answered by this
        // handler.
        ModalAnswers answers(FinishCompWizard({m_work + "/new/extra.txt"}));
        Frame()->Execute(ID_ADD);
    }
    EXPECT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs/sub");
    // Six entries: the five from the source tree plus extra.txt.
    EXPECT_EQ(Doc()->FlatList().size(), 6u);
    std::vector<std::string> names = ZipNames(zip);
    // The new file is stored by name alone, relative to its own folder, and not under docs/sub,
    // the folder the window was showing.
    EXPECT_EQ(std::count(names.begin(), names.end(), "extra.txt"), 1) << testing::PrintToString(names);
}

TEST_F(Commands, NewArchiveBecomesTheDocument) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar("old.tar")));
    const std::string made = m_work + "/made.zip";
    bool ran = false;
    // Drives the new-archive wizard page by page. The loop stops at the items page or after eight
    // pages.
    ModalAnswers answers([&](QWidget* w) {
        auto* s = qobject_cast<CWYCompWizSheet*>(w);
        if (!s || ran) return false;
        ran = true;
        EXPECT_EQ(s->GetArchive(), nullptr) << "a new archive, not the open one";
        // The new archive is placed in the work folder. The name typed on the kNew page then makes
        // it m_work/made.zip.
        s->GetParams().SetParameter("NewArchiveLocation", m_work);
        for (int i = 0; i < 8; ++i) {
            if (s->currentId() == CWYCompWizSheet::kNew) Ctl<QLineEdit>(s, 11408)->setText("made.zip");
            if (s->currentId() == CWYCompWizSheet::kItems) {
                auto* list = s->currentPage()->findChild<CWYCheckFileList*>();
                // Points the check list at the source tree and ticks only a.txt, so the new
                // archive holds that one file.
                list->SetFolder(QString::fromStdString(m_root));
                list->SetTicked(QString::fromStdString(m_root + "/a.txt"), true);
                s->UpdateButtons();
                s->button(QWizard::FinishButton)->click();
                break;
            }
            s->button(QWizard::NextButton)->click();
        }
        return true;
    });
    Frame()->Execute(ID_NEW_ARCHIVE);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(Exists(made));
    EXPECT_EQ(Doc()->PathName(), made);
    EXPECT_EQ(Names(), QStringList({"a.txt"}));
    // The new archive also heads the recent-files list.
    EXPECT_EQ(m_app->RecentFiles().front(), made);
}

// ---------------------------------------------------------------------------
// Dropping files on the window.

TEST_F(Commands, DroppedFilesOpenOrAddAsTheirKindAsks) {
    const std::string zip = MakeZip("drop.zip");
    // Sends a drag-enter and then a drop straight to the frame, with file URLs, and expects each
    // to be accepted. The events only refer to the mime data, so it is deleted after both have
    // been sent.
    auto drop = [this](const std::vector<std::string>& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data->setUrls(urls);
        QPoint at(20, 60);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Frame(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Frame(), &dropEvent);
        EXPECT_TRUE(dropEvent.isAccepted());
        // Gives the drop's follow-up work a moment to run before the data is freed.
        QTest::qWait(50);
        delete data;
    };
    // One archive: opened.
    drop({zip});
    // Dropping a single archive opens it as the document.
    ASSERT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Doc()->PathName(), zip);

    // Files on an open zip: the wizard adds them relative to their folder.
    std::string baseDir;
    // The wizard's own BaseDir and FolderInfo are captured, while its items are left as the drop
    // set them.
    unsigned long folderInfo = 0;
    {
        ModalAnswers answers(FinishCompWizard({}, nullptr, &baseDir, &folderInfo));
        drop({m_root + "/docs/readme.txt", m_root + "/docs/sub"});
        // Seven entries: the original five plus readme.txt and sub/deep.txt. Both are stored
        // relative to docs, so they do not collide with docs/readme.txt.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Doc()->FlatList().size() == 7; }, 20000));
    }
    // The base folder is docs, the folder that holds both dropped paths.
    EXPECT_EQ(baseDir, m_root + "/docs");
    EXPECT_EQ(folderInfo, 2u);
    std::vector<std::string> names = ZipNames(zip);
    EXPECT_EQ(std::count(names.begin(), names.end(), "readme.txt"), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "sub/deep.txt"), 1) << testing::PrintToString(names);
    // Dropped paths are not remembered as the wizard's settings.
    EXPECT_NE(WY_GetProfileString("Compression Wizard", "BaseDir", ""), m_root + "/docs");

    // A self-extracting program is added like any file, not opened.
    const std::string exe = m_work + "/tool.exe";
    // The .exe is a byte copy of the zip. Dropping it shows the compression wizard rather than
    // opening it, and the wizard is cancelled.
    ASSERT_EQ(Shell("cp '" + zip + "' '" + exe + "'"), 0);
    bool wizard = false;
    {
        ModalAnswers answers([&](QWidget* w) {
            auto* s = qobject_cast<CWYCompWizSheet*>(w);
            if (!s) return false;
            wizard = true;
            s->reject();
            return true;
        });
        drop({exe});
        EXPECT_TRUE(QTest::qWaitFor([&] { return wizard; }, 5000));
    }
    EXPECT_TRUE(wizard);
    // The open archive is still the zip, so the .exe was not opened.
    EXPECT_EQ(Doc()->PathName(), zip);

    // Files on a rar: refused, nothing changes.
    const std::string rar = m_work + "/r.rar";
    // A rar cannot take added files. Dropping a file on it only shows message 5058, and the
    // archive's bytes stay the same.
    WriteFile(rar, ReadFile(Fixture("rar/rarfile/rar3-subdirs.rar")));
    ASSERT_TRUE(Doc()->OpenArchive(rar));
    const std::string before = ReadFile(rar);
    // An answers object without handlers just records the messages shown.
    ModalAnswers answers;
    drop({m_root + "/a.txt"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.messages.isEmpty(); }, 5000));
    EXPECT_EQ(answers.messages, QStringList({AppQ(5058)}));
    EXPECT_EQ(ReadFile(rar), before);
}

// ---------------------------------------------------------------------------
// Deleting items.

TEST_F(Commands, DeletingAsksFirstAndReturnsToTheDeepestFolderLeft) {
    // The first deletion is refused. The second is confirmed and removes the only file in
    // docs/sub.
    const std::string zip = MakeZip("del.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    Doc()->GoToFolder("docs/sub");
    Select({"deep.txt"});
    ASSERT_TRUE(Enabled(ID_DELETE_FILES));
    {
        ModalAnswers refuse;  // No to 5048
        Frame()->Execute(ID_DELETE_FILES);
        EXPECT_EQ(refuse.messages, QStringList({AppQ(5048)}));
    }
    // The refusal leaves all five entries in place.
    EXPECT_EQ(ZipNames(zip).size(), 5u);
    int asked = 0;
    {
        ModalAnswers yes(Reply(AppQ(5048), WY_IDYES, &asked));
        Frame()->Execute(ID_DELETE_FILES);
    }
    EXPECT_EQ(asked, 1);
    // The remaining names are sorted, as ZipNames returns them.
    EXPECT_EQ(ZipNames(zip),
              (std::vector<std::string>{"a.txt", "docs/readme.txt", "setup.exe", "src/main.c"}));
    // docs/sub is gone with its only file: the window shows docs.
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");
    EXPECT_EQ(Names(), QStringList({"readme.txt"}));

    // Without the prompt, a folder and a file go at once.
    WY_WriteProfileInt("ST", "PromptDel", 0);
    // Goes back to the archive's root and shows it before selecting top-level items.
    Doc()->GoToFolder(std::string());
    Doc()->ShowFolder(Doc()->Root());
    Select({"src", "a.txt"});
    ModalAnswers none;
    Frame()->Execute(ID_DELETE_FILES);
    // With PromptDel 0 no message of any kind is expected.
    EXPECT_TRUE(none.messages.isEmpty()) << none.messages.join("|").toStdString();
    // Deleting the src folder takes src/main.c with it.
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"docs/readme.txt", "setup.exe"}));
    EXPECT_EQ(Names(), QStringList({"docs", "setup.exe"}));
}

// ---------------------------------------------------------------------------
// Properties.

TEST(PropertiesRatio, RoundsHalfUpAndShowsUnknowns) {
    // RatioText shows the saving as one minus packed over size, rounded half up and padded to two
    // digits. For example, 925 of 1000 is 7.5%, shown as "08%", and 930 is 7%, shown as "07%". 0/0
    // gives "00%", a larger packed size goes negative, and any unknown size gives "?".
    const struct { std::uint64_t size, packed; const char* text; } cases[] = {
        {1000, 250, "75%"}, {1000, 925, "08%"}, {1000, 930, "07%"}, {0, 0, "00%"},
        {100, 150, "-50%"}, {WY_SIZE_UNKNOWN, 5, "?"}, {5, WY_SIZE_UNKNOWN, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPropertiesPage1::RatioText(c.size, c.packed).toStdString(), c.text) << c.size << "/" << c.packed;
}

// The properties dialog is found by its object name dlg5000. Its controls are then found by
// numeric id.
TEST_F(Commands, PropertiesEditTheZipCommentAndOnlyShowTheTarOne) {
    const std::string zip = MakeZip("c.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    Doc()->GoToFolder("docs");
    bool shown = false;
    {
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() != "dlg5000") return false;
            shown = true;
            EXPECT_EQ(Ctl<QLabel>(w, 4012)->text(), "c.zip");
            EXPECT_EQ(Ctl<QLabel>(w, 4007)->text().toStdString(), m_work);
            // The total size is the sum of the five files, 1877, formatted with the current
            // locale's digit grouping.
            EXPECT_EQ(Ctl<QLabel>(w, 4009)->text(), QLocale().toString(1536 + 8 + 8 + 300 + 25));
            auto* comment = Ctl<QPlainTextEdit>(w, 4004);
            EXPECT_FALSE(comment->isReadOnly());
            comment->setPlainText("Release 2");
            // Button id 1 is OK, which writes the edited comment into the zip.
            Ctl<QPushButton>(w, 1)->click();
            return true;
        });
        Frame()->Execute(ID_PROPERTIES);
    }
    ASSERT_TRUE(shown);
    // The new comment is seen both in the document's root item and in the file itself through
    // `unzip -z`.
    EXPECT_EQ(Doc()->Root()->item->comment, "Release 2");
    EXPECT_NE(testsupport::Run({"unzip", "-z", zip}).out.find("Release 2"), std::string::npos);
    // Rewriting the comment keeps the window in the docs folder.
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");

    // A tar stores no comment: the box is read-only and OK writes nothing.
    const std::string tar = MakeTar("c.tar");
    // The tar's bytes are read before opening it, to prove that OK on its properties writes
    // nothing.
    const std::string before = ReadFile(tar);
    ASSERT_TRUE(Doc()->OpenArchive(tar));
    shown = false;
    {
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() != "dlg5000") return false;
            shown = true;
            EXPECT_TRUE(Ctl<QPlainTextEdit>(w, 4004)->isReadOnly());
            Ctl<QPushButton>(w, 1)->click();
            return true;
        });
        Frame()->Execute(ID_PROPERTIES);
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(ReadFile(tar), before);
}

// ---------------------------------------------------------------------------
// Viewing, editing and updating.

namespace {
// How long a viewer or other child program may take to start and write
// what it records, on a machine busy with other tests.
constexpr int kChildMs = 30000;

// A viewer that records its arguments, one per line, and (with `edit`)
// appends a line to the file it was given.
std::string WriteViewer(const std::string& folder, const std::string& name, const std::string& log, bool edit) {
    // Each argument the viewer gets is appended to `log` on its own line. With `edit` set, it
    // waits one second and then appends "edited" to the file named by its first argument.
    std::string path = folder + "/" + name;
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n";
    if (edit) script += "sleep 1; printf 'edited\\n' >> \"$1\"\n";
    WriteFile(path, script);
    Shell("chmod +x '" + path + "'");
    return path;
}

// Splits text on newlines. Unlike ZipNames it keeps empty lines and the original order, and a
// final newline adds no empty line. For example, "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
}  // namespace

TEST_F(Commands, AnEditedFileIsOfferedBackAndUpdated) {
    const std::string zip = MakeZip("v.zip");
    const std::string log = m_work + "/viewer.log";
    // One listed viewer, the editing script.
    WY_WriteProfileString("ST", "Viewer0", WriteViewer(m_work, "viewer", log, true));
    WY_WriteProfileInt("ST", "nViewers", 1);
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    Doc()->GoToFolder("docs");
    Select({"readme.txt"});
    ASSERT_TRUE(Enabled(ID_VIEW_EDIT));

    QStringList offered;
    // At the viewer choice the third entry, index 2, is chosen and OK is pressed. At dlg16006 the
    // offered file names are recorded and accepted with OK.
    ModalAnswers answers([&](QWidget* w) {
        if (auto* dlg = qobject_cast<CSelViewerDlg*>(w)) {
            Ctl<QComboBox>(dlg, 4070)->setCurrentIndex(2);
            Ctl<QPushButton>(dlg, 1)->click();
            return true;
        }
        if (w->objectName() != "dlg16006") return false;
        auto* list = Ctl<QListWidget>(w, 4056);
        for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
        Ctl<QPushButton>(w, 1)->click();
        return true;
    });
    Frame()->Execute(ID_VIEW_EDIT);
    // The viewed copy keeps its path inside the archive, under the program's temporary folder.
    const std::string temp = ProgramTemp() + "/docs/readme.txt";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(log); }, kChildMs));
    EXPECT_EQ(Lines(ReadFile(log)), std::vector<std::string>{temp}) << "the file is the viewer's one argument";
    // Update becomes available once a file is being viewed.
    EXPECT_TRUE(Enabled(ID_UPDATE));
    // The viewer saves; the window offers the file back and updates the zip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offered.isEmpty(); }, kChildMs));
    EXPECT_EQ(offered, QStringList({"docs/readme.txt"}));
    // Waits until the zip itself holds the viewer's edit, since the update follows the viewer's
    // write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::Run({"unzip", "-p", zip, "docs/readme.txt"}).out ==
                                             "read me\nedited\n"; }, kChildMs));
    EXPECT_TRUE(Doc()->IsOpen());
    EXPECT_EQ(Doc()->CurrentFolderPath(), "docs");
    EXPECT_EQ(ZipNames(zip).size(), 5u);
    // The viewer type chosen in the dialog is saved to the profile.
    EXPECT_EQ(WY_GetProfileInt("Viewers", "ViewerType", -1), 2);
    // The viewed files are removed when the window goes.
    m_app.reset();
    // Closing the app removes the viewed copy.
    EXPECT_FALSE(Exists(temp));
}

TEST_F(Commands, UpdateSaysWhenNothingChangedAndSkipsDeletedFiles) {
    const std::string zip = MakeZip("u.zip");
    const std::string log = m_work + "/viewer.log";
    // DefV names the viewer used by ViewFiles(-2).
    WY_WriteProfileString("ST", "DefV", WriteViewer(m_work, "looker", log, false));
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    Frame()->Execute(ID_FOLDERS);
    Select({"a.txt", "main.c"});
    Doc()->ViewFiles(-2);
    // Waits until the viewer has logged both file paths.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(ReadFile(log)).size() == 2; }, kChildMs));
    {
        ModalAnswers answers;
        Frame()->Execute(ID_UPDATE);
        // With no copy changed, Update only shows message 5055.
        EXPECT_EQ(answers.messages, QStringList({AppQ(5055)}));
    }
    // One file edited, the other deleted by the user: only the first is offered.
    WriteFile(ProgramTemp() + "/a.txt", "changed");
    // main.c's viewed copy is removed, so only a.txt, which changed, is offered.
    std::remove((ProgramTemp() + "/src/main.c").c_str());
    QStringList offered;
    {
        ModalAnswers answers([&](QWidget* w) {
            if (w->objectName() != "dlg16006") return false;
            auto* list = Ctl<QListWidget>(w, 4056);
            for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
            // Button id 2 cancels the offer, so the zip keeps the original a.txt.
            Ctl<QPushButton>(w, 2)->click();
            return true;
        });
        Frame()->Execute(ID_UPDATE);
    }
    EXPECT_EQ(offered, QStringList({"a.txt"}));
    EXPECT_EQ(testsupport::Run({"unzip", "-p", zip, "a.txt"}).out, std::string(1536, 'a')) << "cancelled: unchanged";

    // A type that cannot add says so.
    std::remove((ProgramTemp() + "/a.txt").c_str());
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar("u.tar")));
    Frame()->Execute(ID_FOLDERS);
    Select({"a.txt"});
    Doc()->ViewFiles(-2);
    ASSERT_EQ(Doc()->ViewedItems().size(), 1u);
    ModalAnswers refuse;
    Frame()->Execute(ID_UPDATE);
    // A tar cannot take added files, so Update shows message 5053 instead.
    EXPECT_EQ(refuse.messages, QStringList({AppQ(5053)}));
}

TEST_F(Commands, AViewerThatCannotStartAsksWhetherToGoOn) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("n.zip")));
    // Viewer0 names a program that does not exist, so starting the viewer fails.
    WY_WriteProfileString("ST", "Viewer0", m_work + "/no-such-viewer");
    WY_WriteProfileInt("ST", "nViewers", 1);
    Frame()->Execute(ID_FOLDERS);
    Select({"a.txt", "main.c"});
    ModalAnswers answers;  // Cancel to 5052 stops after the first file
    Doc()->ViewFiles(0);
    // One message for two selected files: the default answer to 5052 stops after the first.
    EXPECT_EQ(answers.messages, QStringList({AppQ(5052)}));
}

TEST_F(Commands, AnArchiveInsideIsBrowsedInTheWindow) {
    // The gzipped tar lists as a single entry, which is opened as an archive inside it.
    const std::string tgz = MakeTar("outer.tgz", "czf");
    ASSERT_TRUE(Doc()->OpenArchive(tgz));
    ASSERT_EQ(Model()->Count(), 1);
    const QString inner = Names().front();
    Select({inner});
    // Activating that entry opens it in the same window, one level of nesting deep. Folders are
    // listed before files.
    View()->Activate();
    ASSERT_EQ(Doc()->NestingDepth(), 1u);
    EXPECT_EQ(Names(), QStringList({"docs", "src", "a.txt", "setup.exe"}));
    // The title chains the outer and inner names, and a folder inside them is added after a dash.
    EXPECT_EQ(Frame()->windowTitle(), "outer.tgz > " + inner + " - Corvane");
    Select({"docs"});
    View()->Activate();
    EXPECT_EQ(Frame()->windowTitle(), "outer.tgz > " + inner + " - docs - Corvane");
    EXPECT_EQ(m_app->RecentFiles().front(), tgz) << "the temporary copy is no recent file";
    // The first Up leaves docs for the inner archive's root. Up stays enabled because one more
    // step leaves the inner archive.
    Frame()->Execute(ID_UP);
    EXPECT_TRUE(Enabled(ID_UP)) << "Up leads out of the inner archive";
    Frame()->Execute(ID_UP);
    EXPECT_EQ(Doc()->NestingDepth(), 0u);
    EXPECT_EQ(Doc()->PathName(), tgz);
    EXPECT_EQ(Names(), QStringList({inner}));
    // Leaving the inner archive removes its temporary copy, and Up is then disabled at the outer
    // root.
    EXPECT_FALSE(Exists(ProgramTemp() + "/" + inner.toStdString())) << "the inner copy is removed";
    EXPECT_FALSE(Enabled(ID_UP));
}

// ---------------------------------------------------------------------------
// Installing.

TEST_F(Commands, InstallRunsTheSetupScriptInATerminalThenCleansUp) {
    // install.sh is executable and stored at the tar's top level, so it is taken as the setup
    // program.
    WriteFile(m_root + "/install.sh", "#!/bin/sh\necho installing\n");
    ASSERT_EQ(Shell("chmod 755 '" + m_root + "/install.sh'"), 0);
    const std::string tar = m_work + "/sw.tar";
    ASSERT_EQ(Shell("cd '" + m_root + "' && tar cf '" + tar + "' install.sh docs"), 0);
    const std::string bin = m_work + "/bin", log = m_work + "/term.log";
    MakeDirs(bin);
    WriteStandInProgram(bin, "x-terminal-emulator", log);
    ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    ASSERT_TRUE(Doc()->OpenArchive(tar));
    EXPECT_EQ(Doc()->SetupProgram(), "install.sh");
    ASSERT_TRUE(Enabled(ID_INSTALL));
    int asked = 0;
    QStringList told;
    ModalAnswers answers([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return false;
        if (box->text() == AppFormat(5050, {"install.sh"})) {
            ++asked;
            Ctl<QAbstractButton>(box, WY_IDOK)->click();
            return true;
        }
        told << box->text();
        // The program has been started by now.
        EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(log) && ReadFile(log).find("end") != std::string::npos; },
                                    kChildMs));
        Ctl<QAbstractButton>(box, WY_IDOK)->click();
        return true;
    });
    Frame()->Execute(ID_INSTALL);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(told, QStringList({AppFormat(5051, {"install.sh"})}));
    std::vector<StandInRun> runs = ReadStandInLog(log);
    ASSERT_EQ(runs.size(), 1u);
    // The terminal is called with -e and the extracted script's path in the program's temporary
    // folder.
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-e", ProgramTemp() + "/install.sh"}));
    // Both the script and the rest of the extracted tree are removed after the closing message.
    EXPECT_FALSE(Exists(ProgramTemp() + "/install.sh"));
    EXPECT_FALSE(Exists(ProgramTemp() + "/docs"));

    // A script without the executable bit is no setup program.
    ASSERT_EQ(Shell("chmod 644 '" + m_root + "/install.sh'"), 0);
    // The same tar rebuilt with a non-executable script no longer enables Install.
    ASSERT_EQ(Shell("cd '" + m_root + "' && tar cf '" + tar + "' install.sh docs"), 0);
    ASSERT_TRUE(Doc()->OpenArchive(tar));
    EXPECT_FALSE(Enabled(ID_INSTALL));
}

// ---------------------------------------------------------------------------
// The archive file itself.

TEST_F(Commands, CopyOpensTheCopyAndMoveFollowsTheFile) {
    const std::string zip = MakeZip("orig.zip");
    const std::string bytes = ReadFile(zip);
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    const std::string copy = m_work + "/copy.zip";
    int dialogs = 0;
    {
        // Copy asks for one file and shows no message. The copy then becomes the open document,
        // and the title follows it.
        ModalAnswers answers(ChooseFile(copy, &dialogs));
        Frame()->Execute(ID_COPY_ARCHIVE);
        EXPECT_TRUE(answers.messages.isEmpty());
    }
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(ReadFile(copy), bytes);
    EXPECT_EQ(Doc()->PathName(), copy);
    EXPECT_EQ(Frame()->windowTitle(), "copy.zip - Corvane");

    // Copying an archive onto itself is refused and leaves it whole.
    {
        // Choosing the open archive's own path shows 5038, and the file's bytes stay whole.
        ModalAnswers answers(ChooseFile(copy));
        Frame()->Execute(ID_COPY_ARCHIVE);
        EXPECT_EQ(answers.messages, QStringList({AppQ(5038)}));
    }
    EXPECT_EQ(ReadFile(copy), bytes);

    const std::string moved = m_work + "/sub/moved.zip";
    MakeDirs(m_work + "/sub");
    {
        // Move takes the open copy to a subfolder. The document follows it, and the first zip is
        // untouched.
        ModalAnswers answers(ChooseFile(moved));
        Frame()->Execute(ID_MOVE_ARCHIVE);
    }
    EXPECT_FALSE(Exists(copy));
    EXPECT_EQ(ReadFile(moved), bytes);
    EXPECT_EQ(Doc()->PathName(), moved);
    EXPECT_TRUE(Exists(zip));
}

TEST_F(Commands, DeletingTheArchiveMovesItToTheTrash) {
    const std::string zip = MakeZip("bin.zip");
    // HOME and XDG_DATA_HOME point into the work folder, so the trash is made under
    // m_work/data/Trash with its files and info folders.
    ScopedEnv home("HOME", m_work.c_str());
    ScopedEnv data("XDG_DATA_HOME", (m_work + "/data").c_str());
    MakeDirs(m_work + "/data");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    {
        ModalAnswers refuse;  // No to 5056
        // The default answer to 5056 refuses, so the archive stays.
        Frame()->Execute(ID_DELETE_ARCHIVE);
        EXPECT_EQ(refuse.messages, QStringList({AppQ(5056)}));
    }
    EXPECT_TRUE(Exists(zip));
    {
        ModalAnswers yes(Reply(AppQ(5056), WY_IDYES));
        Frame()->Execute(ID_DELETE_ARCHIVE);
        // Confirming shows no further message. The file goes to the trash and the document is
        // closed.
        EXPECT_TRUE(yes.messages.isEmpty()) << "no word about deleting for good";
    }
    EXPECT_FALSE(Exists(zip));
    EXPECT_FALSE(Doc()->IsOpen());
    EXPECT_TRUE(Exists(m_work + "/data/Trash/files/bin.zip"));
    EXPECT_TRUE(Exists(m_work + "/data/Trash/info/bin.zip.trashinfo"));
}

TEST_F(Commands, MailAttachesTheArchiveOrSaysWhyItCannot) {
    const std::string zip = MakeZip("mail.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    const std::string bin = m_work + "/bin", log = m_work + "/mail.log";
    MakeDirs(bin);
    WriteStandInProgram(bin, "xdg-email", log);
    {
        ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
        ModalAnswers answers;
        Frame()->Execute(ID_SEND_MAIL);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadStandInLog(log).size() == 1; }, kChildMs));
        // Gives a late message a moment to appear before checking that none was shown.
        QTest::qWait(100);
        EXPECT_TRUE(answers.messages.isEmpty());
        EXPECT_EQ(ReadStandInLog(log)[0].args, (std::vector<std::string>{"--attach", zip}));
    }
    // No xdg-email at all.
    const std::string empty = m_work + "/empty";
    MakeDirs(empty);
    // With only an empty folder on PATH no mail program can be found, so message 5401 names the
    // archive, and the archive remains.
    ScopedEnv path("PATH", empty.c_str());
    ModalAnswers answers;
    Frame()->Execute(ID_SEND_MAIL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.messages.isEmpty(); }, kChildMs));
    EXPECT_EQ(answers.messages, QStringList({AppFormat(5401, {zip})}));
    EXPECT_TRUE(Exists(zip));
}

// ---------------------------------------------------------------------------
// Macros.

TEST_F(Commands, RecordingAZippingMacroWritesTheWizardsParameters) {
    const std::string zip = MakeZip("m.zip");
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    const std::string macro = m_work + "/task.qom";
    bool named = false;
    ModalAnswers answers([&](QWidget* w) {
        // The name dialog is answered once. It must start with the default folder joined to the
        // default file name, which QDir joins with a single slash even when the folder is the
        // root.
        if (w->objectName() == "dlg16025" && !named) {
            named = true;
            // The folder may be the root itself (no home): one slash then.
            EXPECT_EQ(Ctl<QLineEdit>(w, 4106)->text(),
                      QDir(QString::fromStdString(CRecordMacroDlg::DefaultFolder())).filePath(AppQ(61450)));
            Ctl<QLineEdit>(w, 4106)->setText(QString::fromStdString(macro));
            Ctl<QPushButton>(w, 1)->click();
            return true;
        }
        // Every other widget goes to a compression wizard handler that adds readme.txt.
        return FinishCompWizard({m_root + "/docs/readme.txt"})(w);
    });
    Frame()->Execute(ID_RECORD_MACRO);
    ASSERT_TRUE(named);
    // The folder of the chosen macro path is saved as the macro folder.
    EXPECT_EQ(WY_GetProfileString("Macro", "MacroFolder", ""), m_work);
    CVOParameters read;
    unsigned long version = 0;
    // Loading returns 1, and the macro holds the open archive and the item the wizard was given.
    ASSERT_EQ(read.FileLoadParameters(macro, version), 1);
    EXPECT_EQ(version, 650u);
    EXPECT_EQ(read.GetStringParameter("Archive"), zip);
    std::vector<std::string> items;
    read.GetStringArrayParameter("ItemsToCompress", items);
    EXPECT_EQ(items, std::vector<std::string>{m_root + "/docs/readme.txt"});
    EXPECT_FALSE(Doc()->IsOpen()) << "recording closes the archive";
}

TEST_F(Commands, MacroDialogKeepsAnExistingFileUnlessReplacing) {
    const std::string macro = m_work + "/old.qom";
    WriteFile(macro, "old");
    // The dialog is shown without being run modally, so accept() can be called directly and its
    // refusals checked.
    CRecordMacroDlg dlg(Frame());
    dlg.show();
    dlg.NameEdit()->setText(QString::fromStdString(macro));
    {
        ModalAnswers no;  // No to 61454
        // accept() finds an existing file and asks 61454. The default answer refuses, so the
        // dialog stays open with result 0 and the file keeps its content.
        dlg.accept();
        EXPECT_EQ(no.messages, QStringList({AppQ(61454)}));
    }
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.NameEdit()->text().toStdString(), macro);
    EXPECT_EQ(ReadFile(macro), "old");
    // A name that cannot be created.
    dlg.NameEdit()->setText(QString::fromStdString(m_work + "/missing/dir/x.qom"));
    {
        ModalAnswers ok;
        dlg.accept();
        EXPECT_EQ(ok.messages, QStringList({AppQ(61452)}));
    }
    EXPECT_TRUE(dlg.isVisible());
    {
        // Answering Yes to 61454 lets the dialog accept.
        ModalAnswers yes(Reply(AppQ(61454), WY_IDYES));
        dlg.NameEdit()->setText(QString::fromStdString(macro));
        dlg.accept();
    }
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------------------
// The viewer choice.

TEST_F(Commands, ViewerChoiceNamesTheSettingBehindTheSortedEntry) {
    // Three viewer settings, the second one empty. The list shows only the two non-empty ones,
    // sorted, with alpha first.
    WY_WriteProfileInt("ST", "nViewers", 3);
    WY_WriteProfileString("ST", "Viewer0", "/usr/bin/zeta");
    WY_WriteProfileString("ST", "Viewer1", "");
    WY_WriteProfileString("ST", "Viewer2", "/usr/bin/alpha");
    // Type 0 gives -1 and type 1 gives -2. Type 2 gives the index of the setting behind the chosen
    // row: row 0 is alpha, which is Viewer2, so 2, and row 1 is zeta, which is Viewer0, so 0.
    const struct { int type; int row; int result; } cases[] = {
        {0, 0, -1}, {1, 0, -2}, {2, 0, 2}, {2, 1, 0},
    };
    for (const auto& c : cases) {
        CSelViewerDlg dlg(Frame());
        auto* list = Ctl<QListWidget>(&dlg, 4071);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "/usr/bin/alpha");
        Ctl<QComboBox>(&dlg, 4070)->setCurrentIndex(c.type);
        // The list is enabled only for the third type.
        EXPECT_EQ(list->isEnabled(), c.type == 2);
        list->setCurrentRow(c.row);
        dlg.accept();
        EXPECT_EQ(dlg.Viewer(), c.result) << c.type << "/" << c.row;
    }
    // The last accepted row, 1, is saved as the selected viewer.
    EXPECT_EQ(WY_GetProfileInt("Viewers", "SelViewer", -1), 1);
    // No viewers listed: the third choice gives the associated program.
    WY_WriteProfileInt("ST", "nViewers", 0);
    CSelViewerDlg dlg(Frame());
    // The type chosen last, 2, is shown again when the dialog reopens.
    EXPECT_EQ(Ctl<QComboBox>(&dlg, 4070)->currentIndex(), 2) << "the choice is remembered";
    dlg.accept();
    EXPECT_EQ(dlg.Viewer(), -1);
}

TEST_F(Commands, ConfigureViewersOpensTheLocationsPageAndReadsTheListAgain) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeZip("cfg.zip")));
    Select({"a.txt"});
    int sheets = 0, entries = -1;
    // The first viewer choice opens the settings through button 4000. The handler writes one
    // viewer and cancels the sheet. The dialog is then answered again and must list that viewer,
    // after which it is cancelled with button id 2.
    ModalAnswers answers([&](QWidget* w) {
        if (auto* sheet = qobject_cast<CSettingsSheet*>(w)) {
            ++sheets;
            // The settings sheet opens on its locations tab.
            EXPECT_EQ(sheet->Tabs()->currentIndex(), CSettingsSheet::LOCATIONS);
            // What the page would write for a viewer added there.
            WY_WriteProfileInt("ST", "nViewers", 1);
            WY_WriteProfileString("ST", "Viewer0", "/usr/bin/true");
            sheet->reject();
            return true;
        }
        auto* dlg = qobject_cast<CSelViewerDlg*>(w);
        if (!dlg) return false;
        if (sheets == 0) {
            // Clicked from the event loop: the settings dialog runs its own.
            QTimer::singleShot(0, Ctl<QPushButton>(dlg, 4000), &QPushButton::click);
            return true;
        }
        // The dialog shows one entry after the sheet closes, so the list was read again.
        entries = Ctl<QListWidget>(dlg, 4071)->count();
        Ctl<QPushButton>(dlg, 2)->click();
        return true;
    });
    Frame()->Execute(ID_VIEW_EDIT);
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(entries, 1);
    // Cancelling the viewer choice leaves nothing viewed.
    EXPECT_TRUE(Doc()->ViewedItems().empty()) << "cancelled: nothing viewed";
}
