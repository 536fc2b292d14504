#include "dialogs/feedback_dlgs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/path.h"
#include "core/shown_name.h"
#include "dialogs/qt_ui.h"
#include "platform/strings.h"

QPushButton* WY_MakeButton(const QString& text, int id, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("ctl%1").arg(id));
    b->setAutoDefault(false);
    return b;
}

namespace {
QLabel* MakeLabel(const QString& text, int id, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    if (id) l->setObjectName(QStringLiteral("ctl%1").arg(id));
    l->setWordWrap(true);
    return l;
}

QLineEdit* MakeEdit(int id, bool password, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("ctl%1").arg(id));
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}

// OK (1) and Cancel (2) at the bottom right.
QHBoxLayout* OkCancelRow(QDialog* dlg, QPushButton** ok) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* okButton = WY_MakeButton(QObject::tr("OK"), 1, dlg);
    okButton->setDefault(true);
    QPushButton* cancel = WY_MakeButton(QObject::tr("Cancel"), 2, dlg);
    row->addWidget(okButton);
    row->addWidget(cancel);
    QObject::connect(okButton, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    if (ok) *ok = okButton;
    return row;
}
}  // namespace

// ---------------------------------------------------------------------------
CVOOverWriteDlg::CVOOverWriteDlg(const std::string& existing, const std::string&,
                                 const std::string& existingDate, const std::string& incomingDate,
                                 std::uint64_t existingSize, std::uint64_t incomingSize,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlg15013"));
    setWindowTitle(tr("Confirm File Replace"));
    // No close box: the four buttons are the only answers.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    CWYPath name(existing);
    name.CutPath();
    m_isFolder = name.empty();

    auto* layout = new QVBoxLayout(this);
    m_question = MakeLabel(WYQ(WY_FormatString(1507, {name})), 11075, this);
    layout->addWidget(m_question);
    layout->addWidget(MakeLabel(tr("Would you like to replace the existing file"), 0, this));
    layout->addWidget(MakeLabel(WYQ(WY_FormatString(1508, {existingSize, existingDate})), 11069, this));
    layout->addWidget(MakeLabel(tr("with this one?"), 0, this));
    layout->addWidget(MakeLabel(WYQ(WY_FormatString(1508, {incomingSize, incomingDate})), 11071, this));
    auto* row = new QHBoxLayout;
    struct { const char* text; int id; int answer; } buttons[] = {
        {"&Yes", 11070, 0}, {"&No", 11073, 1}, {"Yes to All", 11072, 2}, {"No to All", 11074, 3}};
    for (const auto& b : buttons) {
        QPushButton* button = WY_MakeButton(tr(b.text), b.id, this);
        int answer = b.answer;
        connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
        if (answer == 0) button->setDefault(true);
        row->addWidget(button);
    }
    layout->addLayout(row);
}

int CVOOverWriteDlg::exec() {
    if (m_isFolder) return 0;
    return QDialog::exec();
}

QString CVOOverWriteDlg::Question() const { return m_question->text(); }

// ---------------------------------------------------------------------------
CVOPasswordDlg::CVOPasswordDlg(const std::string& item, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg15014"));
    setWindowTitle(QString());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(WYQ(WY_FormatString(1513, {WY_ShownPath(item)})), 11203, this));
    m_edit = MakeEdit(11201, true, this);
    layout->addWidget(m_edit);
    layout->addLayout(OkCancelRow(this, nullptr));
}

std::string CVOPasswordDlg::Password() const { return WYS(m_edit->text()); }

// ---------------------------------------------------------------------------
CVOSetPassword::CVOSetPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg1607"));
    setWindowTitle(tr("Password"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(
        tr("Please enter the password you would like to use to encrypt the items you will be "
           "compressing. To avoid typing mistakes, you will need to enter the password twice."),
        0, this));
    layout->addWidget(MakeLabel(tr("Password:"), 0, this));
    m_first = MakeEdit(11429, true, this);
    layout->addWidget(m_first);
    layout->addWidget(MakeLabel(tr("Confirm password:"), 0, this));
    m_second = MakeEdit(11202, true, this);
    layout->addWidget(m_second);
    layout->addLayout(OkCancelRow(this, &m_ok));
    connect(m_first, &QLineEdit::textChanged, this, &CVOSetPassword::UpdateOk);
    connect(m_second, &QLineEdit::textChanged, this, &CVOSetPassword::UpdateOk);
    UpdateOk();
}

void CVOSetPassword::UpdateOk() {
    m_ok->setEnabled(!m_first->text().isEmpty() && !m_second->text().isEmpty());
}

void CVOSetPassword::accept() {
    if (!m_ok->isEnabled()) return;
    // Byte for byte, case-sensitive.
    if (m_first->text().toUtf8() != m_second->text().toUtf8()) {
        WY_QtMessageBox(this, WYQ(WY_LoadString(1206)), QStringLiteral("Corvane"),
                        WY_MB_OK | WY_MB_ICONEXCLAMATION);
        return;
    }
    m_password = WYS(m_first->text());
    QDialog::accept();
}

// ---------------------------------------------------------------------------
CWYAddDiskChangeDlg::CWYAddDiskChangeDlg(unsigned disk, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg15000"));
    setWindowTitle(QStringLiteral("Corvane"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(WYQ(WY_FormatString(1514, {disk})), 11309, this));
    m_wipe = new QCheckBox(tr("Erase any existing files on the new disk before continuing"), this);
    m_wipe->setObjectName(QStringLiteral("ctl11112"));
    layout->addWidget(m_wipe);
    layout->addLayout(OkCancelRow(this, nullptr));
}

bool CWYAddDiskChangeDlg::Wipe() const { return m_wipe->isChecked(); }

// ---------------------------------------------------------------------------
CVOTestResultsDlg::CVOTestResultsDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg15016"));
    setWindowTitle(tr("Test Results"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(tr("The following files are corrupt:"), 0, this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ctl11205"));
    m_list->setSortingEnabled(true);
    layout->addWidget(m_list);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* ok = WY_MakeButton(tr("OK"), 1, this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    resize(420, 300);
}

void CVOTestResultsDlg::SetFiles(const std::vector<std::string>& files) {
    m_files = files;
    m_list->clear();
    for (const std::string& f : m_files) m_list->addItem(WYQ(f));
}

int CVOTestResultsDlg::exec() { return QDialog::exec(); }

// ---------------------------------------------------------------------------
CWYTextEntryDlg::CWYTextEntryDlg(const QString& title, const QString& label, int editId,
                                 QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeLabel(label, 0, this));
    m_edit = MakeEdit(editId, false, this);
    layout->addWidget(m_edit);
    layout->addLayout(OkCancelRow(this, &m_ok));
    connect(m_edit, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_ok->setEnabled(!t.isEmpty()); });
    m_ok->setEnabled(false);
}

std::string CWYTextEntryDlg::Text() const { return WYS(m_edit->text()); }
void CWYTextEntryDlg::SetText(const std::string& text) { m_edit->setText(WYQ(text)); }

CVONewFolderDlg::CVONewFolderDlg(QWidget* parent)
    : CWYTextEntryDlg(tr("New Folder"), tr("Folder name:"), 11057, parent) {
    setObjectName(QStringLiteral("dlg15012"));
}

CVOAddWildcardDlg::CVOAddWildcardDlg(QWidget* parent)
    : CWYTextEntryDlg(tr("Add Wildcard"),
                      tr("Please enter the wildcard to add (e.g. ~/Documents/*.odt):"), 11084, parent) {
    setObjectName(QStringLiteral("dlg15001"));
}
