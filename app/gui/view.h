// CCorvaneView: the file list of the main window.
//
// One model, two Qt views sharing its selection: a QTreeView for the details
// style and a QListView for large icons, small icons and list.  Rows come
// from the document (folder by folder, or flat); texts, icons and type names
// are made on demand.  The view owns the column layout and the list settings
// ("View" and "ST" sections), the sort order, the selection commands, the
// status-bar totals (recomputed by a 333 ms timer when marked dirty) and the
// saving of the main window's position.
#pragma once
#include <QPersistentModelIndex>
#include <vector>

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "app/gui/list_model.h"
#include "app/gui/name_filter.h"
#include "core/path.h"

class CCorvaneDoc;
class QAction;
class QLabel;
class QLineEdit;
class CVOStatusBar;
class QListView;
class QMenu;
class QStackedWidget;
class QTimer;
class QTreeView;
class QItemSelectionModel;

enum ListStyle : int { STYLE_LARGE = 0, STYLE_DETAILS = 1, STYLE_SMALL = 2, STYLE_LIST = 3 };
// Extended list styles ("View"/"ExStyle") that mean something here.
//   grid lines: lines between the cells of the details view;
//   full-row selection: a selected row is highlighted across every column
//     (else only its name);
//   one-click activation: a single click opens an item, and then the
//     underline bits say whether names are underlined while the mouse is
//     over them (0x800) or always (0x800 | 0x1000).
enum : int { WY_LVS_EX_GRIDLINES = 0x1, WY_LVS_EX_HEADERDRAGDROP = 0x10, WY_LVS_EX_FULLROWSELECT = 0x20,
             WY_LVS_EX_ONECLICKACTIVATE = 0x40, WY_LVS_EX_TRACKSELECT = 0x8, WY_LVS_EX_UNDERLINEHOT = 0x800,
             WY_LVS_EX_UNDERLINECOLD = 0x1000 };

class CListItemDelegate;

class CCorvaneView : public QWidget {
    Q_OBJECT
public:
    explicit CCorvaneView(QWidget* parent = nullptr);
    ~CCorvaneView() override;

    void SetDocument(CCorvaneDoc* doc) { m_doc = doc; }
    void SetStatusBar(CVOStatusBar* bar) { m_statusBar = bar; }
    void SetContextMenu(QMenu* menu) { m_contextMenu = menu; }

    // Filling by the document.
    void Clear();
    void SetItems(std::vector<CArchiveListModel::Row> rows);
    bool IsFolderMode() const { return m_tree; }
    // Items the document gave, whether the filter shows them or not.
    int ItemCount() const { return static_cast<int>(m_allRows.size()); }
    std::vector<CWYPath> SelectedFolders() const;
    std::vector<unsigned long> SelectedFileIds() const;
    std::vector<CWYItem*> SelectedFiles() const;
    bool FileSelected() const { return m_fileSelected; }
    int SelectedCount() const;
    void UpdateTotals();

    // Settings.
    void LoadSettings();
    void SaveSettings();
    void BuildColumns();

    // Commands.
    void ToggleFolderMode();
    void SetListStyle(int style);
    int ListStyleValue() const { return m_style; }
    int ExStyle() const { return m_exStyle; }
    // How long the pointer rests on an item before point-to-select picks it.
    static constexpr int kHoverSelectMs = 400;
    // The colour of the grid lines.
    static QColor GridColor(const QPalette& palette);
    void SelectAll();
    void InvertSelection();
    void SelectByMask(const CWYPath& mask);
    void OnSelectByMask();  // asks for the mask first
    void OnColumnClick(int column);
    void Activate();

    // The filter field above the list: only the items whose names it keeps
    // are shown (folder mode also keeps a folder holding such an item), the
    // selection commands and the totals work on what is shown.  Ctrl+F
    // (FindAction) shows the field; Escape in it clears and hides it.
    void SetFilterText(const QString& text);
    QString FilterText() const { return m_filter.Text(); }
    void ShowFilter();
    void HideFilter();
    QLineEdit* FilterEdit() const { return m_filterEdit; }
    QAction* FindAction() const { return m_findAction; }
    QLabel* FilterCountLabel() const { return m_filterCount; }

    // Inspection (frame, tests).
    CArchiveListModel* Model() const { return m_model; }
    QTreeView* DetailsView() const { return m_details; }
    QListView* IconView() const { return m_icons; }
    QItemSelectionModel* Selection() const;
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }
    bool ColumnShown(int column) const { return m_columns[column].shown; }
    bool TotalsDirty() const { return m_totalsDirty; }

signals:
    void SelectionStateChanged();

private:
    void OnSelectionChanged();
    // Puts the rows the filter keeps into the model, keeping the sort the
    // user picked and the selected items that stay shown.
    void ApplyFilter();
    bool FilterKeeps(const CArchiveListModel::Row& row) const;
    void OnTimer();
    void ReadHeaderLayout();
    // Widens the name column to its longest shown name, within the room the
    // other columns leave.
    void FitNameColumn();
    void ApplyStyle();
    void ApplyExStyle();
    QWidget* ActiveView() const;

    struct ColumnState {
        int width;
        int order;
        bool shown;
    };
    CCorvaneDoc* m_doc = nullptr;
    CVOStatusBar* m_statusBar = nullptr;
    QMenu* m_contextMenu = nullptr;
    CFileTypeCache m_cache;
    CArchiveListModel* m_model;
    QStackedWidget* m_stack;
    QTreeView* m_details;
    QListView* m_icons;
    QTimer* m_timer;
    QTimer* m_hoverTimer;                // point to select
    QPersistentModelIndex m_hoverIndex;  // the item under the pointer
    CListItemDelegate* m_delegate;
    QWidget* m_filterBar;
    QLineEdit* m_filterEdit;
    QLabel* m_filterCount;
    QAction* m_findAction;
    QTimer* m_filterTimer;
    static constexpr std::size_t kFilterAtOnce = 20000;  // longer lists wait for a pause in typing
    CNameFilter m_filter;
    std::vector<CArchiveListModel::Row> m_allRows;  // the document's order
    // m_allRows in the current sort order once a sort of all of them was
    // made (else empty): filtering keeps that order, so a long list is not
    // sorted again at every change of the filter.
    std::vector<CArchiveListModel::Row> m_sortedRows;
    ColumnState m_columns[COL_COUNT];
    int m_style = STYLE_DETAILS;
    int m_exStyle = 0;
    bool m_tree = true;
    bool m_showIcons = true;
    int m_sortColumn = -1;
    bool m_ascending = true;
    bool m_fileSelected = false;
    bool m_totalsDirty = false;
    bool m_nameSized = false;  // the user gave the name column its width
    bool m_fitting = false;
};
