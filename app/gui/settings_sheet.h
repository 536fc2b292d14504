// The Settings dialog: four pages (General, Appearance, Locations, System)
// that edit the per-user settings store.
//
// Each page reads the store the first time it is shown and writes it only
// when the dialog ends with OK, so a page the user never opened keeps the
// stored values exactly (including values this program does not know).
//
// Choices made for Linux:
// - The pages sit on tabs of an ordinary dialog with OK and Cancel; the
//   wizard base class is for step-by-step sheets only.
// - "Enable Integration" switches the file manager's context-menu items on
//   and off through "ShellExt"/"Integration" (1 or 0), which the extension
//   reads each time it builds its menu: file-manager extensions are installed
//   once for the whole system, so there is nothing per user to register.
//   The box starts checked when the value is missing.
// - Programs on Linux have no ".exe": the Browse dialogs of the Locations
//   page show every file and propose the names of the Linux programs
//   ("arj", "lhasa", "ha").
// - The temporary folder's "..." button opens the folder browser.
#pragma once
#include <functional>
#include <string>

#include <QDialog>

class QTabWidget;

class CSettingsPage;

class CSettingsSheet : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsSheet(QWidget* parent = nullptr);
    ~CSettingsSheet() override;

    // Page indexes, in tab order.
    enum Page { GENERAL, APPEARANCE, LOCATIONS, SYSTEM, PAGE_COUNT };
    QTabWidget* Tabs() const { return m_tabs; }
    QWidget* PageWidget(int page) const;

    // The choosers the "..." buttons use; tests replace them.  A program
    // chooser gets the folder to start in and the proposed file name and
    // returns the chosen path (empty: cancelled); a folder chooser gets the
    // current folder.
    static std::function<std::string(const std::string& dir, const std::string& name)>& ProgramChooser();
    static std::function<std::string(const std::string& current)>& FolderChooser();

    // Writes every page that was shown (what OK does).
    void Save();

    void accept() override;

private:
    QTabWidget* m_tabs;
    CSettingsPage* m_pages[PAGE_COUNT];
};
