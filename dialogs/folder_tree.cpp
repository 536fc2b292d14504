#include "dialogs/folder_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>

CWYFolderTree::CWYFolderTree(QWidget* parent) : QTreeView(parent) {
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    setModel(m_model);
    setRootIndex(m_model->index(QDir::rootPath()));
    // Only the names: size, type and date say nothing about a destination.
    for (int c = 1; c < m_model->columnCount(); ++c) hideColumn(c);
    header()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) emit FolderSelected(m_model->filePath(current));
            });
}

void CWYFolderTree::SetShowHidden(bool show) {
    QDir::Filters f = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (show) f |= QDir::Hidden;
    m_model->setFilter(f);
}

bool CWYFolderTree::OpenPath(const QString& path) {
    QFileInfo info(path);
    if (path.isEmpty() || !info.isDir()) return false;
    QModelIndex index = m_model->index(info.absoluteFilePath());
    if (!index.isValid()) return false;
    setCurrentIndex(index);
    scrollTo(index);
    expand(index);
    return true;
}

QString CWYFolderTree::SelectedPath() const {
    QModelIndex index = currentIndex();
    return index.isValid() ? m_model->filePath(index) : QString();
}

bool CWYFolderTree::CreateNewFolder() {
    QString parentPath = SelectedPath();
    if (parentPath.isEmpty()) return false;
    QDir parentDir(parentPath);
    QString name = tr("New Folder");
    for (int n = 2; parentDir.exists(name) && n < 1000; ++n) name = tr("New Folder (%1)").arg(n);
    if (parentDir.exists(name) || !parentDir.mkdir(name)) return false;
    return OpenPath(parentDir.filePath(name));
}
