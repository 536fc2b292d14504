// "Record a Corvane Macro": which wizard to record and the file to write.
// On OK the file exists (created empty as a test of the name) and its folder
// is remembered in "Macro"/"MacroFolder".
#pragma once
#include <string>

#include <QDialog>

class QLineEdit;
class QRadioButton;

class CRecordMacroDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { kZipping = 0, kUnzipping = 1 };
    explicit CRecordMacroDlg(QWidget* parent = nullptr);
    int Task() const;
    std::string FileName() const;
    QLineEdit* NameEdit() const { return m_name; }

    // The folder a new macro starts in: "Macro"/"MacroFolder", else the
    // desktop folder (XDG), else the home folder.
    static std::string DefaultFolder();

    void accept() override;

private:
    void Browse();
    QLineEdit* m_name;
    QRadioButton* m_zip;
    QRadioButton* m_unzip;
};
