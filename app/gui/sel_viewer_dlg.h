// "View/Edit": which program shows the selected files.  The choice is kept
// in "Viewers"/"ViewerType" (0 associated, 1 default, 2 other) and the list
// position of the other viewer in "Viewers"/"SelViewer".
//
// The list shows the viewers sorted, and empty settings values are left
// out, so a list position is not a setting number: Viewer() gives the
// number of the "ST"/"Viewer<n>" value behind the chosen entry.
#pragma once
#include <functional>
#include <vector>

#include <QDialog>

class QComboBox;
class QGroupBox;
class QListWidget;
class QPushButton;

class CSelViewerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSelViewerDlg(QWidget* parent = nullptr);
    // After OK: -1 the associated program, -2 the default viewer, else the
    // number of a listed viewer (-1 too when the list had no selection).
    int Viewer() const { return m_result; }

    // "Configure Viewers" runs this (the frame opens the Locations page of
    // the settings); the list is read again afterwards.
    void SetConfigure(std::function<void()> configure) { m_configure = std::move(configure); }

    void accept() override;

private:
    void Fill();
    void UpdateEnabling();
    QComboBox* m_type;
    QGroupBox* m_group;
    QListWidget* m_list;
    std::function<void()> m_configure;
    int m_result = -1;
};
