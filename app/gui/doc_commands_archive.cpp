// The document's archive commands that go through the wizards or change the
// archive's contents: extract, add, new archive, the two wizards, dropped
// files, deleting items and the archive's properties.
//
// Every command that changes the archive lists it again afterwards and goes
// back to the folder the user was in (or its deepest parent still there).
#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>

#include "app/gui/app.h"
#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#include "app/gui/properties_sheet.h"
#include "app/gui/view.h"
#include "core/file_utils.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/progress_dlg.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"

namespace {
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

std::vector<std::string> FolderStrings(const std::vector<CWYPath>& folders) {
    return std::vector<std::string>(folders.begin(), folders.end());
}
}  // namespace

// ---------------------------------------------------------------------------
// Enabling rules.

bool CCorvaneDoc::CanAdd() const { return m_open && m_archive && m_archive->IsSupported(WY_CAN_ADD); }

bool CCorvaneDoc::CanDeleteItems() const {
    return m_open && m_archive && m_view && m_view->SelectedCount() > 0 && m_archive->IsSupported(WY_CAN_DELETE);
}

bool CCorvaneDoc::CanViewEdit() const { return m_open && m_view && m_view->FileSelected(); }

bool CCorvaneDoc::CanUpdate() const { return m_open && !m_viewed.empty(); }

bool CCorvaneDoc::CanCopyArchive() const { return m_open && m_view && m_view->ItemCount() > 0; }

// ---------------------------------------------------------------------------
// Shared steps.

void CCorvaneDoc::ReattachFeedback() {
    if (m_archive && m_archive->GetFeedback() != &m_feedback) m_archive->SetFeedback(&m_feedback, 1);
}

bool CCorvaneDoc::RunWithProgress(unsigned title, unsigned status) {
    WaitCursor wait;
    {
        CVOProgressDlg progress(m_frame);
        progress.SetTitle(AppString(title));
        progress.SetStatus(AppString(status));
        progress.AddArchive(m_archive.get());
        progress.Create(m_frame);
        m_archive->SetOwnerWindow(m_frame);
        try {
            m_archive->AsyncCommit();
        } catch (const CWYException& e) {
            progress.DoneArchive();
            WY_QtMessageBox(m_frame, QString::fromUtf8(e.what()), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
            return false;
        }
        m_archive->PumpMessages(WY_QtPump);
        progress.DoneArchive();
    }
    ReattachFeedback();
    return !m_archive->IsAbort() && !m_archive->IsError();
}

void CCorvaneDoc::Relist(const std::string& folder) {
    ReattachFeedback();
    // The listing replaces the archive's items on the worker: nothing may
    // show or point to the old ones meanwhile.
    FreeTree();
    if (!ListArchive()) return;
    if (!folder.empty()) GoToFolder(folder);
    emit StateChanged();
}

void CCorvaneDoc::AdoptWizardArchive(CWYArchive* made, const std::string& folder, const std::string& password) {
    if (!made) return;
    if (made == m_archive.get()) {
        Relist(folder);
    } else {
        // The wizard's own object has served; the document opens the file
        // afresh (which also puts it at the top of the recent files).
        std::string path = made->GetFileName();
        if (!OpenArchiveEx(path, false)) return;
        GoToFolder(folder);
    }
    if (m_open) m_password = password;
}

// ---------------------------------------------------------------------------
// Extraction.

void CCorvaneDoc::OnExtract() {
    if (!m_open || !m_archive) return;
    if (m_frame) m_frame->SetStatusNormalMode(1);
    {
        CVOExtWizSheet sheet(m_frame);
        sheet.SetArchiveManager(&m_registry);
        sheet.AddArchive(m_archive.get());
        if (m_view) {
            sheet.SetFolderList(FolderStrings(m_view->SelectedFolders()));
            sheet.SetFileList(m_view->SelectedFileIds());
        }
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.DoModal();
    }
    ReattachFeedback();
    emit StateChanged();
}

void CCorvaneDoc::OnExtWizard() {
    {
        CVOExtWizSheet sheet(m_frame);
        sheet.SetArchiveManager(&m_registry);
        if (m_open && m_archive) {
            sheet.AddArchive(m_archive.get());
            if (m_view) {
                sheet.SetFolderList(FolderStrings(m_view->SelectedFolders()));
                sheet.SetFileList(m_view->SelectedFileIds());
            }
        }
        // The window's wizard ends on a page that says what was done.
        sheet.SetShowResult(true);
        sheet.DoModal();
    }
    ReattachFeedback();
    emit StateChanged();
}

void CCorvaneDoc::OnExtractSeveral() {
    {
        CVOExtWizSheet sheet(m_frame);
        sheet.SetArchiveManager(&m_registry);
        sheet.GetParams().SetParameter("Wizard", 0);
        sheet.DoModal();
    }
    ReattachFeedback();
    emit StateChanged();
}

// ---------------------------------------------------------------------------
// Adding and creating.

// Runs the compression wizard on `start` (null: a new archive) once
// `prepare` has set its options, then takes over what it made: the archive
// it wrote is shown at `folder`; a cancelled run leaves the window as it was.
void CCorvaneDoc::RunCompWizard(CWYArchive* start, const std::string& folder,
                                const std::function<void(CWYCompWizSheet&)>& prepare) {
    CWYArchive* result = nullptr;
    std::string password;
    int answer;
    {
        CWYCompWizSheet sheet(m_frame);
        sheet.SetArchManager(&m_registry);
        sheet.SetArchive(start);
        prepare(sheet);
        answer = sheet.DoModal();
        result = sheet.GetArchive();
        password = sheet.GetParams().GetStringParameter("Password");
    }
    std::unique_ptr<CWYArchive> made(result && result != m_archive.get() ? result : nullptr);
    if (answer != 1) {
        ReattachFeedback();
    } else if (result) {
        AdoptWizardArchive(result, folder, password);
    } else {
        CloseArchive();
    }
    emit StateChanged();
}

std::string CCorvaneDoc::ShownFolder() const {
    return m_view && m_view->IsFolderMode() ? CurrentFolderPath() : std::string();
}

void CCorvaneDoc::OnAdd() {
    if (!CanAdd()) return;
    RunCompWizard(m_archive.get(), ShownFolder(), [this](CWYCompWizSheet& sheet) {
        sheet.GetParams().SetParameter("Password", m_password);
        sheet.GetParams().SetParameter("Wizard", 0);
    });
}

void CCorvaneDoc::OnNewArchive() {
    RunCompWizard(nullptr, std::string(), [](CWYCompWizSheet& sheet) { sheet.GetParams().SetParameter("Wizard", 0); });
}

void CCorvaneDoc::OnCompWizard() {
    CWYArchive* current = m_open ? m_archive.get() : nullptr;
    const bool cannotAdd = current && !current->IsSupported(WY_CAN_ADD);
    RunCompWizard(cannotAdd ? nullptr : current, ShownFolder(), [this, cannotAdd](CWYCompWizSheet& sheet) {
        if (cannotAdd) sheet.GetParams().SetParameter("Wizard", 0);
        sheet.GetParams().SetParameter("Password", m_password);
        sheet.SetShowResult(true);
    });
}

void CCorvaneDoc::OnDropFiles(const std::vector<std::string>& dropped) {
    std::vector<std::string> files;
    // Anything that is not a local file (a web address) is not ours to take.
    if (!WY_GetDragFileList(dropped, files) || files.empty()) return;
    if (files.size() == 1 && files.front().back() != '/' && m_registry.IsArchive(files.front())) {
        CWYPath ext = files.front();
        ext.GetExt();
        std::string lower = ext;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != "exe") {
            OpenArchive(files.front());
            return;
        }
    }
    if (m_open && m_archive && !m_archive->IsSupported(WY_CAN_ADD)) {
        WY_QtMessageBox(m_frame, AppQ(5058), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return;
    }
    RunCompWizard(m_open ? m_archive.get() : nullptr, ShownFolder(), [this, &files](CWYCompWizSheet& sheet) {
        CVOParameters& p = sheet.GetParams();
        CWYPath base = files.front();
        base.CutFile();
        p.SetParameter("BaseDir", std::string(base));
        p.SetParameterSaveToReg("BaseDir", 0);
        p.SetParameter("FolderInfo", 2);
        p.SetParameterSaveToReg("FolderInfo", 0);
        p.SetParameter("ItemsToCompress", files);
        p.SetParameter("Password", m_password);
    });
}

// ---------------------------------------------------------------------------
// Deleting items.

void CCorvaneDoc::OnDeleteItems() {
    if (!CanDeleteItems()) return;
    const std::string folder = m_view->IsFolderMode() ? CurrentFolderPath() : std::string();
    std::vector<CWYPath> folders = m_view->SelectedFolders();
    std::vector<unsigned long> ids = m_view->SelectedFileIds();
    if (WY_GetProfileInt("ST", "PromptDel", 1) &&
        WY_QtMessageBox(m_frame, AppQ(5048), AppQ(57344), WY_MB_YESNO | WY_MB_ICONQUESTION) != WY_IDYES)
        return;
    for (CWYPath f : folders) {
        f.AppendSlash();
        m_archive->Delete(f);
    }
    for (unsigned long id : ids) m_archive->Delete(id);
    RunWithProgress(5019, 5020);
    // Listed again whatever happened: the archive may have changed in part.
    Relist(folder);
    m_password.clear();
}

// ---------------------------------------------------------------------------
// Properties.

void CCorvaneDoc::OnProperties() {
    if (!m_open || !m_root) return;
    if (m_frame) m_frame->SetStatusNormalMode(1);
    const bool comments = m_archive->IsSupported(WY_CAN_COMMENT) != 0;
    std::string comment;
    {
        CPropertiesSheet sheet(m_root, comments, m_frame);
        if (sheet.exec() != QDialog::Accepted) return;
        comment = sheet.Comment();
    }
    if (!comments || comment == m_root->item->comment) return;
    const std::string folder = m_view && m_view->IsFolderMode() ? CurrentFolderPath() : std::string();
    {
        WaitCursor wait;
        m_archive->SetOwnerWindow(m_frame);
        m_archive->SetComment(comment);
    }
    ReattachFeedback();
    Relist(folder);
    m_password.clear();
}
