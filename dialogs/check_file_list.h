// CWYCheckFileList: a folder's contents with a check box beside every file,
// under a "Look In:" folder box, an up-one-level button and a view-style
// button (the extraction wizard's "select archives" page).
//
// Folders carry no check box unless SetFoldersTickable(true) gives them one
// (a ticked folder stands for its whole contents); a double click enters one.  The ticked list
// holds full paths and survives changes of folder: a file shown again whose
// path is ticked (ignoring case) appears ticked.  Unticking removes every
// ticked entry of the same length that matches ignoring case.
//
// View styles: 0 large icons, 1 details, 2 small icons, 3 list; the style
// button steps 0 -> 2 -> 3 -> 1 -> 0.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QToolButton;

class CWYCheckFileList : public QWidget {
    Q_OBJECT
public:
    explicit CWYCheckFileList(QWidget* parent = nullptr);

    // Shows `folder` (a missing folder shows its nearest existing parent,
    // then the home folder).
    void SetFolder(const QString& folder);
    QString Folder() const { return m_folder; }
    // Shell patterns for the files ("*.zip", "*.R??"); folders always show.
    void SetFileFilter(const QStringList& patterns);
    void SetShowHidden(bool show);
    void SetFoldersTickable(bool on);
    bool UpOneLevel();
    bool CanGoUp() const;

    int ViewStyle() const { return m_style; }
    void SetViewStyle(int style);
    // The next style of the cycle.
    static int NextViewStyle(int style);

    const QStringList& Ticked() const { return m_ticked; }
    void SetTicked(const QString& path, bool ticked);
    QListWidget* List() const { return m_list; }

signals:
    void TickedChanged();
    void FolderChanged(const QString& folder);

private:
    void Fill();
    void OnItemChanged(QListWidgetItem* item);
    void OnActivated(QListWidgetItem* item);
    void FillLookIn();
    bool IsTicked(const QString& path) const;

    QComboBox* m_lookIn;
    QToolButton* m_up;
    QToolButton* m_styleButton;
    QListWidget* m_list;
    QString m_folder;
    QStringList m_patterns;
    QStringList m_ticked;
    bool m_showHidden = false;
    bool m_tickFolders = false;
    bool m_filling = false;
    int m_style = 0;
};
