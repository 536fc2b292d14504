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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "core/archive.h"
#include "core/archive_manager.h"

class CCorvaneView;
class CMainFrame;
class CQODataSource;
class CQODropSource;
class QFileSystemWatcher;
class QProcess;
class QTimer;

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

class CWYCompWizSheet;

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
    // Close (33005): also leaves the archives a nested one was opened from.
    void OnClose();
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

    // Reads the open archive's names that are not stored as Unicode in code
    // page `id` ("" the settings' default) and lists it again.
    bool ReadNamesAs(const std::string& id);

    // Commands.
    void OnOpen();
    void OnTest();
    bool CanTest() const;

    // Archive commands (doc_commands_*.cpp).  The Can* functions are the
    // enabling rules of the menus.
    bool CanAdd() const;              // open, the type adds files
    bool CanDeleteItems() const;      // open, something selected, the type deletes
    bool CanViewEdit() const;         // open, a file selected
    bool CanUpdate() const;           // open, something viewed
    bool CanCopyArchive() const;      // open, the list shows items
    void OnExtract();                  // 33007
    void OnExtWizard();                // 33051, 33059
    void OnExtractSeveral();           // 33055
    void OnAdd();                      // 33006
    void OnNewArchive();               // 33037
    void OnCompWizard();               // 33050, 33061
    void OnDeleteItems();              // 33002
    void OnProperties();               // 33018
    void OnViewEdit();                 // 33008
    void OnUpdate();                   // 33033
    void OnInstall();                  // 33009
    void OnCopyArchive();              // 33024
    void OnMoveArchive();              // 33025
    void OnDeleteArchive();            // 33028
    void OnSendMail();                 // 57612
    void OnRecordMacro();              // 33058
    // Files and folders dropped on the window (paths or file:// URIs).
    void OnDropFiles(const std::vector<std::string>& dropped);

    // View/edit of the selected files with a viewer: -1 the associated
    // program, -2 the default viewer, n >= 0 the viewer "ST"/"Viewer<n>".
    // A single selected file that is itself an archive Corvane reads is
    // opened in the window instead (a nested archive).
    void ViewFiles(int viewer);
    // Deletes the temporary files of every item viewed (at exit).
    void DeleteViewedFiles();
    // Offers the update for the viewed files changed on disk (the watcher
    // calls this; tests call it directly instead of waiting).
    void OfferUpdate();

    // Nested archives: the chain of archives above the one shown ("outer.tgz"
    // first), empty for an archive opened from disk.
    std::size_t NestingDepth() const { return m_outer.size(); }
    // Up at the root of a nested archive goes back to the archive holding it.
    bool CanGoOut() const { return m_open && !m_outer.empty() && m_current == m_root; }
    void GoOut();

    // Setup program found at the top level (the installer command's target),
    // empty when there is none.
    std::string SetupProgram() const { return m_setup; }
    static std::string FindSetupProgram(const std::vector<CWYItem*>& items);

    // A viewed item: where it is in the archive and the time it had there.
    struct Viewed {
        std::string fullName;  // "docs/a.txt"
        std::string tempFile;
        CWYTime time;
    };
    const std::vector<Viewed>& ViewedItems() const { return m_viewed; }
    const std::vector<std::string>& ViewedTempFiles() const { return m_viewedTemp; }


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
    bool Load(const std::string& path, bool nested);
    bool ListArchive();
    void FreeTree();
    void InstallListing();
    void SetTitle(const std::string& title);
    // Opens `path` without closing the nesting chain or touching the recent
    // files (`nested`).
    bool OpenArchiveEx(const std::string& path, bool nested);
    // Re-lists the archive, then shows `folder` or its deepest existing parent.
    void Relist(const std::string& folder);
    // Runs the queued operation behind a progress window; false when it
    // failed or was aborted.
    bool RunWithProgress(unsigned title, unsigned status);
    void ReattachFeedback();
    // After a wizard made or changed `made` (owned by the caller when it is
    // not the current archive): adopt it, list it, go back to `folder`.
    void AdoptWizardArchive(CWYArchive* made, const std::string& folder, const std::string& password);
    void RunCompWizard(CWYArchive* start, const std::string& folder,
                       const std::function<void(CWYCompWizSheet&)>& prepare);
    // The folder the list shows in folder mode, else "".
    std::string ShownFolder() const;
    bool OpenNested(CWYItem* item);
    void WatchViewed(const std::string& file);
    std::vector<std::string> ModifiedViewedFiles() const;
    void UpdateFiles(const std::vector<std::string>& relative);
    void ClearNesting();
    void CopyOrMove(bool move);
    void ForgetMail(QProcess* mail);
    void ReleaseMail();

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
    std::vector<Viewed> m_viewed;
    std::vector<std::string> m_viewedTemp;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_offerTimer = nullptr;
    bool m_offering = false;
    std::map<std::string, std::int64_t> m_offered;  // file => its time when last offered
    std::string m_setup;
    std::vector<QProcess*> m_mail;  // e-mail programs being started
    // Nested archives: for each archive above the one shown, its path, the
    // folder shown in it, and the temporary copy of the archive below it.
    struct Outer {
        std::string path, folder, tempCopy, title;
    };
    std::vector<Outer> m_outer;
    std::string m_title;
};

// The program-wide document (set by its constructor).
CCorvaneDoc* WY_Doc();
