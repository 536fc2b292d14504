// Linux choices:
// - Zip and E-mail hands the temporary zip to `xdg-email --attach`, which
//   starts the desktop's mail program; the zip is deleted when xdg-email
//   has returned, as the designed mail call is modal.  Without xdg-email, or
//   when it fails, a message says so and the zip is deleted all the same
//   (the files it was made from are untouched).
// - "Drive" names: a selection at the root of the file system gives
//   Drive_root.zip (there are no drive letters).
#include "app/gui/shell_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QApplication>
#include <QString>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "formats/register_types.h"
#include "core/path.h"
#include "core/sync_exec.h"
#include "dialogs/comp_wizard.h"
#include "dialogs/ext_wizard.h"
#include "dialogs/progress_dlg.h"
#include "dialogs/qt_ui.h"
#include "platform/file_util.h"
#include "platform/strings.h"
#include "platform/ui_services.h"
#include "shellext/shell_menu.h"
#include "shellext/shell_strings.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NoSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
    CWYPath p(NoSlash(path));
    p.CutFile();
    return p.empty() ? std::string("/") : std::string(p);
}

// "/a/b.tar.gz" => "/a/b.tar"; a name without a dot stays.
std::string WithoutExtension(const std::string& path) {
    CWYPath p(NoSlash(path));
    CWYPath name = p;
    name.CutPath();
    if (name.find('.') == std::string::npos || name.front() == '.') return p;
    p.CutExt();
    return p;
}

// The selection as the wizards take it: absolute, folders with a trailing '/'.
std::vector<std::string> Selection(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const std::string& item : items) {
        CWYPath p(item);
        p.MakePathAbsolute();
        std::string s = NoSlash(p);
        if (IsFolder(s)) s += '/';
        out.push_back(s);
    }
    return out;
}

bool AnyFolder(const std::vector<std::string>& sel) {
    for (const std::string& s : sel)
        if (!s.empty() && s.back() == '/') return true;
    return false;
}

void Stop(unsigned id) {
    WY_QtMessageBox(nullptr, Q(shellext::ShellString(id)), QStringLiteral("Corvane"), WY_MB_OK | WY_MB_ICONSTOP);
}

// Lists every archive, then runs the extraction wizard into `dest` (empty:
// the wizard asks).
int Extract(const std::vector<std::string>& sel, const std::string& dest) {
    CWYArchiveManager registry;
    WY_RegisterAllTypes(registry);
    CWYCompFeedback feedback;
    std::vector<std::unique_ptr<CWYArchive>> archives;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const std::string& path : sel) {
        std::unique_ptr<CWYArchive> a(registry.Create(CWYPath(NoSlash(path))));
        if (!a || IsFolder(path)) {
            QApplication::restoreOverrideCursor();
            Stop(shellext::kStrCannotOpen);
            return 1;
        }
        a->SetFeedback(&feedback, 0);
        a->ListFiles();
        a->AsyncCommit();
        a->Wait();
        const bool failed = a->IsError() || a->IsAbort();
        archives.push_back(std::move(a));
        if (failed) {
            QApplication::restoreOverrideCursor();
            return 1;
        }
    }
    QApplication::restoreOverrideCursor();
    CVOExtWizSheet sheet(nullptr);
    sheet.SetArchiveManager(&registry);
    for (auto& a : archives) sheet.AddArchive(a.get());
    sheet.GetParams().SetParameter("Wizard", 0UL);
    sheet.GetParams().SetParameter("ExtFolder", dest);
    return sheet.DoModal() == 1 ? 0 : 1;
}

// The compression wizard for the selection, into `archivePath` (empty: the
// wizard asks), in parts when `multiPart`.
int Compress(const std::vector<std::string>& sel, const std::string& archivePath, bool multiPart) {
    CWYArchiveManager registry;
    WY_RegisterAllTypes(registry);
    std::unique_ptr<CWYArchive> archive;
    CWYCompWizSheet sheet(nullptr);
    sheet.SetArchManager(&registry);
    if (!archivePath.empty()) {
        archive.reset(registry.Create(CWYPath(archivePath)));
        if (!archive) {
            Stop(shellext::kStrCannotOpen);
            return 1;
        }
        sheet.SetArchive(archive.get());
    }
    CVOParameters& p = sheet.GetParams();
    if (AnyFolder(sel)) {
        p.SetParameter("BaseDir", FolderOf(sel.front()));
        p.SetParameterSaveToReg("BaseDir", 0);
        p.SetParameter("FolderInfo", 2UL);
    } else {
        p.SetParameter("FolderInfo", 0UL);
    }
    p.SetParameterSaveToReg("FolderInfo", 0);
    p.SetParameter("Wizard", 0UL);
    p.SetParameter("ItemsToCompress", sel);
    if (multiPart) p.SetParameter("MultiPart", 1UL);
    const int result = sheet.DoModal();
    return result == 1 ? 0 : 1;
}

// A temporary zip of the selection at level 3 with the progress dialog,
// handed to the mail program, then deleted.
int ZipAndMail(const std::vector<std::string>& sel) {
    const std::string name = sel.size() == 1 ? shellext::ItemBaseName(sel.front()) + ".zip"
                                             : shellext::SelectionZipName(sel);
    CWYPath temp;
    temp.GetTempDir();
    const std::string zip = std::string(temp ^ CWYPath(name));
    ::unlink(zip.c_str());
    CWYArchiveManager registry;
    WY_RegisterAllTypes(registry);
    std::unique_ptr<CWYArchive> archive(registry.Create(CWYPath(zip)));
    if (!archive) {
        Stop(shellext::kStrCannotOpen);
        return 1;
    }
    for (const std::string& s : sel) archive->Add(CWYPath(s));
    archive->SetVariable(WYV_LEVEL, 3UL);
    if (AnyFolder(sel)) {
        archive->SetVariable(WYV_BASE_DIR, CWYPath(FolderOf(sel.front())));
        archive->SetVariable(WYV_STORE_FOLDERS, 1UL);
        archive->SetVariable(WYV_INC_SUBDIRS, 1UL);
    } else {
        archive->SetVariable(WYV_STORE_FOLDERS, 0UL);
    }
    bool ok = false;
    {
        CVOProgressDlg progress(nullptr);
        progress.SetTitle(shellext::ShellString(shellext::kStrCompressingTitle));
        progress.SetStatus(shellext::ShellString(shellext::kStrCompressingStatus));
        progress.AddArchive(archive.get());
        progress.Create(nullptr);
        archive->AsyncCommit();
        archive->PumpMessages(WY_QtPump);
        progress.DoneArchive();
        ok = !archive->IsAbort() && !archive->IsError();
    }
    archive.reset();
    int rc = 1;
    if (ok) {
        int status = -1;
        const bool started = WY_SyncExec(CWYPath("xdg-email"), {"--attach", zip}, 0, CWYPath(), &status) != 0;
        if (started && status == 0) {
            rc = 0;
        } else {
            WY_QtMessageBox(nullptr,
                            QObject::tr("No mail program could be started to send %1 (xdg-email %2). "
                                        "Install xdg-utils and set up a mail program for your desktop.")
                                .arg(Q(name), started ? QObject::tr("failed") : QObject::tr("is missing")),
                            QStringLiteral("Corvane"), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        }
    }
    ::unlink(zip.c_str());
    return rc;
}

}  // namespace

int CorvaneShellCommand(const std::string& command, const std::vector<std::string>& items) {
    if (items.empty()) return 2;
    const std::vector<std::string> sel = Selection(items);
    if (command == "--unzip-here") return Extract(sel, FolderOf(sel.front()));
    if (command == "--unzip-to-folder") return Extract(sel, WithoutExtension(sel.front()));
    if (command == "--unzip-to") return Extract(sel, std::string());
    if (command == "--zip") return Compress(sel, std::string(), false);
    if (command == "--zip-here") return Compress(sel, WithoutExtension(sel.front()) + ".zip", false);
    if (command == "--split-cab") return Compress(sel, WithoutExtension(sel.front()) + ".cab", true);
    if (command == "--zip-and-email") return ZipAndMail(sel);
    return 2;
}
