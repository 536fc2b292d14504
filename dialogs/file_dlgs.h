// The folder browser and the open/save dialog.
//
// Filters are given in the program's own form, "Description|pattern;pattern|...|", and
// turned into Qt name filters: "Zip Archives (*.zip)|*.zip;*.jar|" =>
// "Zip Archives (*.zip *.jar)" (a parenthesised pattern list already in the
// description is replaced by the real patterns).
#pragma once
#include <string>
#include <vector>

#include <QStringList>

class QFileDialog;
class QWidget;

// "desc|pat;pat|desc2|pat2||" => {"desc (pat pat)", "desc2 (pat2)"}.
QStringList WY_ConvertFilter(const std::string& filter);

class CVOFolderDlg {
public:
    void SetTitle(const std::string& title) { m_title = title; }
    void SetParent(QWidget* parent) { m_parent = parent; }
    void SetDefFolder(const std::string& folder) { m_default = folder; }
    // True and the folder stored when the user confirms.
    bool Open();
    std::string GetSelFolder() const { return m_selected; }

private:
    std::string m_title;
    std::string m_default;
    std::string m_selected;
    QWidget* m_parent = nullptr;
};

// Flags (a subset of the classic ones that mean something here).
enum : unsigned {
    WY_OFN_OVERWRITEPROMPT = 0x2, WY_OFN_HIDEREADONLY = 0x4, WY_OFN_ALLOWMULTISELECT = 0x200,
    WY_OFN_PATHMUSTEXIST = 0x800, WY_OFN_FILEMUSTEXIST = 0x1000,
};

class CWYFileDlg {
public:
    CWYFileDlg(bool open, const std::string& defExt, const std::string& initialFile,
               unsigned flags, const std::string& filter, QWidget* parent);
    void SetTitle(const std::string& title) { m_title = title; }
    void SetOkCaption(const std::string& caption) { m_ok = caption; }
    void SetDir(const std::string& dir) { m_dir = dir; }
    void SetInitialFile(const std::string& file) { m_initial = file; }
    // 1 (OK) or 2 (cancel).
    int DoModal();

    std::string GetPathName() const { return m_files.empty() ? std::string() : m_files.front(); }
    std::string GetFileName() const;
    std::string GetFileExt() const;
    std::string GetFileTitle() const;
    // Every chosen path (multi-selection walks this).
    const std::vector<std::string>& GetPathNames() const { return m_files; }

private:
    bool m_open;
    std::string m_defExt, m_initial, m_filter, m_title, m_ok, m_dir;
    unsigned m_flags;
    QWidget* m_parent;
    std::vector<std::string> m_files;
};
