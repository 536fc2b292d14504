/*
 * Builds the macro-recording dialog. It has a file name field seeded from DefaultFolder, a browse
 * button that opens a file dialog on the current folder, and two radio buttons that pick the
 * wizard. accept() checks the name by creating or opening the file before closing, and asks first
 * before reusing an existing file. It then stores the file's folder so that the next run starts
 * there.
 */
#include "app/gui/record_macro_dlg.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/gui/app_strings.h"
#include "core/path.h"
#include "dialogs/file_dlgs.h"
#include "dialogs/qt_ui.h"
#include "platform/profile.h"

std::string CRecordMacroDlg::DefaultFolder() {
    std::string folder = WY_GetProfileString("Macro", "MacroFolder", "");
    if (!folder.empty()) return folder;
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // A desktop location that is empty or is not an existing folder falls back to the home folder.
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir()) desktop = QDir::homePath();
    return WYS(desktop);
}

CRecordMacroDlg::CRecordMacroDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16025"));
    setWindowTitle(tr("Record a Corvane Macro"));
    auto* layout = new QVBoxLayout(this);
    auto text = [this, layout](const QString& t) {
        auto* l = new QLabel(t, this);
        l->setWordWrap(true);
        layout->addWidget(l);
    };
    text(tr("A macro records the choices you make in a wizard, so that the same task can be "
            "repeated later without answering every page again."));
    text(tr("Choose the task to record and the file to keep it in, then click OK. The wizard starts; "
            "when you finish it, its settings are written to the macro file."));
    layout->addWidget(new QLabel(tr("Macro File Name:"), this));
    auto* row = new QHBoxLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("ctl4106"));
    // The field starts as the default folder combined through CWYPath's ^ with the default macro
    // file name from the app strings.
    m_name->setText(WYQ(CWYPath(DefaultFolder()) ^ AppString(61450)));
    row->addWidget(m_name, 1);
    auto* browse = new QPushButton(tr("..."), this);
    browse->setObjectName(QStringLiteral("ctl4107"));
    row->addWidget(browse);
    layout->addLayout(row);
    m_zip = new QRadioButton(tr("A zipping task (Compression Wizard)"), this);
    m_zip->setObjectName(QStringLiteral("ctl4108"));
    m_unzip = new QRadioButton(tr("An unzipping task (Extraction Wizard)"), this);
    m_unzip->setObjectName(QStringLiteral("ctl4109"));
    // Zipping is preselected, so Task() returns kZipping unless the user picks the other button.
    m_zip->setChecked(true);
    layout->addWidget(m_zip);
    layout->addWidget(m_unzip);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ctl1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    resize(440, 260);
}

int CRecordMacroDlg::Task() const { return m_unzip->isChecked() ? kUnzipping : kZipping; }

std::string CRecordMacroDlg::FileName() const { return WYS(m_name->text().trimmed()); }

void CRecordMacroDlg::Browse() {
    // Splits the field's text into its folder (CutFile) and its file name (CutPath), so the dialog
    // opens in that folder with that name filled in.
    CWYPath folder = FileName();
    folder.CutFile();
    CWYPath name = FileName();
    name.CutPath();
    CWYFileDlg dlg(false, "qom", name, WY_OFN_OVERWRITEPROMPT | WY_OFN_HIDEREADONLY, AppString(61451), this);
    dlg.SetDir(folder);
    dlg.SetTitle(AppString(5045));
    dlg.SetOkCaption(AppString(5064));
    // Only a DoModal result of 1 replaces the field. Any other result leaves the text as typed.
    if (dlg.DoModal() == 1) m_name->setText(WYQ(dlg.GetPathName()));
}

void CRecordMacroDlg::accept() {
    const std::string name = FileName();
    QFileInfo info(WYQ(name));
    // An existing file needs a Yes. Any other answer keeps the dialog open with the name
    // unchanged.
    if (!name.empty() && info.exists() &&
        WY_QtMessageBox(this, AppQ(61454), AppQ(57344), WY_MB_YESNO | WY_MB_ICONQUESTION) != WY_IDYES)
        return;
    // Creating the file tests the name; an existing file is kept as it is
    // until the macro replaces it.
    bool ok = !name.empty() && !info.isDir();
    // A new name is opened write-only, which creates it empty. The QFile closes when it goes out
    // of scope, and the empty file stays.
    if (ok && !info.exists()) {
        QFile f(WYQ(name));
        ok = f.open(QIODevice::WriteOnly);
    } else if (ok) {
        // An existing file is opened read-write, which tests that it can be written without
        // truncating it.
        QFile f(WYQ(name));
        ok = f.open(QIODevice::ReadWrite);
    }
    // An empty name, a folder, or a failed open shows the error message and keeps the dialog open.
    if (!ok) {
        WY_QtMessageBox(this, AppQ(61452), AppQ(57344), WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return;
    }
    CWYPath folder = name;
    folder.CutFile();
    // The folder is stored only after the check succeeds, so DefaultFolder returns it next time.
    WY_WriteProfileString("Macro", "MacroFolder", folder);
    QDialog::accept();
}
