/*
 * Converts the open archive into a self-extracting program. A save dialog picks the target: it
 * starts in the remembered conversion folder and proposes a name from WY_SFXTargetName, which it
 * recomputes when the user switches filters. The self-extractor wizard then sets the options, and
 * the archive converts itself under a wait cursor. After a success, the archive is listed again if
 * the program replaced it, and a message names the program.
 */
#include "app/gui/convert_sfx.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/gui/doc.h"
#include "core/archive.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/qt_ui.h"
#include "dialogs/sfx_wizard.h"
#include "platform/profile.h"
#include "platform/string_ids.h"
#include "platform/strings.h"

namespace {

// Filter indexes of the save dialog.
enum { kProgramsFilter = 0, kExeFilter = 1 };

// Asks where the program goes; empty when the user cancels.
std::string ChooseTarget(QWidget* frame, const std::string& archive) {
    QFileDialog dlg(frame, WYQ(WY_LoadString(IDS_CONVERT_SFX_TITLE)));
    dlg.setObjectName(QStringLiteral("convertDialog"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    const QStringList filters =
        WY_ConvertFilter(WY_LoadString(IDS_SFX_PROGRAM_FILTER) + WY_LoadString(IDS_SFX_FILTER));
    dlg.setNameFilters(filters);
    dlg.setLabelText(QFileDialog::Accept, WYQ(WY_LoadString(IDS_CONVERT_SFX_OK)));
    dlg.setLabelText(QFileDialog::LookIn, WYQ(WY_LoadString(1548)));
    std::string dir = WY_GetProfileString("Convert", "Dir", "");
    // A remembered folder that no longer exists falls back to the archive's own folder.
    if (dir.empty() || !QFileInfo(WYQ(dir)).isDir()) dir = WYS(QFileInfo(WYQ(archive)).absolutePath());
    dlg.setDirectory(WYQ(dir));
    dlg.selectNameFilter(filters.value(kProgramsFilter));
    dlg.selectFile(WYQ(WY_SFXTargetName(archive, false)));
    // The designed filter keeps the designed name and extension.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, &filters, archive](const QString& filter) {
        const bool exe = filter == filters.value(kExeFilter);
        dlg.setDefaultSuffix(exe ? QStringLiteral("exe") : QString());
        dlg.selectFile(WYQ(WY_SFXTargetName(archive, exe)));
    });
    // Cancel and an empty selection both return "", which the caller treats as cancelled.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return WYS(dlg.selectedFiles().front());
}

}  // namespace

std::string WY_SFXTargetName(const std::string& archive, bool exe) {
    const QFileInfo info(WYQ(archive));
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a leading-dot name whole. For ".profile" the dot is at 0, so base is
    // ".profile" and the non-exe result is ".profile.run".
    const QString base = dot > 0 ? name.left(dot) : name;
    if (exe) return WYS(base + QStringLiteral(".exe"));
    // Base equals the name only when there was no extension; ".run" is then appended so the
    // proposal differs from the archive itself.
    return WYS(base == name ? base + QStringLiteral(".run") : base);
}

bool WY_CanConvertToSFX(const CCorvaneDoc* doc) {
    return doc && doc->IsOpen() && doc->Archive() && doc->Archive()->IsSupported(WY_CAN_SFX);
}

void WY_OnConvertToSFX(QWidget* frame, CCorvaneDoc* doc) {
    if (!WY_CanConvertToSFX(doc)) return;
    CWYArchive* archive = doc->Archive();
    const std::string source = archive->GetFileName();
    const std::string target = ChooseTarget(frame, source);
    if (target.empty()) return;
    // The folder is remembered as soon as a target is chosen, even if the wizard is cancelled
    // afterwards.
    WY_WriteProfileString("Convert", "Dir", WYS(QFileInfo(WYQ(target)).absolutePath()));

    {
        // The wizard lives in its own block, so it is destroyed before the conversion starts.
        CWYSFXWizSheet sheet(frame);
        sheet.SetArchive(archive);
        // Only a result of 1 proceeds to the conversion; any other result leaves the archive
        // untouched.
        if (sheet.exec() != 1) return;
    }
    archive->SetOwnerWindow(frame);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    archive->ConvertToSFX(CWYPath(target));
    QApplication::restoreOverrideCursor();
    // After an error or an abort, neither the relisting nor the message is shown.
    if (archive->IsError() || archive->IsAbort()) return;
    // The open archive itself became the program: show what is there now.
    if (QFileInfo(WYQ(target)).canonicalFilePath() == QFileInfo(WYQ(source)).canonicalFilePath())
        doc->OpenArchive(source);
    WY_QtMessageBox(frame, WYQ(WY_FormatString(IDS_CONVERTED_SFX, {target})), QStringLiteral("Corvane"),
                    WY_MB_OK | WY_MB_ICONINFORMATION);
}
