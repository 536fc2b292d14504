// CVOExtWizSheet: the extraction wizard.  Extracts the archive open in the
// program, archives the caller hands over, or archive files the user ticks
// in a folder, into a destination folder, with a progress page at the end.
//
//   CVOExtWizSheet sheet(window);
//   sheet.SetArchiveManager(&registry);
//   sheet.AddArchive(open);                  // optional: "ExistingArchive" becomes 0
//   sheet.SetFolderList(folders); sheet.SetFileList(ids);   // optional selection
//   sheet.GetParams().SetParameter("Wizard", 1);
//   int result = sheet.DoModal();            // 1 done, 2 cancelled / failed
//
// Pages, in order: Intro, Archive, Existing (tick archive files), Destination,
// Items, Finish (progress).  Which of them exist and where the sheet starts
// follows the parameters (see BuildPages).  Options live in the parameter set
// "Extraction Wizard"; the ones marked saved go back to the settings store
// when the sheet is destroyed.  The recent destinations are section "VOEW",
// entries ExtDir0..ExtDir9.
//
// Linux choices:
//  - The folder tree (Destination) and the checkable file list (Existing) are
//    our own Qt widgets: CWYFolderTree (QFileSystemModel, folders only) and
//    CWYCheckFileList (a QListWidget filled from the folder; folders have no
//    check box, a double click enters one).  Both show hidden entries when
//    the desktop's file dialogs do (VO_ShowHidden).
//  - The heading font is string 1526 at the size of string 1527, bold; where
//    that family is missing Qt falls back to the desktop's, at that size.
//  - The Finish button of every page starts the extraction (OnStart, queued
//    like a posted message); the Finish page itself has only a disabled
//    Finish and Cancel.
//  - Cancel while an archive is being extracted aborts it and ends the run:
//    the archives after it are not started.  The result is 2 when any
//    archive ended in an error or was aborted, 1 when all went through.
#pragma once
#include <map>
#include <mutex>
#include "core/new_folders.h"
#include "dialogs/wizard_progress_page.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QFont>
#include <QWizardPage>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "core/parameters.h"
#include "dialogs/sheet.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class CWYCheckFileList;
class CWYFolderTree;
class CVOExtWizSheet;

// The heading font of the exterior pages (strings 1526 / 1527, bold).
QFont WY_WizardHeadingFont();

class CVOExtWizPage_Intro : public QWizardPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Intro(CVOExtWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;

private:
    CVOExtWizSheet* m_sheet;
    QCheckBox* m_skip;
};

class CVOExtWizPage_Archive : public QWizardPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Archive(CVOExtWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;

private:
    void Store();
    CVOExtWizSheet* m_sheet;
    QRadioButton* m_open;
    QRadioButton* m_select;
    QCheckBox* m_skip;
};

class CVOExtWizPage_Existing : public QWizardPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Existing(CVOExtWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    CWYCheckFileList* List() const { return m_list; }

private:
    void OnTypeChosen(int index);
    CVOExtWizSheet* m_sheet;
    CWYCheckFileList* m_list;
    QComboBox* m_types;
    std::vector<QStringList> m_typePatterns;
    bool m_started = false;
};

class CVOExtWizPage_Destination : public QWizardPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Destination(CVOExtWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    // The destination: the combo's text.
    std::string Destination() const;

private:
    void OnFolderSelected(const QString& path);
    void OnNewFolder();
    void OnOpenTyped();
    CVOExtWizSheet* m_sheet;
    QComboBox* m_combo;
    QPushButton* m_open;
    CWYFolderTree* m_tree;
    QPushButton* m_newFolder;
};

class CVOExtWizPage_Items : public QWizardPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Items(CVOExtWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    // Whether the caller passed a selection (noted when the pages are built).
    void SetHasSelection(bool has) { m_hasSelection = has; }
    // Writes the choices to section "VOEW" (FilesToExtract, ExtFolders2, Mask).
    void SaveSettings() const;

private:
    int Choice() const;
    void Store();
    void UpdateMask();
    CVOExtWizSheet* m_sheet;
    QButtonGroup* m_group;
    QRadioButton* m_selected;
    QLineEdit* m_mask;
    QCheckBox* m_folders;
    bool m_hasSelection = false;
};

class CVOExtWizPage_Finish : public CVOWizardProgressPage {
    Q_OBJECT
public:
    explicit CVOExtWizPage_Finish(CVOExtWizSheet* sheet);
};

class CVOExtWizSheet : public CVOPropertySheet {
    Q_OBJECT
public:
    // Page ids, in page order.
    enum : int { kIntro = 0, kArchive, kExisting, kDestination, kItems, kFinish };
    // Progress bar range of the Finish page.
    static constexpr int kRange = 500;

    class COnFeedback : public CWYCompFeedback {
    public:
        void OnSearch_File(CWYPath path) override;
        void Progress(float fraction, CWYPath current) override;
        // Not passed on: the "to all" answers hold for every archive of the run.
        void OnExt_End() override {}
        void OnAbort() override;
        // "Unknown compression method" and "newer version needed" are asked
        // once a run: the first answer holds for every later entry.
        unsigned OnQuestion(std::string message, unsigned style, unsigned helpId) override;
        // Notes the entry for the result page, then lets the chain decide.
        int OnEntryFailed(CWYPath item, unsigned code) override;
        CVOExtWizSheet* sheet = nullptr;
        std::mutex answersMutex;
        std::map<std::string, unsigned> answers;  // guarded by answersMutex
        int asked = 0;                            // questions put to the user
    };

    explicit CVOExtWizSheet(QWidget* parent = nullptr);
    ~CVOExtWizSheet() override;

    void SetArchiveManager(CWYArchiveManager* manager) { m_manager = manager; }
    CWYArchiveManager* ArchiveManager() const { return m_manager; }
    // Not owned; "ExistingArchive" becomes 0.
    void AddArchive(CWYArchive* archive);
    // Folder paths inside the archive and item indices: the caller's selection.
    void SetFolderList(const std::vector<std::string>& folders);
    void SetFileList(const std::vector<unsigned long>& ids);
    CVOParameters& GetParams() { return m_params; }
    const CVOParameters& GetParams() const { return m_params; }
    // Builds the pages and shows the sheet; 1 when every archive was
    // extracted, 2 on cancel, error or abort.
    int DoModal();
    // With `on`, the sheet stays open after a run that was not cancelled and
    // says on its last page what was extracted where, until the user closes it.
    void SetShowResult(bool on) { m_showResult = on; }
    // The archives processed (or to be processed), in order.
    void GetArchives(std::vector<CWYArchive*>& out) const;
    // Entries of the last run that were not extracted, as the result page lists them.
    std::vector<std::string> SkippedEntries() const;

    bool CanFinish() const override;
    // The first half of DoModal: decides the pages and makes the start page
    // current (tests call it to look at the sheet before it is shown).
    void BuildPages();

    // Used by the pages.
    bool HasAddedArchives() const { return !m_added.empty(); }
    bool HasSelection() const { return !m_folders.empty() || !m_files.empty(); }
    // Ticked archives (ExistingArchive set) or the added ones.
    const std::vector<CWYArchive*>& ProcessingList() const;
    // Replaces the archives made from ticked files; false (after message
    // 1600) when a path is no archive the registry knows.
    bool OpenTicked(const QStringList& paths);
    // The archive whose name decides the initial destination, or null.
    CWYArchive* FirstArchive() const;
    void UpdateButtons();
    bool IsRunning() const { return m_running; }
    CVOExtWizPage_Finish* FinishPage() const { return m_finish; }
    COnFeedback* Feedback() { return &m_feedback; }
    // Progress position for archive `index` of `count` at `fraction`.
    static int PositionFor(std::size_t index, std::size_t count, float fraction);

    // Recent destinations (section "VOEW", ExtDir0..9, read up to the first empty one).
    static std::vector<std::string> ReadRecentDestinations();
    // `chosen` becomes ExtDir0, `old` (the list shown) moves down one place
    // up to the entry equal to `chosen`; the entries after that one stay.
    static void RememberDestination(const std::string& chosen, const std::vector<std::string>& old);
    // The destination offered at first, from "ST"/"ExtTo": 1 the archive's
    // folder, 2 "ST"/"ExtFolder", 3 that folder plus the archive's name
    // without its last two extensions, otherwise `recent0`.  Non-empty
    // results end with a separator.
    static std::string InitialDestination(const std::string& archivePath, const std::string& recent0);

    int nextId() const override;
    bool validateCurrentPage() override;
    void done(int result) override;
    void reject() override;

private:
    void OnStart();
    void ShowResult();
    // Runs one archive; false when it ended in an error or was aborted.
    bool RunArchive(CWYArchive* archive, bool ticked);
    void DeleteOwned();

    CVOParameters m_params{"Extraction Wizard"};
    COnFeedback m_feedback;
    CWYArchiveManager* m_manager = nullptr;
    std::vector<CWYArchive*> m_added;
    std::vector<std::unique_ptr<CWYArchive>> m_owned;
    std::vector<CWYArchive*> m_ownedView;
    std::vector<std::string> m_folders;
    std::vector<unsigned long> m_files;

    CVOExtWizPage_Intro* m_intro = nullptr;
    CVOExtWizPage_Archive* m_archive = nullptr;
    CVOExtWizPage_Existing* m_existing = nullptr;
    CVOExtWizPage_Destination* m_destination = nullptr;
    CVOExtWizPage_Items* m_items = nullptr;
    CVOExtWizPage_Finish* m_finish = nullptr;
    bool m_built = false;
    bool m_bypassValidation = false;
    bool m_startPending = false;
    bool m_started = false;
    bool m_running = false;
    bool m_userAbort = false;
    bool m_failed = false;
    // Entries that were not extracted, as "archive: path" when the run had
    // more than one archive (guarded by m_runMutex), and the folders the
    // current archive's run is about to make.
    std::vector<std::string> m_skipped;
    std::vector<std::string> m_skippedHere;
    CWYNewFolders m_newFolders;
    bool m_showResult = false;
    int m_runResult = 0;  // 1 or 2 once a run is over
    std::size_t m_extracted = 0;  // archives extracted without error

    mutable std::mutex m_runMutex;  // guards the three values below (read by the feedback)
    std::vector<CWYArchive*> m_processing;
    std::size_t m_index = 0;
    CWYArchive* m_current = nullptr;
};
