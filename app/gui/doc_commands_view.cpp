// Viewing and editing files of the archive, putting edited files back, and
// installing software from an archive.
//
// Choices made for this desktop:
//  - The associated program is the desktop's: `xdg-open FILE`.  The default
//    viewer is "ST"/"DefV"; when that is empty `xdg-open` serves.  A listed
//    viewer "ST"/"Viewer<n>" is started directly (posix_spawnp) with the
//    file as its one argument, never through a shell.
//  - Edited files come back without a menu: the viewed temporary files are
//    watched, and once one is saved the Update dialog offers it at once
//    (besides the Update command).  An offer declined is not repeated until
//    the file changes again.
//  - A single file that is itself an archive Corvane reads (the .tar in a
//    .tar.gz, a zip in a zip) is opened in the window rather than handed to
//    another program: it is extracted to the temporary folder and shown as
//    a nested archive; Up at its root returns to the archive holding it.
//  - An archive "has a setup program" when its top level holds setup.exe or
//    install.exe, or an executable install.sh or setup.sh.  A .sh runs in
//    the desktop's terminal (x-terminal-emulator -e), else through
//    xdg-open; an .exe through xdg-open (where a Windows loader is set up).
#include <algorithm>
#include <set>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#include "app/gui/sel_viewer_dlg.h"
#include "app/gui/settings_sheet.h"
#include "app/gui/update_dlg.h"
#include "app/gui/view.h"
#include "core/file_utils.h"
#include "core/sync_exec.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"

#include <QTabWidget>

namespace {
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Unix permission bits of an item, when its handler gave them: a tar mode,
// or the high half of a zip entry made on Unix.
bool IsUnixExecutable(std::uint32_t attributes) {
    std::uint32_t mode = (attributes & 0xFFFF0000u) ? attributes >> 16 : attributes;
    const std::uint32_t type = mode & 0170000;
    if (type != 0 && type != 0100000) return false;
    return (mode & 0111) != 0;
}

bool IsSetupItem(const CWYItem& item) {
    if (item.IsSetup()) return true;
    if (!item.path.empty() || item.isFolder) return false;
    std::string n = Lower(item.name);
    return (n == "install.sh" || n == "setup.sh") && IsUnixExecutable(item.attributes);
}

std::int64_t FileTime(const std::string& path) {
    QFileInfo info(WYQ(path));
    return info.exists() ? info.lastModified().toSecsSinceEpoch() : 0;
}
}  // namespace

// ---------------------------------------------------------------------------
std::string CCorvaneDoc::FindSetupProgram(const std::vector<CWYItem*>& items) {
    // setup.exe and install.exe first, as they always were.
    for (CWYItem* item : items)
        if (item->IsSetup()) return item->name;
    for (CWYItem* item : items)
        if (IsSetupItem(*item)) return item->name;
    return {};
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnViewEdit() {
    if (!CanViewEdit()) return;
    int viewer = -1;
    {
        CSelViewerDlg dlg(m_frame);
        dlg.SetConfigure([this, &dlg] {
            if (m_view) m_view->SaveSettings();
            CSettingsSheet sheet(&dlg);
            sheet.Tabs()->setCurrentIndex(CSettingsSheet::LOCATIONS);
            sheet.exec();
            if (m_view) {
                m_view->LoadSettings();
                m_view->BuildColumns();
            }
        });
        if (dlg.exec() != QDialog::Accepted) return;
        viewer = dlg.Viewer();
    }
    ViewFiles(viewer);
}

void CCorvaneDoc::ViewFiles(int viewer) {
    if (!m_open || !m_archive || !m_view) return;
    std::vector<unsigned long> ids = m_view->SelectedFileIds();
    std::vector<CWYItem*> items = m_view->SelectedFiles();
    if (ids.empty()) return;

    // One archive inside another is shown here, not by another program.
    if (viewer == -1 && items.size() == 1 && m_registry.IsArchive(items.front()->name)) {
        CWYPath ext = items.front()->name;
        ext.GetExt();
        if (Lower(ext) != "exe" && OpenNested(items.front())) return;
    }

    std::vector<std::string> temp;
    WY_GetTempDestFileList({}, ids, 1, m_archive.get(), temp);
    CWYPath tempDir;
    tempDir.GetTempDir();
    for (unsigned long id : ids) m_archive->Extract(id);
    m_archive->SetVariable(WYV_DESTINATION, tempDir);
    m_archive->SetVariable(WYV_USE_FOLDERS, 1);
    m_archive->SetVariable(WYV_ARCHIVE_ATTR_ONLY, 1);
    m_archive->SetVariable(WYV_OVERWRITE, 1);
    if (!RunWithProgress(5021, 5022)) {
        WY_DelFilesAndDirs(temp, tempDir, 1);
        return;
    }
    for (std::size_t i = 0; i < items.size() && i < temp.size(); ++i) {
        m_viewed.push_back({items[i]->FullName(), temp[i], items[i]->time});
        m_viewedTemp.push_back(temp[i]);
        WatchViewed(temp[i]);
    }
    emit StateChanged();

    std::string program;
    if (viewer >= 0) {
        char key[32];
        std::snprintf(key, sizeof key, "Viewer%d", viewer);
        program = WY_GetProfileString("ST", key, "");
    }
    if (program.empty()) program = WY_GetProfileString("ST", "DefV", "");
    if (program.empty()) program = "xdg-open";
    for (const std::string& file : temp) {
        if (viewer == -1 && WY_StartDetached({"xdg-open", file})) continue;
        if (WY_StartDetached({program, file})) continue;
        if (WY_QtMessageBox(m_frame, AppQ(5052), AppQ(57344), WY_MB_OKCANCEL | WY_MB_ICONEXCLAMATION) != WY_IDOK)
            break;
    }
}

// ---------------------------------------------------------------------------
// Watching what the viewers edit.

void CCorvaneDoc::WatchViewed(const std::string& file) {
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        m_offerTimer = new QTimer(this);
        m_offerTimer->setSingleShot(true);
        m_offerTimer->setInterval(400);
        connect(m_offerTimer, &QTimer::timeout, this, &CCorvaneDoc::OfferUpdate);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
            // Editors that save by renaming a new file over the old one end
            // the watch; take the new file up again.
            if (!m_watcher->files().contains(path) && QFileInfo::exists(path)) m_watcher->addPath(path);
            m_offerTimer->start();
        });
    }
    m_watcher->addPath(WYQ(file));
}

std::vector<std::string> CCorvaneDoc::ModifiedViewedFiles() const {
    CWYPath tempDir;
    tempDir.GetTempDir();
    tempDir.AppendSlash();
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const Viewed& v : m_viewed) {
        if (!seen.insert(v.tempFile).second) continue;
        if (v.tempFile.compare(0, tempDir.size(), tempDir) != 0) continue;
        QFileInfo info(WYQ(v.tempFile));
        // A file the user deleted, or cannot read, is left out.
        if (!info.isFile() || !info.isReadable()) continue;
        if (v.time.GetTime() < info.lastModified().toSecsSinceEpoch())
            out.push_back(v.tempFile.substr(tempDir.size()));
    }
    return out;
}

void CCorvaneDoc::OfferUpdate() {
    if (!m_open || !m_archive || m_viewed.empty() || m_offering) return;
    // Not in the middle of something else: a running operation, a dialog.
    if (QApplication::activeModalWidget() || m_dragging) {
        if (m_offerTimer) m_offerTimer->start(1000);
        return;
    }
    if (!m_archive->IsSupported(WY_CAN_ADD)) return;
    CWYPath tempDir;
    tempDir.GetTempDir();
    std::vector<std::string> fresh;
    for (const std::string& rel : ModifiedViewedFiles()) {
        std::int64_t t = FileTime(tempDir ^ rel);
        // Offered before at this very state of the file: the user said no.
        if (m_offered.count(rel) && m_offered[rel] == t) continue;
        m_offered[rel] = t;
        fresh.push_back(rel);
    }
    if (fresh.empty()) return;
    m_offering = true;
    std::vector<std::string> chosen;
    {
        CUpdateDlg dlg(fresh, m_frame);
        if (dlg.exec() == QDialog::Accepted) chosen = dlg.Files();
    }
    m_offering = false;
    if (!chosen.empty()) UpdateFiles(chosen);
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnUpdate() {
    if (!CanUpdate()) return;
    if (!m_archive->IsSupported(WY_CAN_ADD)) {
        WY_QtMessageBox(m_frame, AppQ(5053), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return;
    }
    std::vector<std::string> files = ModifiedViewedFiles();
    CWYPath tempDir;
    tempDir.GetTempDir();
    if (files.empty()) {
        WY_QtMessageBox(m_frame, AppQ(5055), AppQ(57344), WY_MB_OK | WY_MB_ICONINFORMATION);
        return;
    }
    // What is shown here need not be offered again in this state.
    for (const std::string& rel : files) m_offered[rel] = FileTime(tempDir ^ rel);
    std::vector<std::string> chosen;
    {
        CUpdateDlg dlg(files, m_frame);
        if (dlg.exec() != QDialog::Accepted) return;
        chosen = dlg.Files();
    }
    UpdateFiles(chosen);
}

void CCorvaneDoc::UpdateFiles(const std::vector<std::string>& relative) {
    if (relative.empty() || !m_archive) return;
    CWYPath tempDir;
    tempDir.GetTempDir();
    const std::string folder = m_view && m_view->IsFolderMode() ? CurrentFolderPath() : std::string();
    for (const std::string& rel : relative) m_archive->Add(tempDir ^ rel);
    m_archive->SetVariable(WYV_OVERWRITE, 1);
    m_archive->SetVariable(WYV_STORE_FOLDERS, 1);
    m_archive->SetVariable(WYV_LEVEL, 3);
    m_archive->SetVariable(WYV_BASE_DIR, tempDir);
    RunWithProgress(5023, 5024);
    // Open again from the file: the archive on disk is what counts now.
    const std::string path = m_pathName;
    const bool nested = !m_outer.empty();
    if (OpenArchiveEx(path, nested) && !folder.empty()) GoToFolder(folder);
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::DeleteViewedFiles() {
    if (m_viewedTemp.empty()) return;
    if (m_watcher && !m_watcher->files().isEmpty()) m_watcher->removePaths(m_watcher->files());
    std::vector<std::string> distinct;
    for (const std::string& f : m_viewedTemp)
        if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
    CWYPath tempDir;
    tempDir.GetTempDir();
    WY_DelFilesAndDirs(distinct, tempDir, 1);
    m_viewedTemp.clear();
}

// ---------------------------------------------------------------------------
// Nested archives.

bool CCorvaneDoc::OpenNested(CWYItem* item) {
    std::vector<std::string> temp;
    std::vector<unsigned long> ids{static_cast<unsigned long>(item->index)};
    WY_GetTempDestFileList({}, ids, 1, m_archive.get(), temp);
    if (temp.empty()) return false;
    CWYPath tempDir;
    tempDir.GetTempDir();
    m_archive->Extract(static_cast<unsigned long>(item->index));
    m_archive->SetVariable(WYV_DESTINATION, tempDir);
    m_archive->SetVariable(WYV_USE_FOLDERS, 1);
    m_archive->SetVariable(WYV_ARCHIVE_ATTR_ONLY, 1);
    m_archive->SetVariable(WYV_OVERWRITE, 1);
    if (!RunWithProgress(5021, 5022)) {
        WY_DelFilesAndDirs(temp, tempDir, 1);
        return true;  // the failure was reported; nothing else to open
    }
    CWYPath name = m_archive->GetFileName();
    name.CutPath();
    Outer outer{m_pathName, m_view && m_view->IsFolderMode() ? CurrentFolderPath() : std::string(), temp.front(),
                name};
    m_outer.push_back(outer);
    if (OpenArchiveEx(temp.front(), true)) return true;
    // Not readable after all: back to the archive it came from.
    m_outer.pop_back();
    WY_DelFilesAndDirs({outer.tempCopy}, tempDir, 0);
    if (OpenArchiveEx(outer.path, !m_outer.empty())) GoToFolder(outer.folder);
    return true;
}

void CCorvaneDoc::GoOut() {
    if (m_outer.empty()) return;
    Outer outer = m_outer.back();
    m_outer.pop_back();
    CloseArchive();
    CWYPath tempDir;
    tempDir.GetTempDir();
    WY_DelFilesAndDirs({outer.tempCopy}, tempDir, 0);
    if (OpenArchiveEx(outer.path, !m_outer.empty())) GoToFolder(outer.folder);
}

void CCorvaneDoc::OnClose() {
    CloseArchive();
    ClearNesting();
}

void CCorvaneDoc::ClearNesting() {
    if (m_outer.empty()) return;
    CWYPath tempDir;
    tempDir.GetTempDir();
    std::vector<std::string> copies;
    for (const Outer& o : m_outer) copies.push_back(o.tempCopy);
    m_outer.clear();
    WY_DelFilesAndDirs(copies, tempDir, 0);
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnInstall() {
    const std::string setup = SetupProgram();
    if (!m_open || setup.empty()) return;
    if (m_frame) m_frame->SetStatusNormalMode(1);
    if (WY_QtMessageBox(m_frame, AppFormat(5050, {setup}), AppQ(57344), WY_MB_OKCANCEL | WY_MB_ICONINFORMATION) !=
        WY_IDOK)
        return;
    std::vector<unsigned long> ids;
    for (CWYItem* item : m_flat)
        if (item->index >= 0) ids.push_back(static_cast<unsigned long>(item->index));
    std::vector<std::string> temp;
    WY_GetTempDestFileList({}, ids, 1, m_archive.get(), temp);
    CWYPath tempDir;
    tempDir.GetTempDir();
    m_archive->ExtractAll();
    m_archive->SetVariable(WYV_DESTINATION, tempDir);
    m_archive->SetVariable(WYV_USE_FOLDERS, 1);
    m_archive->SetVariable(WYV_ARCHIVE_ATTR_ONLY, 1);
    if (!RunWithProgress(5021, 5022)) {
        WY_DelFilesAndDirs(temp, tempDir, 1);
        return;
    }
    const std::string program = tempDir ^ setup;
    bool started;
    if (Lower(setup).ends_with(".sh"))
        started = WY_StartDetached({"x-terminal-emulator", "-e", program}) || WY_StartDetached({"xdg-open", program});
    else
        started = WY_StartDetached({"xdg-open", program});
    if (!started)
        WY_QtMessageBox(m_frame, AppFormat(5403, {setup}), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
    else
        WY_QtMessageBox(m_frame, AppFormat(5051, {setup}), AppQ(57344), WY_MB_OK | WY_MB_ICONINFORMATION);
    WY_DelFilesAndDirs(temp, tempDir, 1);
}
