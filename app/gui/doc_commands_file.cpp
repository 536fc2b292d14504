// Commands on the archive file itself: copy, move/rename, delete, send by
// e-mail; and recording a wizard as a macro file.
//
// Choices made for this desktop:
//  - Deleting the archive moves it to the desktop's trash
//    (QFile::moveToTrash).  Only when there is no trash is the file deleted
//    for good, and the user is told so.
//  - E-mail: `xdg-email --attach FILE`.  When it is missing or fails (no
//    mail program), a message says so; the archive is never touched.
//  - A copy is written beside its target under a temporary name and renamed
//    over it, so an existing file of that name survives a failed copy.
//    Copying or moving an archive onto itself does nothing to it.
#include <cerrno>
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "app/gui/app_strings.h"
#include "app/gui/doc.h"
#include "app/gui/mainframe.h"
#include "app/gui/record_macro_dlg.h"
#include "app/gui/view.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"

namespace {
bool SameFile(const QString& a, const QString& b) {
    QFileInfo ia(a), ib(b);
    if (!ib.exists()) return false;
    return ia.canonicalFilePath() == ib.canonicalFilePath();
}

// Copies `from` to `to`, replacing `to` only once the copy is complete.
bool CopyReplacing(const QString& from, const QString& to) {
    const QString part = to + QStringLiteral(".corvane-part");
    QFile::remove(part);
    if (!QFile::copy(from, part)) {
        QFile::remove(part);
        return false;
    }
    if (std::rename(part.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

bool MoveReplacing(const QString& from, const QString& to) {
    if (std::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) == 0) return true;
    if (errno != EXDEV) return false;
    // Another file system: copy, then remove the original.
    return CopyReplacing(from, to) && QFile::remove(from);
}
}  // namespace

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnCopyArchive() { CopyOrMove(false); }
void CCorvaneDoc::OnMoveArchive() { CopyOrMove(true); }

void CCorvaneDoc::CopyOrMove(bool move) {
    if (!CanCopyArchive()) return;
    const std::string source = m_archive->GetFileName();
    CWYPath ext = source;
    ext.GetExt();
    CWYFileDlg dlg(false, ext, source, WY_OFN_OVERWRITEPROMPT | WY_OFN_HIDEREADONLY, std::string(), m_frame);
    dlg.SetTitle(AppString(move ? 5035 : 5037));
    dlg.SetOkCaption(AppString(5064));
    if (dlg.DoModal() != 1) return;
    const QString from = WYQ(source), to = WYQ(dlg.GetPathName());
    bool ok;
    if (SameFile(from, to)) {
        ok = move;  // moving onto itself is no move; copying onto itself is refused
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ok = move ? MoveReplacing(from, to) : CopyReplacing(from, to);
        QApplication::restoreOverrideCursor();
    }
    if (!ok) {
        WY_QtMessageBox(m_frame, AppQ(move ? 5036 : 5038), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
        return;
    }
    OpenArchive(WYS(to));
}

void CCorvaneDoc::OnDeleteArchive() {
    if (!m_open || !m_archive) return;
    if (WY_GetProfileInt("ST", "PromptDel", 1) &&
        WY_QtMessageBox(m_frame, AppQ(5056), AppQ(57344), WY_MB_YESNO | WY_MB_ICONQUESTION) != WY_IDYES)
        return;
    const QString path = WYQ(m_archive->GetFileName());
    if (!QFile::moveToTrash(path)) {
        if (!QFile::remove(path)) {
            WY_QtMessageBox(m_frame, AppFormat(5404, {WYS(path)}), AppQ(57344), WY_MB_OK | WY_MB_ICONSTOP);
            return;
        }
        WY_QtMessageBox(m_frame, AppFormat(5400, {WYS(path)}), AppQ(57344), WY_MB_OK | WY_MB_ICONINFORMATION);
    }
    ClearNesting();
    CloseArchive();
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnSendMail() {
    if (!m_open || !m_archive) return;
    const std::string path = m_archive->GetFileName();
    auto* mail = new QProcess(this);
    m_mail.push_back(mail);
    auto failed = [this, path] {
        WY_QtMessageBox(m_frame, AppFormat(5401, {path}), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
    };
    connect(mail, &QProcess::errorOccurred, this, [this, mail, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        ForgetMail(mail);
        failed();
    });
    connect(mail, &QProcess::finished, this, [this, mail, failed](int code, QProcess::ExitStatus status) {
        ForgetMail(mail);
        if (status != QProcess::NormalExit || code != 0) failed();
    });
    mail->setProgram(QStringLiteral("xdg-email"));
    mail->setArguments({QStringLiteral("--attach"), WYQ(path)});
    mail->setStandardInputFile(QProcess::nullDevice());
    mail->start();
}

void CCorvaneDoc::ForgetMail(QProcess* mail) {
    std::erase(m_mail, mail);
    mail->deleteLater();
}

void CCorvaneDoc::ReleaseMail() {
    // A mail program still open when Corvane ends keeps running.
    for (QProcess* mail : m_mail) {
        mail->disconnect();
        mail->setParent(nullptr);
    }
    m_mail.clear();
}

// ---------------------------------------------------------------------------
void CCorvaneDoc::OnRecordMacro() {
    int task;
    std::string file;
    {
        CRecordMacroDlg dlg(m_frame);
        if (dlg.exec() != QDialog::Accepted) return;
        task = dlg.Task();
        file = dlg.FileName();
    }
    bool ok = false;
    bool written = false;
    if (task == CRecordMacroDlg::kZipping) {
        CWYArchive* current = m_open ? m_archive.get() : nullptr;
        CWYArchive* result = nullptr;
        {
            CWYCompWizSheet sheet(m_frame);
            sheet.SetArchManager(&m_registry);
            sheet.SetArchive(current && current->IsSupported(WY_CAN_ADD) ? current : nullptr);
            if (sheet.DoModal() == 1 && (result = sheet.GetArchive())) {
                CVOParameters& p = sheet.GetParams();
                p.SetupParameter("Archive", "", 0);
                p.SetParameter("Archive", WYS(QFileInfo(WYQ(result->GetFileName())).absoluteFilePath()));
                written = p.FileSaveParameters(file) != 0;
                ok = true;
            }
        }
        std::unique_ptr<CWYArchive> made(result && result != current ? result : nullptr);
        if (!ok) {
            ReattachFeedback();
            return;
        }
        if (m_open) {
            ClearNesting();
            CloseArchive();
        }
    } else {
        std::vector<CWYPath> folders;
        std::vector<CWYItem*> files;
        {
            CVOExtWizSheet sheet(m_frame);
            sheet.SetArchiveManager(&m_registry);
            if (m_open && m_archive) {
                sheet.AddArchive(m_archive.get());
                if (m_view) {
                    folders = m_view->SelectedFolders();
                    files = m_view->SelectedFiles();
                    sheet.SetFolderList(std::vector<std::string>(folders.begin(), folders.end()));
                    sheet.SetFileList(m_view->SelectedFileIds());
                }
            }
            if (sheet.DoModal() == 1) {
                CVOParameters& p = sheet.GetParams();
                std::vector<CWYArchive*> archives;
                sheet.GetArchives(archives);
                std::vector<std::string> paths;
                for (CWYArchive* a : archives)
                    paths.push_back(WYS(QFileInfo(WYQ(a->GetFileName())).absoluteFilePath()));
                p.SetupParameter("Archives", 0);
                p.SetParameter("Archives", paths);
                if (p.GetDWordParameter("Items") == 0) {
                    std::vector<std::string> chosen;
                    for (CWYItem* f : files) chosen.push_back(f->FullName());
                    for (CWYPath f : folders) {
                        f.AppendSlash();
                        chosen.push_back(f);
                    }
                    p.SetupParameter("FilesAndFolders", 0);
                    p.SetParameter("FilesAndFolders", chosen);
                }
                written = p.FileSaveParameters(file) != 0;
                ok = true;
            }
        }
        ReattachFeedback();
        if (!ok) return;
    }
    if (!written)
        WY_QtMessageBox(m_frame, AppQ(61453), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
    emit StateChanged();
}
