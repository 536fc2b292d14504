// CWYFolderTree: the folder tree of the extraction wizard's destination page.
//
// A QTreeView over a QFileSystemModel that shows folders only, rooted at the
// file system's root.  Every node has a file-system path, so "New Folder..."
// is possible wherever something is selected.
//
//   tree->OpenPath("/home/me/out")   selects and reveals the folder (false when missing)
//   tree->CreateNewFolder()          "/home/me/out/New Folder", then " (2)", " (3)"...
#pragma once
#include <QString>
#include <QTreeView>

class QFileSystemModel;

class CWYFolderTree : public QTreeView {
    Q_OBJECT
public:
    explicit CWYFolderTree(QWidget* parent = nullptr);

    void SetShowHidden(bool show);
    // Selects `path` when it is an existing folder; false otherwise.
    bool OpenPath(const QString& path);
    // The selected folder, empty when nothing is selected.
    QString SelectedPath() const;
    // Makes a new folder under the selection and selects it; false when
    // nothing is selected or the folder cannot be made.
    bool CreateNewFolder();

signals:
    // After a node was selected, with its path.
    void FolderSelected(const QString& path);

private:
    QFileSystemModel* m_model;
};
