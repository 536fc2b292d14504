#include "dialogs/file_dlgs.h"

#include <QFileDialog>
#include <QRegularExpression>

#include "core/path.h"
#include "dialogs/qt_ui.h"
#include "platform/strings.h"

QStringList WY_ConvertFilter(const std::string& filter) {
    QStringList parts = WYQ(filter).split(QLatin1Char('|'));
    QStringList out;
    static const QRegularExpression trailingParen(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i];
        QString patterns = parts[i + 1];
        if (desc.isEmpty() && patterns.isEmpty()) break;
        QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : list) p = p.trimmed();
        desc.remove(trailingParen);
        out << QStringLiteral("%1 (%2)").arg(desc, list.join(QLatin1Char(' ')));
    }
    return out;
}

bool CVOFolderDlg::Open() {
    QString start = WYQ(m_default);
    QString chosen = QFileDialog::getExistingDirectory(m_parent, WYQ(m_title), start,
                                                       QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    m_selected = WYS(chosen);
    return true;
}

CWYFileDlg::CWYFileDlg(bool open, const std::string& defExt, const std::string& initialFile,
                       unsigned flags, const std::string& filter, QWidget* parent)
    : m_open(open), m_defExt(defExt), m_initial(initialFile), m_filter(filter), m_flags(flags),
      m_parent(parent) {}

int CWYFileDlg::DoModal() {
    QFileDialog dlg(m_parent, WYQ(m_title));
    dlg.setObjectName(QStringLiteral("fileDialog"));
    dlg.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (m_open)
        dlg.setFileMode((m_flags & WY_OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    else
        dlg.setFileMode(QFileDialog::AnyFile);
    if (!(m_flags & WY_OFN_OVERWRITEPROMPT)) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    dlg.setOption(QFileDialog::ReadOnly, false);
    QStringList filters = WY_ConvertFilter(m_filter);
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    if (!m_defExt.empty()) dlg.setDefaultSuffix(WYQ(m_defExt));
    if (!m_dir.empty()) dlg.setDirectory(WYQ(m_dir));
    if (!m_initial.empty()) dlg.selectFile(WYQ(m_initial));
    if (!m_ok.empty()) dlg.setLabelText(QFileDialog::Accept, WYQ(m_ok));
    dlg.setLabelText(QFileDialog::LookIn, WYQ(WY_LoadString(1548)));
    m_files.clear();
    if (dlg.exec() != QDialog::Accepted) return 2;
    for (const QString& f : dlg.selectedFiles()) m_files.push_back(WYS(f));
    return m_files.empty() ? 2 : 1;
}

std::string CWYFileDlg::GetFileName() const {
    CWYPath p(GetPathName());
    p.CutPath();
    return p;
}

std::string CWYFileDlg::GetFileExt() const {
    CWYPath p(GetFileName());
    if (p.find('.') == std::string::npos) return {};
    p.GetExt();
    return p;
}

std::string CWYFileDlg::GetFileTitle() const {
    CWYPath p(GetFileName());
    if (p.find('.') != std::string::npos) p.CutExt();
    return p;
}
