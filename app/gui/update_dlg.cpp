#include "app/gui/update_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/qt_ui.h"

CUpdateDlg::CUpdateDlg(const std::vector<std::string>& files, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16006"));
    setWindowTitle(tr("Update"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The following files have been edited and modified."), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ctl4056"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const std::string& f : files) m_list->addItem(WYQ(f));
    m_list->sortItems();
    m_list->selectAll();
    layout->addWidget(m_list, 1);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(tr("Update Archive"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("ctl1"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("ctl2"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });
    m_ok->setEnabled(m_list->count() > 0);
    resize(380, 280);
}

void CUpdateDlg::accept() {
    m_result.clear();
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected()) m_result.push_back(WYS(m_list->item(i)->text()));
    if (m_result.empty()) return;
    QDialog::accept();
}
