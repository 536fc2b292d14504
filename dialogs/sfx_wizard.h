// CWYSFXWizSheet: how a self-extracting archive behaves.  Four pages (the
// folder it proposes, a start-up message, a command run afterwards, four
// options); it builds nothing itself.  OK stores the choices as variables 15
// to 24 of the archive given to SetArchive, which the zip handler writes into
// the self-extractor's settings block, and remembers them in the settings
// section "SFX" for the next time.
//
//   CWYSFXWizSheet sheet(window);
//   sheet.SetArchive(archive);        // not owned
//   if (sheet.exec() == 1) archive->ConvertToSFX(target);
//
// A page is read from the settings the first time it is shown and only a
// page that was shown is written back (to the settings and to the archive):
// the variables of the pages never opened stay as the archive had them.
//
// Linux choices:
//  - The sheet steps through its pages with Back and Next; OK (the wizard's
//    Finish button) is offered on every page, Cancel leaves everything.
//  - The settings block has room for 1,603 bytes of message and 259 bytes of
//    folder, command and parameters.  The texts are stored as UTF-8, so a
//    value is checked for both its characters (the message's stated 1,600)
//    and its bytes; one that does not fit is refused with a message naming
//    the field and its size, and its page is shown again.  Nothing is cut.
//  - The folder variables are explained with what they mean on this system
//    (%p /opt, %s /usr/bin, %t the temporary folder, %w /usr, %d the desktop
//    folder); the command example shows a document opened by the desktop
//    and a program started with an argument.
#pragma once
#include <string>

#include <QWizardPage>

#include "dialogs/sheet.h"

class CWYArchive;
class CWYSFXWizSheet;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// What the pages have in common: the picture at the left, the sheet they
// belong to and whether the page has been opened.
class CWYSFXWizPage : public QWizardPage {
    Q_OBJECT
public:
    CWYSFXWizPage(CWYSFXWizSheet* sheet, int templateId, const QString& caption);
    bool IsInitialised() const { return m_initialised; }
    // First showing only: marks the page opened and loads its values.
    void initializePage() final;
    bool validatePage() override { return CheckLimits(); }
    // False (after telling the user) when a value does not fit its field.
    virtual bool CheckLimits() { return true; }
    // Writes the page's values to the settings and to `archive` (may be null).
    virtual void Store(CWYArchive* archive) = 0;

protected:
    virtual void Load() = 0;
    // The page's own controls go here, right of the picture.
    QWidget* Body() const { return m_body; }
    CWYSFXWizSheet* m_sheet;

private:
    QWidget* m_body;
    bool m_initialised = false;
};

class CWYSFXWizPage1 : public CWYSFXWizPage {
    Q_OBJECT
public:
    explicit CWYSFXWizPage1(CWYSFXWizSheet* sheet);
    bool CheckLimits() override;
    void Store(CWYArchive* archive) override;

protected:
    void Load() override;

private:
    QLineEdit* m_folder;
};

class CWYSFXWizPage2 : public CWYSFXWizPage {
    Q_OBJECT
public:
    explicit CWYSFXWizPage2(CWYSFXWizSheet* sheet);
    bool CheckLimits() override;
    void Store(CWYArchive* archive) override;
    // The message-box style of a buttons choice (0 OK only, 1 Yes and No,
    // 2 OK and Cancel) and an icon choice (0 None, 1 Exclamation,
    // 2 Information, 3 Question, 4 Stop); out-of-range choices count as 0.
    static unsigned long Style(int buttons, int icon);
    unsigned long Style() const;

protected:
    void Load() override;

private:
    QPlainTextEdit* m_message;
    QComboBox* m_buttons;
    QComboBox* m_icon;
};

class CWYSFXWizPage3 : public CWYSFXWizPage {
    Q_OBJECT
public:
    explicit CWYSFXWizPage3(CWYSFXWizSheet* sheet);
    bool CheckLimits() override;
    void Store(CWYArchive* archive) override;

protected:
    void Load() override;

private:
    QLineEdit* m_command;
    QLineEdit* m_params;
};

class CWYSFXWizPage4 : public CWYSFXWizPage {
    Q_OBJECT
public:
    explicit CWYSFXWizPage4(CWYSFXWizSheet* sheet);
    void Store(CWYArchive* archive) override;

protected:
    void Load() override;

private:
    QCheckBox* m_overwrite;
    QCheckBox* m_folders;
    QCheckBox* m_skip;
    QCheckBox* m_readOnly;
};

class CWYSFXWizSheet : public CVOPropertySheet {
    Q_OBJECT
public:
    enum : int { kPage1 = 0, kPage2, kPage3, kPage4, kPageCount };
    // Room in the self-extractor's settings block.
    static constexpr int kMessageChars = 1600;
    static constexpr std::size_t kMessageBytes = 1603;
    static constexpr std::size_t kTextBytes = 259;

    explicit CWYSFXWizSheet(QWidget* parent = nullptr);

    void SetArchive(CWYArchive* archive) { m_archive = archive; }
    CWYArchive* GetArchive() const { return m_archive; }
    CWYSFXWizPage* Page(int index) const;

    // OK: checks the opened pages, stores them and closes the sheet with 1;
    // false (the sheet stays) when a value does not fit.
    bool Start();
    // Shows page `index` (stepping there without checking the pages passed).
    void ShowPage(int index);

    void done(int result) override;
    bool validateCurrentPage() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    CWYArchive* m_archive = nullptr;
    CWYSFXWizPage* m_pages[kPageCount] = {};
    bool m_moved = false;
    bool m_stepping = false;
};

// The length checks of the settings block, shared by the sheet and its tests.
// Empty when `text` fits; otherwise the message that says why.
std::string WY_SFXMessageTooLong(const std::string& text);
std::string WY_SFXFieldTooLong(const std::string& text, unsigned fieldNameId);
