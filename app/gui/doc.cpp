/*
 * Implements the document: opening, listing, navigating, testing and dragging out of the one open
 * archive. Load closes the old archive, creates the new one and calls ListArchive. ListArchive
 * queues ListFiles, shows a wait box and pumps the Qt loop while the worker runs COnFeedback,
 * which builds newRoot and newFlat. InstallListing then moves that tree into m_root and m_flat,
 * and ShowFolder hands rows to the view. FreeTree and CloseArchive tear this state down; m_closing
 * keeps the destructor's teardown away from the frame, view and title.
 */
#include "app/gui/doc.h"

#include <ctime>

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QVBoxLayout>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/drag_source.h"
#include "app/gui/mainframe.h"
#include "app/gui/view.h"
#include "core/file_utils.h"
#include "core/shown_name.h"
#include "dialogs/feedback_dlgs.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/progress_dlg.h"
#include "dialogs/status_bar.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"
#include "formats/register_types.h"

namespace {
CCorvaneDoc* g_doc = nullptr;
// Shared by every document; while it is empty, OnBeginDrag runs a real QDrag.
CCorvaneDoc::DragRunner g_dragRunner;

// Restores the cursor on every return path. Qt stacks override cursors, so nested guards (Load
// calling CloseArchive and ListArchive) stay balanced.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

CCorvaneDoc* WY_Doc() { return g_doc; }

// ---------------------------------------------------------------------------
CDlgListing::CDlgListing(QWidget* mainWindow) : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("dlg16012"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Listing archive contents. Please wait..."), this);
    layout->addWidget(label);
    // With a main window, only that window is blocked; without one, the whole application is.
    setWindowModality(mainWindow ? Qt::WindowModal : Qt::ApplicationModal);
    adjustSize();
    // The box is centred only over a visible, unminimized window; otherwise Qt's placement is
    // kept.
    if (mainWindow && !mainWindow->isMinimized() && mainWindow->isVisible()) {
        QRect r = mainWindow->frameGeometry();
        move(r.center() - rect().center());
    }
}

// Ignoring close, together with the empty reject(), keeps the box up until its scope in
// ListArchive ends.
void CDlgListing::closeEvent(QCloseEvent* e) { e->ignore(); }

// ---------------------------------------------------------------------------
// Listing feedback: worker thread.

void CCorvaneDoc::COnFeedback::OnList_Begin() {
    // A tree from an earlier listing that was never installed is freed before a new one starts.
    if (newRoot) newRoot->Free();
    newRoot = CWYTreeItem::Create(std::string(), CWYPath(), nullptr);
    newFlat.clear();
    listEnded = false;
    hasSetup = false;
}

void CCorvaneDoc::COnFeedback::OnList_File(CWYItem* item) {
    if (!newRoot || !item) return;
    item->path.DelHeadSlash();
    item->name.DelHeadSlash();
    // Leading slashes are removed so entries fit the tree's relative layout; an entry whose name
    // is then empty is not listed.
    if (item->name.empty()) return;
    newFlat.push_back(item);
    newRoot->Add(item);
    if (item->IsSetup()) hasSetup = true;
}

void CCorvaneDoc::COnFeedback::OnList_Comment(std::string comment) {
    // The archive's comment is stored on the root item.
    if (newRoot) newRoot->item->comment = std::move(comment);
}

void CCorvaneDoc::COnFeedback::OnList_End() { listEnded = true; }

void CCorvaneDoc::COnFeedback::OnTest_Error(CWYPath item, unsigned) {
    // Runs on the worker while OnTest pumps the GUI loop, so the vector is guarded by the mutex.
    std::lock_guard lock(doc->m_testMutex);
    doc->m_testErrors.push_back(WY_ShownPath(item));
}

// ---------------------------------------------------------------------------
CCorvaneDoc::CCorvaneDoc() {
    // The most recently constructed document is the one WY_Doc returns.
    g_doc = this;
    m_feedback.doc = this;
    WY_RegisterAllTypes(m_registry);
}

CCorvaneDoc::~CCorvaneDoc() {
    // Set first so that CloseArchive, FreeTree and SetTitle leave the view, the frame and the
    // caption alone.
    m_closing = true;
    CloseArchive();
    ClearNesting();
    DeleteViewedFiles();
    ReleaseMail();
    // A listing that was never installed still owns its own tree.
    if (m_feedback.newRoot) m_feedback.newRoot->Free();
    if (g_doc == this) g_doc = nullptr;
}

void CCorvaneDoc::SetTitle(const std::string& title) {
    m_title = title;
    if (m_frame && !m_closing) m_frame->SetDocTitle(title);
}

void CCorvaneDoc::FreeTree() {
    // The view drops its rows before the items they point to are freed.
    if (m_view && !m_closing) m_view->Clear();
    if (m_root) m_root->Free();
    m_root = nullptr;
    m_flat.clear();
    m_current = nullptr;
    m_open = false;
}

void CCorvaneDoc::CloseArchive() {
    WaitCursor wait;
    FreeTree();
    m_hasSetup = false;
    m_setup.clear();
    m_viewed.clear();
    m_offered.clear();
    if (m_watcher && !m_watcher->files().isEmpty()) m_watcher->removePaths(m_watcher->files());
    m_archive.reset();
    if (!m_closing) {
        // The path returns to the same value a new document starts with.
        m_pathName = "+++.+++";
        if (m_frame) m_frame->SetStatusNormalMode(0);
        SetTitle(std::string());
    }
    emit StateChanged();
}

bool CCorvaneDoc::OpenArchive(const std::string& path) { return OpenArchiveEx(path, false); }

bool CCorvaneDoc::OpenArchiveEx(const std::string& path, bool nested) {
    // A name that leads nowhere says so and leaves the open archive alone.
    const QFileInfo target(WYQ(path));
    // Checked before Load, so a bad name never closes the archive that is open.
    if (!target.exists() || target.isDir()) {
        const QString text = target.isDir() ? tr("\"%1\" is a folder, not an archive.").arg(WYQ(path))
                                            : tr("The file \"%1\" does not exist.").arg(WYQ(path));
        WY_QtMessageBox(m_frame, text, AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return false;
    }
    // For example: opening "/a.zip" fails while "/b.zip" was open, so "/b.zip" is loaded again as
    // a top-level archive. A failed reopen of the same path is not retried.
    const std::string previous = m_open ? m_pathName : std::string();
    if (Load(path, nested)) return true;
    // What could not be opened must not cost the user the archive that was
    // open before: it is listed again.
    if (!previous.empty() && previous != path && QFileInfo::exists(WYQ(previous))) Load(previous, false);
    return false;
}

bool CCorvaneDoc::Load(const std::string& path, bool nested) {
    WaitCursor wait;
    // A top-level open drops the chain of outer archives; a nested open keeps it.
    if (!nested) ClearNesting();
    CloseArchive();
    WYFoundBy how = WYFoundBy::Nothing;
    std::unique_ptr<CWYArchive> archive(m_registry.Create(path, &how));
    if (!archive) {
        WY_QtMessageBox(m_frame, AppFormat(5059, {path}), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return false;
    }
    m_archive = std::move(archive);
    // Attached before listing, so the OnList_* callbacks fill m_feedback.
    m_archive->SetFeedback(&m_feedback, 0);
    if (!ListArchive()) return false;
    // The password is cleared only after a successful listing.
    m_password.clear();
    if (m_frame) m_frame->SetStatusNormalMode(1);
    if (how == WYFoundBy::Contents && m_frame && m_frame->StatusBar()) {
        const WY_ARCH_TYPE* type = m_registry.FindType(path);
        CWYPath name = path;
        name.CutPath();
        // The format is named by formatName, else by className, and is empty when no type is
        // found; the note stays for 15000 ms.
        std::string format = type ? (type->formatName.empty() ? type->className : type->formatName) : "";
        m_frame->StatusBar()->showMessage(AppFormat(13720, {std::string(name), format}), 15000);
    }
    m_pathName = path;
    if (!nested)
        if (CCorvaneApp* app = WY_App()) app->AddToRecentFileList(path);
    emit StateChanged();
    return true;
}

bool CCorvaneDoc::ListArchive() {
    WaitCursor wait;
    CWYPath file = m_archive->GetFileName();
    QFileInfo info(WYQ(file));
    // Read before listing. A missing file gives size 0 and the current time.
    std::uint64_t fileSize = info.exists() ? static_cast<std::uint64_t>(info.size()) : 0;
    std::int64_t fileTime = info.exists() ? info.lastModified().toSecsSinceEpoch() : std::time(nullptr);

    // This only queues the listing; AsyncCommit starts it on the worker, and PumpMessages keeps
    // the GUI responsive until the worker is idle.
    m_archive->ListFiles();
    {
        // The wait box lives exactly as long as this block, so it closes once the pump returns.
        CDlgListing box(m_frame);
        box.show();
        m_archive->SetOwnerWindow(m_frame);
        try {
            m_archive->AsyncCommit();
        } catch (const CWYException& e) {
            WY_QtMessageBox(m_frame, QString::fromUtf8(e.what()), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
            CloseArchive();
            return false;
        }
        m_archive->PumpMessages(WY_QtPump);
    }
    // The worker is idle: take over what it built.
    if (m_feedback.listEnded && !m_archive->IsError()) InstallListing();
    if (m_archive->IsError() || m_archive->IsAbort() || !m_open) {
        CloseArchive();
        return false;
    }
    ShowFolder(m_root);
    if (m_frame) m_frame->SetStatusNormalMode(1);
    CWYItem* rootItem = m_root->item;
    // The root row describes the archive file itself. For "/d/photos.zip", the name becomes
    // "photos.zip" and the path becomes its folder; the packed size is replaced only when the file
    // size is known.
    rootItem->time = CWYTime(fileTime);
    if (fileSize != 0) rootItem->packedSize = fileSize;
    CWYPath name = file, folder = file;
    name.CutPath();
    folder.CutFile();
    rootItem->name = name;
    rootItem->path = folder;
    return true;
}

bool CCorvaneDoc::ReadNamesAs(const std::string& id) {
    if (!m_archive || !m_open) return false;
    m_archive->SetNameCodePage(id);
    // The listing replaces the items the view shows: it lets go of them
    // first.  Folder names may read differently now: it starts at the root.
    FreeTree();
    // On failure, ListArchive has already closed the archive.
    if (!ListArchive()) return false;
    emit StateChanged();
    return true;
}

void CCorvaneDoc::InstallListing() {
    FreeTree();
    m_root = m_feedback.newRoot;
    m_flat = std::move(m_feedback.newFlat);
    m_setup = FindSetupProgram(m_flat);
    // The setup flag is set either by the worker's item flags or by a setup program found at the
    // top level.
    m_hasSetup = m_feedback.hasSetup || !m_setup.empty();
    // Nulled so that the next OnList_Begin and the destructor do not free the tree the document
    // now owns.
    m_feedback.newRoot = nullptr;
    m_feedback.newFlat.clear();
    m_current = m_root;
    m_open = true;
}

void CCorvaneDoc::ShowFolder(CWYTreeItem* folder) {
    if (!folder || !m_view) return;
    m_current = folder;
    std::vector<CArchiveListModel::Row> rows;
    CWYPath fileName = m_archive ? m_archive->GetFileName() : CWYPath();
    fileName.CutPath();
    std::string title = fileName;
    // A nested archive names the archives that hold it: "outer.tgz > inner.tar".
    if (!m_outer.empty()) {
        // With outer titles "outer.tgz" and a file name "inner.tar", this gives "outer.tgz >
        // inner.tar". fileName takes the chain too, so subfolder captions keep it.
        std::string chain;
        for (const Outer& o : m_outer) chain += o.title + " > ";
        title = chain + title;
        fileName = title;
    }
    if (m_view->IsFolderMode()) {
        // Below the root, for example: "outer.tgz > inner.tar - docs/img".
        if (folder != m_root) title = fileName + " - " + WY_ShownPath(CurrentFolderPath());
        rows.reserve(folder->children.size());
        // Folders come before files, each group in tree order.
        for (CWYTreeItem* f : folder->folders) rows.push_back({f->item, f});
        for (CWYTreeItem* f : folder->files) rows.push_back({f->item, f});
    } else {
        rows.reserve(m_flat.size());
        // Archive order, as the listing gave the entries.
        for (CWYItem* item : m_flat)
            if (!item->isFolder) rows.push_back({item, nullptr});
    }
    m_view->SetItems(std::move(rows));
    SetTitle(title);
    m_view->UpdateTotals();
    emit StateChanged();
}

std::string CCorvaneDoc::CurrentFolderPath() const {
    if (!m_current || m_current == m_root) return {};
    // Joins the item's path and name, for example "docs" and "img" give "docs/img"; the leading
    // slash is dropped to keep the "a/b" form.
    CWYPath p = CWYPath(m_current->item->path) ^ m_current->item->name;
    p.DelHeadSlash();
    return p;
}

void CCorvaneDoc::GoToFolder(const std::string& path) {
    if (!m_root) return;
    CWYTreeItem* node = m_root;
    std::size_t start = 0;
    // Splits on "/" or "\", skips empty parts ("a//b"), and stops at the first folder that is
    // missing. For "docs/x/y" with no "x", docs is shown; if nothing matches, the view stays where
    // it was.
    while (start < path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            CWYTreeItem* child = node->FindFolder(path.substr(start, end - start));
            if (!child) break;
            node = child;
        }
        start = end + 1;
    }
    if (node != m_root) ShowFolder(node);
}

void CCorvaneDoc::GoUp() {
    // Moves to the parent folder inside the archive. At the root of a nested archive, it goes back
    // to the archive that holds it.
    if (CanGoUp()) ShowFolder(m_current->parent);
    else if (CanGoOut()) GoOut();
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnOpen() {
    std::string filter;
    // The all-archives filter comes first, then each registered type's filter.
    m_registry.GetAllArchFilter(filter);
    for (unsigned i = 0; i < m_registry.GetFilterCount(); ++i) {
        std::string f;
        m_registry.GetFilter(static_cast<int>(i), f);
        filter += f;
    }
    CWYFileDlg dlg(true, std::string(), std::string(),
                   WY_OFN_FILEMUSTEXIST | WY_OFN_PATHMUSTEXIST | WY_OFN_HIDEREADONLY, filter, m_frame);
    dlg.SetDir(WY_GetProfileString("Doc", "OpenDir", ""));
    dlg.SetTitle(AppString(5033));
    dlg.SetOkCaption(AppString(5034));
    if (dlg.DoModal() != 1) return;
    CWYPath folder = dlg.GetPathName();
    folder.CutFile();
    // The chosen file's folder becomes the next starting folder.
    WY_WriteProfileString("Doc", "OpenDir", folder);
    OpenArchive(dlg.GetPathName());
}

bool CCorvaneDoc::CanTest() const {
    return m_open && m_archive && m_archive->IsSupported(WY_CAN_TEST);
}

void CCorvaneDoc::OnTest() {
    if (!CanTest()) return;
    if (m_frame) m_frame->SetStatusNormalMode(1);
    {
        // Cleared under the lock, because the worker appends to this list.
        std::lock_guard lock(m_testMutex);
        m_testErrors.clear();
    }
    // Test only queues the work; the commit below runs it behind the progress window.
    m_archive->Test();
    {
        WaitCursor wait;
        CVOProgressDlg progress(m_frame);
        progress.SetTitle(AppString(5017));
        progress.SetStatus(AppString(5018));
        progress.AddArchive(m_archive.get());
        progress.Create(m_frame);
        m_archive->SetOwnerWindow(m_frame);
        m_archive->AsyncCommit();
        m_archive->PumpMessages(WY_QtPump);
        progress.DoneArchive();
    }
    // After an abort or an error, no result is shown.
    if (m_archive->IsAbort() || m_archive->IsError()) return;
    // Read without the lock, because the worker is idle once the pump has returned.
    if (!m_testErrors.empty()) {
        CVOTestResultsDlg dlg(m_frame);
        dlg.SetFiles(m_testErrors);
        dlg.exec();
    } else {
        WY_QtMessageBox(m_frame, AppQ(5047), AppQ(57344), WY_MB_OK | WY_MB_ICONINFORMATION);
    }
}


// ---------------------------------------------------------------------------
void CCorvaneDoc::SetDragRunner(DragRunner runner) { g_dragRunner = std::move(runner); }

void CCorvaneDoc::OnBeginDrag() {
    if (!m_open || !m_archive || !m_view || m_dragging) return;
    std::vector<CWYPath> folders = m_view->SelectedFolders();
    std::vector<unsigned long> ids = m_view->SelectedFileIds();
    if (folders.empty() && ids.empty()) return;

    // The window must not take its own items back: that would drop the
    // temporary files onto the program while it is still dragging them.
    m_dragging = true;
    // The previous setting is remembered and restored once the drag is over.
    bool acceptedDrops = m_frame && m_frame->acceptDrops();
    if (m_frame) m_frame->setAcceptDrops(false);

    std::vector<std::string> tempPaths;
    {
        WaitCursor wait;
        std::vector<std::string> folderPaths(folders.begin(), folders.end());
        WY_GetTempDestFileList(folderPaths, ids, 1, m_archive.get(), tempPaths);
    }
    auto* data = new CQODataSource(m_archive.get(), std::move(tempPaths), std::move(ids), std::move(folders),
                                   m_frame);
    // QDrag owns the data and deletes it later, possibly after this returns.
    QPointer<CQODataSource> live(data);
    {
        CQODropSource dropSource(data);
        if (g_dragRunner) {
            // No QDrag owns the data here, so it is deleted right away, and `live` then skips the
            // Detach.
            g_dragRunner(*data, dropSource);
            delete data;
        } else {
            auto* drag = new QDrag(m_view);
            // The QDrag takes ownership of the data; exec below blocks until the drop is finished.
            drag->setMimeData(data);
            dropSource.Start();
            drag->exec(Qt::MoveAction, Qt::MoveAction);
        }
    }
    // A late request must not reach an archive that may be closed by then.
    if (live) live->Detach();

    // The extraction's progress window put its own feedback in front; give
    // the archive back the document's chain.
    if (m_archive && m_archive->GetFeedback() != &m_feedback) m_archive->SetFeedback(&m_feedback, 1);
    // Drops are accepted again only if they were accepted before the drag.
    if (m_frame) m_frame->setAcceptDrops(acceptedDrops);
    m_dragging = false;
}
