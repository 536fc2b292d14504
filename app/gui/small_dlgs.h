// The main program's smaller dialogs: the selection wildcard, the welcome
// screen and the about box.
#pragma once
#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QListWidget;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QCheckBox;

// "Enter Wildcard": OK only while the edit holds text.
class CWildcardDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWildcardDlg(QWidget* parent = nullptr);
    std::string Mask() const;

private:
    QLineEdit* m_edit;
    QPushButton* m_ok;
};

// The welcome screen: three pages switched by the buttons on the left, and
// "Show this screen at startup" kept in "Welcome"/"ShowStartup".
// Result(): the command to run after it closed (0 for none) and, for a recent
// file, the command 57615 + its position.
class CWelcomeDlg : public QDialog {
    Q_OBJECT
public:
    CWelcomeDlg(const std::vector<std::string>& recentFiles, QWidget* parent = nullptr);
    int Command() const { return m_command; }
    void ShowPage(int page);
    int Page() const;

    void done(int r) override;

private:
    void DoTask();
    void UpdateTask();
    QStackedWidget* m_pages;
    QPushButton* m_tabButtons[3];
    QComboBox* m_task;
    QListWidget* m_recent;
    QCheckBox* m_showAtStart;
    int m_command = 0;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The build number shown in the about box.
int WY_BuildNumber();
