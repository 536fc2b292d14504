// CCorvaneDoc: the one open archive, the folder tree of its listing and the
// folder the user looks at.
//
// Every operation follows one pattern: queue the work on the archive, show a
// modeless progress window, set the owner window, AsyncCommit, pump the Qt
// event loop until the worker is idle (WY_QtPump), close the window, then
// look at IsAbort/IsError.  Feedback callbacks run on the worker; the
// listing's feedback builds the new tree there, and the document takes it
// over on the GUI thread once the pump has returned and the worker is idle,
// so the GUI never sees a half-built tree.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>

#include "core/archive.h"
#include "core/archive_manager.h"

class CCorvaneView;
class CMainFrame;
class CQODataSource;
class CQODropSource;

// "Listing archive contents. Please wait...": caption-less, window-modal,
// cannot be closed by the user.
class CDlgListing : public QDialog {
    Q_OBJECT
public:
    explicit CDlgListing(QWidget* mainWindow);
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override;
};

class CCorvaneDoc : public QObject {
    Q_OBJECT
public:
    class COnFeedback : public CWYCompFeedback {
    public:
        void OnList_Begin() override;
        void OnList_File(CWYItem* item) override;
        void OnList_Comment(std::string comment) override;
        void OnList_End() override;
        void OnTest_Error(CWYPath item, unsigned code) override;

        CCorvaneDoc* doc = nullptr;
        // Built on the worker during a listing; handed over afterwards.
        CWYTreeItem* newRoot = nullptr;
        std::vector<CWYItem*> newFlat;
        bool listEnded = false;
        bool hasSetup = false;
    };

    CCorvaneDoc();
    ~CCorvaneDoc() override;

    void SetView(CCorvaneView* view) { m_view = view; }
    void SetFrame(CMainFrame* frame) { m_frame = frame; }
    CWYArchiveManager& Registry() { return m_registry; }

    // Opens `path`; false (after telling the user) when it is no archive or
    // cannot be listed.
    bool OpenArchive(const std::string& path);
    void CloseArchive();
    bool IsOpen() const { return m_open; }
    CWYArchive* Archive() const { return m_archive.get(); }
    CWYTreeItem* Root() const { return m_root; }
    CWYTreeItem* CurrentFolder() const { return m_current; }
    const std::vector<CWYItem*>& FlatList() const { return m_flat; }
    bool HasSetup() const { return m_hasSetup; }
    std::string PathName() const { return m_pathName; }
    // The caption text: the archive's name, "name - folder" below the root
    // in folder mode, empty when nothing is open.
    std::string Title() const { return m_title; }

    void ShowFolder(CWYTreeItem* folder);
    void RefreshView() { if (m_current) ShowFolder(m_current); }
    // "" at the root, else "a/b".
    std::string CurrentFolderPath() const;
    void GoToFolder(const std::string& path);
    void GoUp();
    bool CanGoUp() const { return m_current && m_current != m_root; }

    // Commands.
    void OnOpen();
    void OnTest();
    // View/edit of the selected files with a viewer (-1 the associated
    // program).  Not available yet; kept as the activation's target.
    void ViewFiles(int viewer);
    bool CanTest() const;

    const std::vector<std::string>& TestErrors() const { return m_testErrors; }

    // Drags the view's selection out of the window (the view calls this
    // when the user starts dragging); returns when the drag is over.  The
    // items are extracted only if a drop target asks for them.
    void OnBeginDrag();
    bool Dragging() const { return m_dragging; }
    // Runs in place of the platform drag (QDrag::exec), which needs a real
    // display; null restores the real drag.
    using DragRunner = std::function<void(CQODataSource&, CQODropSource&)>;
    static void SetDragRunner(DragRunner runner);

signals:
    void StateChanged();

private:
    bool Load(const std::string& path);
    bool ListArchive();
    void FreeTree();
    void InstallListing();
    void SetTitle(const std::string& title);

    CWYArchiveManager m_registry;
    std::unique_ptr<CWYArchive> m_archive;
    CWYTreeItem* m_root = nullptr;
    std::vector<CWYItem*> m_flat;
    CWYTreeItem* m_current = nullptr;
    bool m_open = false;
    bool m_hasSetup = false;
    bool m_closing = false;
    bool m_dragging = false;
    std::string m_password;
    std::mutex m_testMutex;
    std::vector<std::string> m_testErrors;
    COnFeedback m_feedback;
    CCorvaneView* m_view = nullptr;
    CMainFrame* m_frame = nullptr;
    std::string m_pathName = "+++.+++";
    std::string m_title;
};

// The program-wide document (set by its constructor).
CCorvaneDoc* WY_Doc();
