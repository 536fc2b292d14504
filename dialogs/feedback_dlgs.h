// The small modal dialogs of the feedback chain and the compression wizard:
// replace confirmation, password request, new password, next disk, test
// results, new folder and add wildcard.
//
// Every control carries objectName "ctl" + its control id; OK is "ctl1" and
// Cancel "ctl2".  Texts come from the core library's string table by id, or
// are the dialogs' own fixed texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// A push button named after its control id.
QPushButton* WY_MakeButton(const QString& text, int id, QWidget* parent);

// "Confirm File Replace".  exec() returns 0 yes, 1 no, 2 yes to all, 3 no to
// all.  A folder (empty file name) is answered Yes without showing anything;
// Escape and closing answer No.
class CVOOverWriteDlg : public QDialog {
    Q_OBJECT
public:
    CVOOverWriteDlg(const std::string& existing, const std::string& incoming,
                    const std::string& existingDate, const std::string& incomingDate,
                    std::uint64_t existingSize, std::uint64_t incomingSize, QWidget* parent = nullptr);
    int exec() override;
    void reject() override { done(1); }
    QString Question() const;

private:
    QLabel* m_question;
    bool m_isFolder = false;
};

// Password request for an encrypted item; Password() after Accepted.
class CVOPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVOPasswordDlg(const std::string& item, QWidget* parent = nullptr);
    std::string Password() const;

private:
    QLineEdit* m_edit;
};

// New encryption password, typed twice.  OK only while both boxes hold text;
// different texts show message 1206 and keep the dialog open.
class CVOSetPassword : public QDialog {
    Q_OBJECT
public:
    explicit CVOSetPassword(QWidget* parent = nullptr);
    std::string Password() const { return m_password; }
    void accept() override;

private:
    void UpdateOk();
    QLineEdit* m_first;
    QLineEdit* m_second;
    QPushButton* m_ok;
    std::string m_password;
};

// Next disk while writing a spanned archive, with the wipe option.
class CWYAddDiskChangeDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWYAddDiskChangeDlg(unsigned disk, QWidget* parent = nullptr);
    bool Wipe() const;

private:
    QCheckBox* m_wipe;
};

// "Test Results": the sorted list of corrupt files.
class CVOTestResultsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVOTestResultsDlg(QWidget* parent = nullptr);
    void SetFiles(const std::vector<std::string>& files);
    int exec() override;

private:
    std::vector<std::string> m_files;
    QListWidget* m_list;
};

// A dialog with one text box whose OK is enabled only while it holds text.
class CWYTextEntryDlg : public QDialog {
    Q_OBJECT
public:
    CWYTextEntryDlg(const QString& title, const QString& label, int editId, QWidget* parent);
    std::string Text() const;
    void SetText(const std::string& text);

private:
    QLineEdit* m_edit;
    QPushButton* m_ok;
};

class CVONewFolderDlg : public CWYTextEntryDlg {
    Q_OBJECT
public:
    explicit CVONewFolderDlg(QWidget* parent = nullptr);
};

class CVOAddWildcardDlg : public CWYTextEntryDlg {
    Q_OBJECT
public:
    explicit CVOAddWildcardDlg(QWidget* parent = nullptr);
};
