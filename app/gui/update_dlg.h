// "Update": the files edited since they were viewed, all selected at first;
// "Update Archive" puts the selected ones back into the archive.
#pragma once
#include <string>
#include <vector>

#include <QDialog>

class QListWidget;
class QPushButton;

class CUpdateDlg : public QDialog {
    Q_OBJECT
public:
    // `files`: paths relative to the temporary folder; shown sorted.
    CUpdateDlg(const std::vector<std::string>& files, QWidget* parent = nullptr);
    // After OK: the selected entries, in list order.
    std::vector<std::string> Files() const { return m_result; }

    void accept() override;

private:
    QListWidget* m_list;
    QPushButton* m_ok;
    std::vector<std::string> m_result;
};
