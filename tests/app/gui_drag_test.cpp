// Dragging archive items out of the main window: the drag's data source
// driven directly with real archives (GNU tar, Info-ZIP zip), and the
// document's drag with the platform drag replaced, since the offscreen
// platform cannot run a real one.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/gui/app.h"
#include "app/gui/doc.h"
#include "app/gui/drag_source.h"
#include "app/gui/list_model.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#include "app/gui_test_support.h"
#include "core/file_utils.h"
#include "core/path.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Tests dragging items out of an opened archive, both by driving the drag's data source and drop
// source directly and by going through the document's drag with its runner replaced. The fixture
// writes a small source tree, points the profile's TempDir at its own folder and starts the app;
// tar and zip archives are then built from that tree with shell commands. Source() turns item
// names into archive indices and temp destinations the way the document does, and hands both to a
// CQODataSource. The tests check that nothing is extracted until a drop is accepted and the URLs
// are asked for, that extraction runs at most once, and that failures leave nothing behind.
// TearDown clears the drag runner so no replacement outlives its test.
const QString kUriList = QStringLiteral("text/uri-list");

// Answers every message box with its refusing button (Cancel, No, OK) while
// it lives and keeps the texts.
class RefuseMessages {
public:
    // Polls every 10 ms, so it only acts while an event loop runs, for example inside a modal
    // box's own exec.
    RefuseMessages() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Skips ticks where the modal widget is missing, is not a QMessageBox, or is already
            // hidden.
            if (!box || !box->isVisible()) return;
            texts << box->text();
            // The first of these buttons the box has is clicked, so a box with both No and Ok is
            // answered No.
            for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort,
                                                  QMessageBox::Ok})
                if (QAbstractButton* button = box->button(b)) {
                    button->click();
                    return;
                }
            // A box with none of these buttons is closed as rejected.
            box->reject();
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

// Source tree:  a.txt  b.bin  docs/readme.txt  docs/sub/deep.txt  src/main.c
class Drag : public WindowTest {
protected:
    // a.txt is 1536 bytes of 'a' and b.bin 5000 random bytes; the temp folder is set in the
    // profile before the app starts.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString() + "/in";
        WriteFile(m_root + "/a.txt", std::string(1536, 'a'));
        WriteFile(m_root + "/b.bin", RandomBytes(5000, 7));
        WriteFile(m_root + "/docs/readme.txt", "read me\n");
        WriteFile(m_root + "/docs/sub/deep.txt", std::string(300, 'd'));
        WriteFile(m_root + "/src/main.c", "int main() { return 0; }\n");
        m_temp = m_dir.path().toStdString() + "/temp";
        MakeDirs(m_temp);
        WY_WriteProfileString("ST", "TempDir", m_temp);
        StartApp();
    }
    // The app is reset before TempDir is cleared in the profile.
    void TearDown() override {
        CCorvaneDoc::SetDragRunner(nullptr);
        m_app.reset();
        WY_WriteProfileString("ST", "TempDir", "");
    }

    // Runs tar from inside m_root, so entries are stored under relative names such as
    // docs/readme.txt. A failing command is only an EXPECT, so the path is returned either way.
    std::string MakeTar() {
        std::string tar = m_dir.path().toStdString() + "/items.tar";
        EXPECT_EQ(Shell("cd '" + m_root + "' && tar cf '" + tar + "' a.txt b.bin docs src"), 0);
        return tar;
    }
    // options go before the archive name; for example "-0" stores entries without compression.
    std::string MakeZip(const std::string& options = std::string()) {
        std::string zip = m_dir.path().toStdString() + "/items.zip";
        EXPECT_EQ(Shell("cd '" + m_root + "' && zip -q -r " + options + " '" + zip + "' a.txt b.bin docs src"), 0);
        return zip;
    }

    // Joins each item's path and name with ^ and drops the leading slash, so "docs/sub/deep.txt"
    // matches. Folders are skipped. A miss records a failure and returns 0.
    unsigned long IdOf(const std::string& name) {
        for (CWYItem* item : Doc()->FlatList()) {
            CWYPath rel = CWYPath(item->path) ^ item->name;
            rel.DelHeadSlash();
            if (!item->isFolder && rel == name) return static_cast<unsigned long>(item->index);
        }
        ADD_FAILURE() << "no item " << name;
        return 0;
    }
    // A data source for the files and folders, laid out as the document does.
    std::unique_ptr<CQODataSource> Source(const std::vector<std::string>& files,
                                          const std::vector<std::string>& folders) {
        // Files are passed by index and folders by name; paths receives the destinations filled in
        // by WY_GetTempDestFileList.
        std::vector<unsigned long> ids;
        for (const std::string& f : files) ids.push_back(IdOf(f));
        std::vector<std::string> paths;
        WY_GetTempDestFileList(folders, ids, 1, Doc()->Archive(), paths);
        std::vector<CWYPath> folderPaths(folders.begin(), folders.end());
        return std::make_unique<CQODataSource>(Doc()->Archive(), paths, ids, folderPaths, Frame());
    }
    // Keeps the URLs' order, which the tests compare exactly.
    static QStringList Paths(const QList<QUrl>& urls) {
        QStringList out;
        for (const QUrl& u : urls) out << u.toLocalFile();
        return out;
    }
    // Entries in the temporary folder.
    std::vector<std::pair<std::string, std::string>> TempTree() { return TreeDigest(ProgramTemp()); }

    std::string m_root, m_temp;
};

}  // namespace

// Without SetDropAccepted, both urls() and data() come back empty and ExtractionCount stays 0.
TEST_F(Drag, NothingIsRenderedOrExtractedBeforeTheDrop) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar()));
    auto source = Source({"a.txt"}, {"docs"});
    EXPECT_EQ(source->formats(), QStringList{kUriList});
    EXPECT_TRUE(source->hasFormat(kUriList));
    EXPECT_FALSE(source->hasFormat(QStringLiteral("text/plain")));

    EXPECT_TRUE(source->urls().isEmpty());
    EXPECT_TRUE(source->data(kUriList).isEmpty());
    EXPECT_EQ(source->ExtractionCount(), 0);
    EXPECT_TRUE(TempTree().empty());
}

TEST_F(Drag, ExtractsOnceAfterTheDropAndListsFilesThenFolders) {
    struct Case {
        const char* name;
        bool zip;
    };
    // Each case opens its own archive and closes it at the end, so the next case starts fresh.
    for (const Case& c : {Case{"tar", false}, Case{"zip", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Doc()->OpenArchive(c.zip ? MakeZip() : MakeTar()));
        auto source = Source({"a.txt", "b.bin"}, {"docs"});
        source->SetDropAccepted(true);
        // Another format is never rendered, and asking for it extracts nothing.
        EXPECT_TRUE(source->data(QStringLiteral("application/octet-stream")).isEmpty());
        EXPECT_EQ(source->ExtractionCount(), 0);

        QString t = QString::fromStdString(ProgramTemp());
        // Files come first in the order requested, then folders; src was not requested and must
        // not appear.
        QStringList expected{t + "/a.txt", t + "/b.bin", t + "/docs"};
        EXPECT_EQ(Paths(source->urls()), expected);
        EXPECT_TRUE(source->Extracted());
        EXPECT_EQ(ReadFile(ProgramTemp() + "/a.txt"), ReadFile(m_root + "/a.txt"));
        EXPECT_EQ(ReadFile(ProgramTemp() + "/b.bin"), ReadFile(m_root + "/b.bin"));
        EXPECT_EQ(TreeDigest(ProgramTemp() + "/docs"), TreeDigest(m_root + "/docs"));
        EXPECT_FALSE(Exists(ProgramTemp() + "/src"));

        // The platform asks for bytes: one URL a line.
        QByteArray bytes = source->data(kUriList);
        QByteArray wanted;
        // Each URL is encoded and ends in CRLF, so three paths give three lines.
        for (const QString& p : expected) wanted += QUrl::fromLocalFile(p).toEncoded() + "\r\n";
        EXPECT_EQ(bytes, wanted);
        // Asking again reuses the extraction, even with the files gone.
        ASSERT_EQ(Shell("rm -rf '" + ProgramTemp() + "'/*"), 0);
        EXPECT_EQ(Paths(source->urls()), expected);
        EXPECT_EQ(source->ExtractionCount(), 1);
        Doc()->CloseArchive();
    }
}

TEST_F(Drag, FailedExtractionRendersNothingAndLeavesNoFiles) {
    // Stored entries so a.txt's bytes sit at a known place: its local header
    // (30 bytes + the name) is first; damaging the data fails its check
    // after the file has been written.
    std::string zip = MakeZip("-0");
    {
        // Opened for both reading and writing so the bytes are overwritten in place without
        // truncating the file.
        std::fstream f(zip, std::ios::in | std::ios::out | std::ios::binary);
        // 30 bytes of fixed header plus 5 for the name "a.txt" reaches a.txt's data; 100 bytes
        // further in, the write lands inside its 1536 bytes, and the four bytes become "ZZZZ".
        f.seekp(30 + 5 + 100);
        f.write("ZZZZ", 4);
    }
    ASSERT_TRUE(Doc()->OpenArchive(zip));
    // b.bin is listed before a.txt, so an empty TempTree afterwards also covers files written
    // before the failure.
    auto source = Source({"b.bin", "a.txt"}, {"docs"});
    source->SetDropAccepted(true);
    {
        // Scoped to the urls() call so any error box raised during the extraction is dismissed,
        // and polling stops afterwards.
        RefuseMessages refuse;
        EXPECT_TRUE(source->urls().isEmpty());
    }
    EXPECT_TRUE(source->Failed());
    EXPECT_FALSE(source->Extracted());
    EXPECT_TRUE(TempTree().empty());
    // Every later request fails too, without another attempt.
    EXPECT_TRUE(source->data(kUriList).isEmpty());
    // The count stays at 1: the failed attempt is remembered.
    EXPECT_EQ(source->ExtractionCount(), 1);
}

TEST_F(Drag, DropSourceSeesTheDropOrTheCancel) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar()));
    struct Case {
        const char* name;
        // Events are fed straight to eventFilter with a bare QObject target; a left-button release
        // counts as the drop.
        std::vector<QEvent::Type> events;  // Escape as KeyPress, left release
        bool drop;
    };
    const Case cases[] = {
        {"released", {QEvent::MouseButtonRelease}, true},
        {"escape", {QEvent::KeyPress}, false},
        {"escape, then the button let go", {QEvent::KeyPress, QEvent::MouseButtonRelease}, false},
        {"dropped, then escape", {QEvent::MouseButtonRelease, QEvent::KeyPress}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Source({"a.txt"}, {});
        CQODropSource dropSource(source.get());
        QObject target;
        for (QEvent::Type type : c.events) {
            if (type == QEvent::KeyPress) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                dropSource.eventFilter(&target, &key);
            } else {
                QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                dropSource.eventFilter(&target, &release);
            }
        }
        EXPECT_EQ(source->urls().isEmpty(), !c.drop);
        EXPECT_EQ(source->ExtractionCount(), c.drop ? 1 : 0);
        EXPECT_EQ(Exists(ProgramTemp() + "/a.txt"), c.drop);
        // Clears the temp folder so the next case's Exists check starts from nothing.
        ASSERT_EQ(Shell("rm -rf '" + ProgramTemp() + "'/*"), 0);
    }
}

TEST_F(Drag, WindowRefusesDropsOnlyWhileDragging) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar()));
    CCorvaneView* view = Frame()->View();
    // Both list views start drags, including after a change of style.
    EXPECT_TRUE(view->DetailsView()->dragEnabled());
    view->SetListStyle(STYLE_LARGE);
    EXPECT_TRUE(view->IconView()->dragEnabled());
    view->SetListStyle(STYLE_DETAILS);

    CArchiveListModel* model = view->Model();
    // Selects the rows named a.txt and docs, so the drag covers one file and one folder.
    for (int r = 0; r < model->Count(); ++r) {
        QString name = model->data(model->index(r, COL_NAME), Qt::DisplayRole).toString();
        if (name == "a.txt" || name == "docs")
            view->Selection()->select(model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Turned on first, so the runner can see the document turn it off during the drag.
    Frame()->setAcceptDrops(true);

    int runs = 0;
    QStringList dropped;
    // Stands in for the platform drag: it checks the state during the drag, simulates a drop with
    // a release and then reads the URLs.
    CCorvaneDoc::SetDragRunner([&](CQODataSource& data, CQODropSource& dropSource) {
        ++runs;
        EXPECT_TRUE(Doc()->Dragging());
        EXPECT_FALSE(Frame()->acceptDrops());
        QObject target;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        dropSource.eventFilter(&target, &release);
        dropped = Paths(data.urls());
    });
    Doc()->OnBeginDrag();
    EXPECT_EQ(runs, 1);
    QString t = QString::fromStdString(ProgramTemp());
    EXPECT_EQ(dropped, (QStringList{t + "/a.txt", t + "/docs"}));
    EXPECT_EQ(TreeDigest(ProgramTemp() + "/docs"), TreeDigest(m_root + "/docs"));
    // Once OnBeginDrag returns, Dragging() is false again and acceptDrops is restored.
    EXPECT_FALSE(Doc()->Dragging());
    EXPECT_TRUE(Frame()->acceptDrops());

    // A cancelled drag extracts nothing, and the window takes drops again.
    ASSERT_EQ(Shell("rm -rf '" + ProgramTemp() + "'/*"), 0);
    // This runner cancels with Escape before asking for URLs, so nothing may be extracted.
    CCorvaneDoc::SetDragRunner([&](CQODataSource& data, CQODropSource& dropSource) {
        ++runs;
        QObject target;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        dropSource.eventFilter(&target, &escape);
        EXPECT_TRUE(data.urls().isEmpty());
    });
    Doc()->OnBeginDrag();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(TempTree().empty());
    EXPECT_TRUE(Frame()->acceptDrops());

    // The document's feedback is back at the head of the archive's chain,
    // and the chain still ends.
    ASSERT_NE(Doc()->Archive(), nullptr);
    int links = 0;
    // Walks the next links with a cap of 100, so a cycle fails the check rather than hanging the
    // test.
    for (CWYCompFeedback* f = Doc()->Archive()->GetFeedback(); f && links < 100; f = f->next) ++links;
    EXPECT_GT(links, 0);
    EXPECT_LT(links, 100);

    // Nothing selected: no drag at all.
    view->Selection()->clearSelection();
    // With nothing selected OnBeginDrag does not call the runner, so runs stays at 2.
    Doc()->OnBeginDrag();
    EXPECT_EQ(runs, 2);
}

TEST_F(Drag, PressingAndMovingOnASelectedItemStartsTheDrag) {
    ASSERT_TRUE(Doc()->OpenArchive(MakeTar()));
    Frame()->show();
    CCorvaneView* view = Frame()->View();
    QTreeView* details = view->DetailsView();
    CArchiveListModel* model = view->Model();
    int row = -1;
    for (int r = 0; r < model->Count(); ++r)
        if (model->data(model->index(r, COL_NAME), Qt::DisplayRole).toString() == "a.txt") row = r;
    ASSERT_GE(row, 0);
    QRect rect = details->visualRect(model->index(row, 0));
    ASSERT_TRUE(rect.isValid());

    std::vector<std::string> dragged;
    CCorvaneDoc::SetDragRunner([&](CQODataSource& data, CQODropSource&) { dragged = data.TempPaths(); });
    QWidget* port = details->viewport();
    QPoint at = rect.center();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
    // Four 10 px moves, 40 px in all, carry the left button in their button state, the way a real
    // drag gesture would.
    for (int step = 1; step <= 4; ++step) {
        QPointF to(at + QPoint(0, 10 * step));
        QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    }
    // The runner only records TempPaths and never drops, so the one destination is
    // ProgramTemp()/a.txt and nothing is extracted.
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at + QPoint(0, 40));
    EXPECT_EQ(dragged, std::vector<std::string>{ProgramTemp() + "/a.txt"});
    EXPECT_TRUE(TempTree().empty());
}
