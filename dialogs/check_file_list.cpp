#include "dialogs/check_file_list.h"

#include <algorithm>

#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kDirRole = Qt::UserRole + 2;
}  // namespace

CWYCheckFileList::CWYCheckFileList(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tr("Look In:"), this);
    m_lookIn = new QComboBox(this);
    m_lookIn->setObjectName(QStringLiteral("ctl11440"));
    label->setBuddy(m_lookIn);
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("ctl11441"));
    m_up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_up->setText(tr("Up"));
    m_styleButton = new QToolButton(this);
    m_styleButton->setObjectName(QStringLiteral("ctl11442"));
    m_styleButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    m_styleButton->setText(tr("View"));
    row->addWidget(label);
    row->addWidget(m_lookIn, 1);
    row->addWidget(m_up);
    row->addWidget(m_styleButton);
    layout->addLayout(row);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ctl11443"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_list, 1);

    connect(m_list, &QListWidget::itemChanged, this, &CWYCheckFileList::OnItemChanged);
    connect(m_list, &QListWidget::itemActivated, this, &CWYCheckFileList::OnActivated);
    connect(m_up, &QToolButton::clicked, this, [this] { UpOneLevel(); });
    connect(m_styleButton, &QToolButton::clicked, this,
            [this] { SetViewStyle(NextViewStyle(m_style)); });
    connect(m_lookIn, &QComboBox::activated, this, [this](int index) {
        SetFolder(m_lookIn->itemData(index).toString());
    });
    SetViewStyle(0);
}

int CWYCheckFileList::NextViewStyle(int style) {
    switch (style) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 1;
    default: return 0;
    }
}

void CWYCheckFileList::SetViewStyle(int style) {
    m_style = style & 3;
    switch (m_style) {
    case 0:  // large icons
        m_list->setViewMode(QListView::IconMode);
        m_list->setIconSize(QSize(32, 32));
        m_list->setFlow(QListView::LeftToRight);
        break;
    case 2:  // small icons, in rows
        m_list->setViewMode(QListView::ListMode);
        m_list->setIconSize(QSize(16, 16));
        m_list->setFlow(QListView::LeftToRight);
        m_list->setWrapping(true);
        break;
    case 3:  // list, in columns
        m_list->setViewMode(QListView::ListMode);
        m_list->setIconSize(QSize(16, 16));
        m_list->setFlow(QListView::TopToBottom);
        m_list->setWrapping(true);
        break;
    default:  // one entry a line
        m_list->setViewMode(QListView::ListMode);
        m_list->setIconSize(QSize(16, 16));
        m_list->setFlow(QListView::TopToBottom);
        m_list->setWrapping(false);
        break;
    }
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
}

void CWYCheckFileList::SetFolder(const QString& folder) {
    QDir dir(folder.isEmpty() ? QDir::homePath() : folder);
    QString path = dir.absolutePath();
    while (!QFileInfo(path).isDir()) {
        QString up = QFileInfo(path).absolutePath();
        if (up == path) {
            path = QDir::homePath();
            break;
        }
        path = up;
    }
    m_folder = QDir::cleanPath(path);
    Fill();
    FillLookIn();
    m_up->setEnabled(CanGoUp());
    emit FolderChanged(m_folder);
}

void CWYCheckFileList::SetFileFilter(const QStringList& patterns) {
    m_patterns = patterns;
    if (!m_folder.isEmpty()) Fill();
}

void CWYCheckFileList::SetShowHidden(bool show) {
    m_showHidden = show;
    if (!m_folder.isEmpty()) Fill();
}

void CWYCheckFileList::SetFoldersTickable(bool on) {
    m_tickFolders = on;
    if (!m_folder.isEmpty()) Fill();
}

bool CWYCheckFileList::CanGoUp() const {
    QDir dir(m_folder);
    return !m_folder.isEmpty() && !dir.isRoot();
}

bool CWYCheckFileList::UpOneLevel() {
    if (!CanGoUp()) return false;
    QDir dir(m_folder);
    dir.cdUp();
    SetFolder(dir.absolutePath());
    return true;
}

bool CWYCheckFileList::IsTicked(const QString& path) const {
    for (const QString& t : m_ticked)
        if (t.compare(path, Qt::CaseInsensitive) == 0) return true;
    return false;
}

void CWYCheckFileList::Fill() {
    m_filling = true;
    m_list->clear();
    QDir dir(m_folder);
    QDir::Filters common = QDir::NoDotAndDotDot | QDir::Readable;
    if (m_showHidden) common |= QDir::Hidden;
    // Folders first, whatever the filter; then the files the filter lets through.
    QFileInfoList folders = dir.entryInfoList(QDir::AllDirs | common, QDir::Name | QDir::IgnoreCase);
    QFileInfoList files = dir.entryInfoList(m_patterns, QDir::Files | common, QDir::Name | QDir::IgnoreCase);
    QFileIconProvider icons;
    for (const QFileInfo& info : folders) {
        auto* item = new QListWidgetItem(icons.icon(info), info.fileName());
        item->setData(kPathRole, info.absoluteFilePath());
        item->setData(kDirRole, true);
        if (m_tickFolders) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(IsTicked(info.absoluteFilePath()) ? Qt::Checked : Qt::Unchecked);
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        m_list->addItem(item);
    }
    for (const QFileInfo& info : files) {
        auto* item = new QListWidgetItem(icons.icon(info), info.fileName());
        QString path = info.absoluteFilePath();
        item->setData(kPathRole, path);
        item->setData(kDirRole, false);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(IsTicked(path) ? Qt::Checked : Qt::Unchecked);
        m_list->addItem(item);
    }
    m_filling = false;
}

void CWYCheckFileList::FillLookIn() {
    m_lookIn->clear();
    QString path = m_folder;
    for (;;) {
        m_lookIn->addItem(path, path);
        QDir dir(path);
        if (dir.isRoot() || !dir.cdUp()) break;
        path = dir.absolutePath();
    }
    m_lookIn->setCurrentIndex(0);
}

void CWYCheckFileList::SetTicked(const QString& path, bool ticked) {
    if (ticked) {
        if (!IsTicked(path)) m_ticked << path;
    } else {
        m_ticked.erase(std::remove_if(m_ticked.begin(), m_ticked.end(),
                                      [&path](const QString& t) {
                                          return t.size() == path.size() &&
                                                 t.compare(path, Qt::CaseInsensitive) == 0;
                                      }),
                       m_ticked.end());
    }
    // Keep a shown item in step when the call did not come from the list.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->data(kDirRole).toBool() && !m_tickFolders) continue;
        if (item->data(kPathRole).toString().compare(path, Qt::CaseInsensitive) != 0) continue;
        Qt::CheckState want = IsTicked(item->data(kPathRole).toString()) ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != want) {
            m_filling = true;
            item->setCheckState(want);
            m_filling = false;
        }
    }
    emit TickedChanged();
}

void CWYCheckFileList::OnItemChanged(QListWidgetItem* item) {
    if (m_filling || !item || (item->data(kDirRole).toBool() && !m_tickFolders)) return;
    SetTicked(item->data(kPathRole).toString(), item->checkState() == Qt::Checked);
}

void CWYCheckFileList::OnActivated(QListWidgetItem* item) {
    if (item && item->data(kDirRole).toBool()) SetFolder(item->data(kPathRole).toString());
}
