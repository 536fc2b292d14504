// CWYCompWizSheet: the compression wizard.  Adds files to the archive open
// in the program, or creates a new archive of one of six types and fills it,
// with a progress page at the end.
//
//   CWYCompWizSheet sheet(window);
//   sheet.SetArchManager(&registry);
//   sheet.SetArchive(open);                      // optional: "NewArchive" becomes 0
//   sheet.GetParams().SetParameter("ItemsToCompress", paths);   // optional
//   int result = sheet.DoModal();                // 1 done, 2 cancelled / failed
//   CWYArchive* made = sheet.GetArchive();       // a new archive survives a good run
//
// Pages: Intro, Archive, New, Items, Options, Finish.  Which of them exist and
// where the sheet starts follows the parameters (see BuildPages).  Options
// live in the parameter set "Compression Wizard"; the ones marked saved go
// back to the settings store when the sheet is destroyed.
//
// Linux choices:
//  - The New and Items pages use CWYCheckFileList as their folder view.  On
//    the Items page it ticks files; folders and wildcards are added through
//    the "Wildcard" button (a folder path there adds the whole folder).
//  - Replacing an existing archive removes the old file only when the run
//    starts, so leaving the wizard before Finish keeps it.
//  - Every handler that writes writes to a temporary file beside the archive
//    and renames it at the end; should anything still be left under the name
//    of a new archive after a failed or aborted run, the sheet removes it.
#pragma once
#include "dialogs/wizard_progress_page.h"
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QWizardPage>

#include "core/archive.h"
#include "core/archive_manager.h"
#include "core/parameters.h"
#include "dialogs/sheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class CWYCheckFileList;
class CWYCompWizSheet;

class CWYCompWizPage_Intro : public QWizardPage {
    Q_OBJECT
public:
    explicit CWYCompWizPage_Intro(CWYCompWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;

private:
    CWYCompWizSheet* m_sheet;
    QCheckBox* m_skip;
};

class CWYCompWizPage_Archive : public QWizardPage {
    Q_OBJECT
public:
    explicit CWYCompWizPage_Archive(CWYCompWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;

private:
    void Store();
    void UpdateHint();
    CWYCompWizSheet* m_sheet;
    QRadioButton* m_open;
    QRadioButton* m_new;
    QLabel* m_hint;
    QCheckBox* m_skip;
};

class CWYCompWizPage_New : public QWizardPage {
    Q_OBJECT
public:
    // Archive types offered, in the order of string 1563.
    enum : int { kZip = 0, kCab, kTgz, kArj, kHa, kExe, k7z, kTarXz, kTarZst, kTarBz2, kTypeCount };
    static const char* TypeExtension(int type);
    // The type whose extension `name` ends with (ignoring case), or -1.
    static int TypeOfName(const QString& name);
    // `name` with its extension replaced by the type's (nothing appended to
    // a name that is empty without its extension).
    static QString NameForType(const QString& name, int type);

    explicit CWYCompWizPage_New(CWYCompWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;
    bool isComplete() const override;

private:
    void OnNameChanged();
    void OnTypeChanged(int type);
    void OnNewFolder();
    void Store();
    CWYCompWizSheet* m_sheet;
    CWYCheckFileList* m_list;
    QLineEdit* m_name;
    QComboBox* m_type;
    QComboBox* m_spanning;
    QPushButton* m_newFolder;
    bool m_noSpanEntry = false;  // the spanning box shows "only zip and arj span"
    bool m_adjusting = false;
};

class CWYCompWizPage_Items : public QWizardPage {
    Q_OBJECT
public:
    explicit CWYCompWizPage_Items(CWYCompWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    CWYCheckFileList* List() const { return m_list; }
    // The ticked files plus the paths added through "Wildcard".
    std::vector<std::string> Chosen() const;

private:
    void Store();
    void UpdateCount();
    void TickAll(bool on, bool selectedOnly);
    void OnWildcard();
    CWYCompWizSheet* m_sheet;
    CWYCheckFileList* m_list;
    QLabel* m_count;
    QStringList m_extra;
};

class CWYCompWizPage_Options : public QWizardPage {
    Q_OBJECT
public:
    explicit CWYCompWizPage_Options(CWYCompWizSheet* sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;

private:
    void Store();
    void OnFolderInfo();
    void OnPassword(bool on);
    void OnMultiPart(bool on);
    void OnBrowse();
    // 11318: the self-extractor's properties for the new archive.
    void OnSfxProperties();
    CWYCompWizSheet* m_sheet;
    QComboBox* m_folderInfo;
    QLineEdit* m_baseDir;
    QPushButton* m_browse;
    QComboBox* m_action;
    QComboBox* m_level;
    QCheckBox* m_recurse;
    QCheckBox* m_subDirs;
    QCheckBox* m_password;
    QComboBox* m_encryption;  // traditional or AES-256, with the password
    QPushButton* m_sfx;
    QCheckBox* m_multiPart;
    QLineEdit* m_partSize;
    bool m_filling = false;
};

class CWYCompWizPage_Finish : public CVOWizardProgressPage {
    Q_OBJECT
public:
    explicit CWYCompWizPage_Finish(CWYCompWizSheet* sheet);
};

class CWYCompWizSheet : public CVOPropertySheet {
    Q_OBJECT
public:
    enum : int { kIntro = 0, kArchive, kNew, kItems, kOptions, kFinish };
    static constexpr int kRange = 500;

    class COnFeedback : public CWYCompFeedback {
    public:
        void OnCopying() override;
        void OnCopied() override;
        void OnWipe_End() override;
        void OnWipe_Begin() override;
        void OnSearch_File(CWYPath path) override;
        void Progress(float fraction, CWYPath current) override;
        void OnAbort() override;
        CWYCompWizSheet* sheet = nullptr;
    };

    explicit CWYCompWizSheet(QWidget* parent = nullptr);
    ~CWYCompWizSheet() override;

    void SetArchManager(CWYArchiveManager* manager) { m_manager = manager; }
    CWYArchiveManager* ArchManager() const { return m_manager; }
    // Not owned; a given archive sets "NewArchive" to 0.
    void SetArchive(CWYArchive* archive);
    // The archive the run uses (or would use).  After a good run that made
    // a new archive the caller owns it.
    CWYArchive* GetArchive() const;
    CVOParameters& GetParams() { return m_params; }
    const CVOParameters& GetParams() const { return m_params; }
    int DoModal();
    void Abort();
    // With `on`, the sheet stays open after a run that was not cancelled and
    // says on its last page what was written, until the user closes it.
    void SetShowResult(bool on) { m_showResult = on; }

    bool CanEncrypt() const { return Can(WY_CAN_ENCRYPT); }
    bool CanSpan() const { return Can(WY_CAN_SPAN); }
    bool CanMultiPart() const { return Can(WY_CAN_MULTIPART); }
    bool CanSavePath() const { return Can(WY_CAN_SAVEPATH); }
    bool CanSaveRelPath() const { return Can(WY_CAN_SAVERELPATH); }
    bool IsSFX() const;
    bool IsFloppy() const;
    bool HasGivenArchive() const { return m_given != nullptr; }
    bool IsNew() const { return m_params.GetDWordParameter("NewArchive") != 0; }

    bool CanFinish() const override;
    void BuildPages();
    void UpdateButtons();

    // The New page's last step: replaces any archive made before by one for
    // `path`; false when the registry knows no type for it.
    bool CreateArchive(const std::string& path, bool replaceExisting);
    // The archive variables of a run from the parameters.
    static void ApplyVariables(CWYArchive* archive, const CVOParameters& params, bool isNew, bool onFloppy);

    bool IsRunning() const { return m_running; }
    CWYCompWizPage_Finish* FinishPage() const { return m_finish; }
    COnFeedback* Feedback() { return &m_feedback; }

    int nextId() const override;
    bool validateCurrentPage() override;
    void done(int result) override;
    void reject() override;

private:
    bool Can(std::uint32_t bit) const;
    void OnStart();
    void ReleaseCreated();
    void ShowResult(bool ok, const std::string& path, bool isNew, std::size_t items);

    CVOParameters m_params{"Compression Wizard"};
    COnFeedback m_feedback;
    CWYArchiveManager* m_manager = nullptr;
    CWYArchive* m_given = nullptr;
    std::unique_ptr<CWYArchive> m_created;
    bool m_replaceExisting = false;
    bool m_keepCreated = false;

    CWYCompWizPage_Intro* m_intro = nullptr;
    CWYCompWizPage_Archive* m_archive = nullptr;
    CWYCompWizPage_New* m_new = nullptr;
    CWYCompWizPage_Items* m_items = nullptr;
    CWYCompWizPage_Options* m_options = nullptr;
    CWYCompWizPage_Finish* m_finish = nullptr;
    bool m_built = false;
    bool m_bypassValidation = false;
    bool m_startPending = false;
    bool m_started = false;
    bool m_running = false;
    bool m_userAbort = false;
    bool m_showResult = false;
    int m_runResult = 0;  // 1 or 2 once a run is over
    CWYArchive* m_current = nullptr;
};
