/*
 * Builds the viewer chooser: a combo box with the three kinds of viewer, and a list of the other
 * viewers read from the "ST" settings. Fill runs at construction and again after the configure
 * callback. UpdateEnabling ties the list to the third choice. accept() turns the choice into the
 * Viewer() result and stores the choice and the list row.
 */
#include "app/gui/sel_viewer_dlg.h"

#include <algorithm>
#include <cstdio>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/qt_ui.h"
#include "platform/profile.h"

CSelViewerDlg::CSelViewerDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg16005"));
    setWindowTitle(tr("View/Edit"));
    auto* layout = new QVBoxLayout(this);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("ctl4070"));
    m_type->addItems({tr("Normal (associated) viewer"), tr("Default viewer"),
                      tr("Other viewer (please select one from the list below)")});
    // A stored type outside 0 to 2 is clamped into range instead of being rejected.
    m_type->setCurrentIndex(std::clamp(WY_GetProfileInt("Viewers", "ViewerType", 0), 0, 2));
    layout->addWidget(m_type);
    m_group = new QGroupBox(tr("Other Viewers"), this);
    auto* gl = new QVBoxLayout(m_group);
    m_list = new QListWidget(m_group);
    m_list->setObjectName(QStringLiteral("ctl4071"));
    gl->addWidget(m_list);
    layout->addWidget(m_group, 1);
    // Usable whatever the choice: the default viewer is set there too.
    auto* configure = new QPushButton(tr("Configure Viewers"), this);
    configure->setObjectName(QStringLiteral("ctl4000"));
    layout->addWidget(configure, 0, Qt::AlignLeft);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ctl1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl2"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    // Double-clicking a viewer accepts at once, with that entry as the current row.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(configure, &QPushButton::clicked, this, [this] {
        // Without a configure callback, the button only refills the list.
        if (m_configure) m_configure();
        Fill();
    });
    Fill();
    UpdateEnabling();
    resize(360, 300);
}

void CSelViewerDlg::Fill() {
    m_list->clear();
    // The count is clamped to 0 to 1000, so a damaged setting cannot make the loop run negative or
    // without bound.
    int n = std::clamp(WY_GetProfileInt("ST", "nViewers", 0), 0, 1000);
    for (int i = 0; i < n; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Viewer%d", i);
        std::string v = WY_GetProfileString("ST", key, "");
        if (v.empty()) continue;
        auto* entry = new QListWidgetItem(WYQ(v), m_list);
        // The setting number is kept in the entry because sorting and skipped empty values change
        // the rows. With Viewer0 "zed", Viewer1 empty and Viewer2 "abc", row 0 is "abc" holding 2
        // and row 1 is "zed" holding 0.
        entry->setData(Qt::UserRole, i);
    }
    m_list->sortItems();
    int sel = WY_GetProfileInt("Viewers", "SelViewer", 0);
    // A stored row outside the current list falls back to the first row.
    if (sel < 0 || sel >= m_list->count()) sel = 0;
    if (m_list->count() > 0) m_list->setCurrentRow(sel);
}

void CSelViewerDlg::UpdateEnabling() {
    const bool other = m_type->currentIndex() == 2;
    m_group->setEnabled(other);
    m_list->setEnabled(other);
}

void CSelViewerDlg::accept() {
    const int choice = m_type->currentIndex();
    if (choice == 0) {
        m_result = -1;
    } else if (choice == 1) {
        m_result = -2;
    } else {
        int row = m_list->currentRow();
        QListWidgetItem* entry = row >= 0 ? m_list->item(row) : nullptr;
        m_result = entry ? entry->data(Qt::UserRole).toInt() : -1;
        // The row is stored, not the setting number, because Fill restores the selection by row.
        // With no selection it stores -1, which Fill turns into row 0.
        WY_WriteProfileInt("Viewers", "SelViewer", row);
    }
    WY_WriteProfileInt("Viewers", "ViewerType", choice);
    QDialog::accept();
}
