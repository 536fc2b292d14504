// CMainFrame: the main window.  Menus, tool bar, accelerators and context
// menus are built from one command table (createActions); every command id
// has one QAction, enabled and checked by UpdateActions() from the state of
// the document and the view.  Archive commands go to the document
// (mainframe_commands.cpp); files dropped on the window too.
#pragma once
#include <map>
#include <string>

#include <QMainWindow>

class CCorvaneDoc;
class CCorvaneView;
class CVOStatusBar;
class QAction;
class QMenu;
class QToolBar;
class QToolButton;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CCorvaneDoc* doc, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CCorvaneView* View() const { return m_view; }
    CVOStatusBar* StatusBar() const { return m_statusBar; }
    QAction* Action(int id) const;
    QMenu* ContextMenu() const { return m_contextMenu; }
    QToolButton* DropDownButton(int id) const;

    // "name - Corvane", or "Corvane" when empty.
    void SetDocTitle(const std::string& title);
    void SetStatusNormalMode(int normal);
    int StatusNormalMode() const { return m_normalMode; }
    void UpdateActions();
    void UpdateRecentMenus();
    // Runs a command as if chosen from the menu.
    void Execute(int id);
    // Settings (33023): the sheet, then the view takes the new layout.
    void OnSettings();
    // Unzip (start Extraction Wizard), 33051: the open archive and the
    // view's selection go to the wizard.
    void OnExtWizard();
    // Zip (start Compression Wizard), 33050: adds to the open archive when
    // its type can take files, else makes a new one; the document shows the
    // archive written afterwards.
    void OnCompWizard();
    // Look flag: 1 the desktop's own style, 0 the classic one.
    int LookFlag() const { return m_look; }
    void SetLook(int flag);
    // Writes the layout, window position and tool-bar state (what closing does).
    void SaveAllSettings();
    // The window's first rectangle on a screen's free area, when nothing is stored.
    static QRect FirstGeometry(const QRect& screen);
    // Whether an earlier run left the window's place in the settings.
    static bool HasStoredGeometry();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createToolBars();
    void createStatusBar();
    void readSettings();
    QAction* Add(int id, const QString& text, const QKeySequence& key = {}, bool checkable = false);
    QMenu* MenuFor(const QString& title, QWidget* parent);
    void OnCommand(int id);
    // The document's archive commands (extract, add, delete, view, ...).
    void OnArchiveCommand(int id);
    void OpenWeb(const char* url);

    CCorvaneDoc* m_doc;
    CCorvaneView* m_view;
    CVOStatusBar* m_statusBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_openDropDown = nullptr;
    std::map<int, QAction*> m_actions;
    std::map<int, QToolButton*> m_dropDowns;
    int m_normalMode = 0;
    int m_look = 1;
    QString m_desktopStyle;
    int m_openMenus = 0;
    bool m_saved = false;
};
